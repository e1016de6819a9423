// The beat tracker's per-block step.
#include "beat/beat_tracker.h"

void CBeatTracker::Reset() { *this = CBeatTracker(); }

void CBeatTracker::TrackBlock(const CTempoEngine&, const int16_t*, int32_t, int32_t) {
    m_nSamplesSeen += kBlockSamples;
}
