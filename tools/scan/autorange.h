// The automatic range: which of the four ranges' readings the file's evidence supports.
#pragma once

#include <cstdint>

#include "tempo/engine.h"
#include "tools/scan/scanner.h"

namespace scan {

// The autocorrelation, over the whole file, of each block's onsets summed over the three bands,
// lags 0..kLags-1 in blocks. The engine's own autocorrelation sums each band with itself only and
// forgets in about 12 s; this one also pairs a kick in the low band with the snare a beat later
// in the mid band, and so sees a beat that alternates between instruments.
class OnsetAcf {
public:
    // The engine just after a block's step: its onsets are in the slot before m_nRingPos.
    void add(const CTempoEngine& engine);
    // Any lag, 0..kLags-1.
    double at(int32_t lag) const { return static_cast<double>(m_sum[lag]); }
    // At a lag between two blocks, the larger of the two neighbours around it.
    double near(double lag) const;

private:
    // The summed onsets of the last kLags blocks, twice over, so that the products of one
    // block run over one contiguous stretch: the newest at m_pos and at m_pos + kLags.
    int32_t m_history[2 * kLags] = {};
    int32_t m_pos = 0;
    int64_t m_sum[kLags] = {};
};

// The reading each range would give the file (tenths of a BPM, 0 for none); chooseRange() says
// which range to believe, as an index into kTempoRanges.
struct RangeReadings {
    int32_t readout[kTempoRangeCount] = {};
};

int32_t chooseRange(const RangeReadings& readings, const OnsetAcf& acf);

}  // namespace scan
