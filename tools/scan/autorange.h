// The automatic range: which of the four ranges' readings the file's evidence supports.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tempo/engine.h"
#include "tools/scan/report.h"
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
    // The autocorrelation the summed onsets would have after smoothing over three blocks with
    // weights 1, 2, 1, got from this one alone: 6 A(k) + 4 (A(k-1) + A(k+1)) + A(k-2) + A(k+2),
    // with A(-k) = A(k) and nothing past the last lag. The smoothing removes what changes from one
    // block to the next, which beats never do and a steady tone's blocks do (below).
    double smoothAt(int32_t lag) const;
    double smoothNear(double lag) const;
    uint64_t blocks() const { return m_blocks; }

    // What the four ranges read after the block just added (tenths of a BPM, 0 before their first
    // search): where the file's tempo changes, each part of it is weighed at its own reading.
    void addReadouts(const int32_t (&readout)[kTempoRangeCount]);
    // The readouts kept after block index, 0..blocks()-1.
    const std::array<int32_t, kTempoRangeCount>& readoutsAfter(uint64_t index) const { return m_readouts[index]; }
    bool hasReadouts() const { return m_blocks > 0 && m_readouts.size() == m_blocks; }
    // Stretches: the same autocorrelation, of the summed onsets and of each band, over a stretch
    // of blocks alone (pairs of blocks both inside it). A stretch is read, not added to: its ring
    // of recent blocks is empty, and it keeps no readouts.
    // growTo: this stretch [0, blocks()) of whole (or an empty OnsetAcf) grown to [0, end), so
    // that a file cut at points one after another costs one pass over it.
    void growTo(const OnsetAcf& whole, uint64_t end);
    // The stretch after first, which is this file's stretch [0, first.blocks()): the file's pairs
    // less first's and those across the cut.
    OnsetAcf restAfter(const OnsetAcf& first) const;

    // The same three, of one band's onsets alone (0 = low, 1 = mid, 2 = high), lags 0..kLags-1.
    // Worked out when first asked, from every block's onsets: few files need more than a few lags.
    double bandAt(int32_t band, int32_t lag) const;
    double bandSmoothAt(int32_t band, int32_t lag) const;
    double bandSmoothNear(int32_t band, double lag) const;

private:
    // The summed onsets of the last kLags blocks, twice over, so that the products of one
    // block run over one contiguous stretch: the newest at m_pos and at m_pos + kLags.
    int32_t m_history[2 * kLags] = {};
    int32_t m_pos = 0;
    int64_t m_sum[kLags] = {};
    uint64_t m_blocks = 0;
    std::vector<std::array<int16_t, kBands>> m_bands;               // every block's onsets, -254..254
    mutable std::vector<double> m_bandSum;                          // kBands × kLags; NaN until asked
    std::vector<std::array<int32_t, kTempoRangeCount>> m_readouts;  // after each block, when kept
};

// The reading each range would give the file (tenths of a BPM, 0 for none); chooseRange() says
// which range to believe, as an index into kTempoRanges.
struct RangeReadings {
    int32_t readout[kTempoRangeCount] = {};
};

// steps holds the onset strength of every step of the file and bassSteps its bass view's part
// (COnsetSteps, from the first sample on), both empty for none: with them, a level whose beats
// leave onsets like theirs between them gives way to the faster reading that has those onsets for
// beats, and passedOver, when given, gets every slower reading whose beats leave the chosen one's
// so between them (none otherwise).
int32_t chooseRange(const RangeReadings& readings, const OnsetAcf& acf, const std::vector<int32_t>& steps = {},
                    const std::vector<int32_t>& bassSteps = {}, std::vector<int32_t>* passedOver = nullptr);

// What the evidence says of a file beyond the range to believe.
struct Weighing {
    bool beat = false;  // whether the file shows a beat at all; without one there is no tempo
    // Each distinct metrical level among the readings (readings within 4 % of each other are one)
    // with its share of the evidence, highest first; the shares sum to 1.
    std::vector<Alternative> levels;
};

// Weighs the readings; chosen is chooseRange's answer for them, passedOver the slower readings it
// passed over, which are no levels of their own.
Weighing weighReadings(const RangeReadings& readings, const OnsetAcf& acf, int32_t chosen,
                       const std::vector<int32_t>& passedOver = {});

// The share of the level the reading belongs to: the confidence in it, 0 without a beat; the
// other levels, highest first, go to alternatives.
double confidenceOf(const Weighing& w, int32_t tenths, std::vector<Alternative>* alternatives);

}  // namespace scan
