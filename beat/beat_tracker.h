// The beat tracker: the phase of the beat at the engine's period, the next beat, lock and loss.
#pragma once

#include <cstdint>

#include "tempo/engine.h"

// Beat times and periods are in samples × 256, counted from the first sample of the first block
// the tracker was given since its last Reset: a block is 23.2 ms, and a beat must be placed to
// well under a millisecond.
inline constexpr int32_t kBeatTimeScale = 256;

// Reads what the engine produced for a block; never writes the engine. Plain data, no heap.
class CBeatTracker {
public:
    // Forgets every block: no beat, time back to 0.
    void Reset();

    // Call once per block, right after engine.AnalyseBlock(samples) on the same samples.
    // periodSmooth is the smoothed period of the range whose readout is shown (blocks × 2^20) and
    // readoutTenths that readout (tenths of a BPM, 0 when there is none yet).
    void TrackBlock(const CTempoEngine& engine, const int16_t* samples, int32_t periodSmooth,
                    int32_t readoutTenths);

    // A beat is held: onsets fold at the period with a clear phase. False in silence, in music
    // without a beat at the period, and until the phase is found again after the readout moved.
    bool HasBeat() const { return m_bLocked; }

    // The first predicted beat at or after the end of the last block, samples × 256; with the
    // period, every later beat until the next block. Meaningful only while HasBeat().
    int64_t NextBeat() const { return m_nNextBeat; }

    // The beat period the predictions step by, samples × 256; the readout's level, never another.
    int64_t BeatPeriod() const { return m_nBeatPeriod; }

    // Grows by one each time a beat is found anew (lock gained, or the phase found again after the
    // readout moved), so a consumer can tell a continuing grid from a new one.
    uint32_t Generation() const { return m_nGeneration; }

    // Samples given since the last Reset.
    int64_t SamplesSeen() const { return m_nSamplesSeen; }

private:
    bool m_bLocked = false;
    int64_t m_nNextBeat = 0;     // samples × 256
    int64_t m_nBeatPeriod = 0;   // samples × 256
    uint32_t m_nGeneration = 0;
    int64_t m_nSamplesSeen = 0;  // samples
};
