// The tempo engine's per-block step and tempo search, all in 32-bit integers.
#include "tempo/engine.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "tempo/vector_clones.h"

namespace {

int32_t Max3(int32_t a, int32_t b, int32_t c) { return std::max(a, std::max(b, c)); }

}  // namespace

void CTempoEngine::ResetEngine() {
    m_nLowOut = m_nMidOut = m_nSample = 0;
    m_nLowY1 = m_nMidY1 = m_nX1 = 0;
    m_nLowY2 = m_nMidY2 = m_nX2 = 0;
    for (int32_t b = 0; b < kBands; ++b) {
        m_nLevel[b] = kLevelFloor;
        m_nPrevEnergy[b] = 0;
        std::fill(std::begin(m_nOnset[b]), std::end(m_nOnset[b]), 0);
    }
    m_nPeriodSmooth = kStartPeriodSmooth;
    std::fill(std::begin(m_nAcf), std::end(m_nAcf), 0);
    m_nLastReadout = 0;
    m_nRangeMin = kStartRangeMin;
}

// A stretch of samples at a time: what does not wait for the previous output (the input taps, the
// squares and their sums) runs over the stretch as whole vectors (CMakeLists.txt), and only the
// two filters' recursions go sample by sample. Every result is the same integer as one pass gives.
METROVO_VECTOR_CLONES
void CTempoEngine::FilterBlock(const int16_t* samples, int32_t count) {
    constexpr int32_t kStretch = 256;
    // The state lives in locals through the loop; the members get the last sample's values.
    int32_t x1 = m_nX1, x2 = m_nX2;
    int32_t lowY1 = m_nLowY1, lowY2 = m_nLowY2, midY1 = m_nMidY1, midY2 = m_nMidY2;
    int32_t lowEnergy = 0, midEnergy = 0, highEnergy = 0;
    for (int32_t start = 0; start < count; start += kStretch) {
        const int32_t n = std::min(kStretch, count - start);
        const int16_t* x = samples + start;
        // The input two samples back and one back, then the stretch's own.
        int32_t in[kStretch + 2];
        in[0] = x2;
        in[1] = x1;
        for (int32_t i = 0; i < n; ++i)
            in[i + 2] = x[i];
        // Both filters' input taps are 1, 2, 1 times their gain (496, 15). The impulse responses
        // sum to 1.10 (mid) and 1.07 (low) in absolute value, so the outputs stay within ±36100 and
        // the largest tap sum, (31328 + 15005) · 36100 + 60 · 32768, is about 1.68e9: inside 32
        // bits for any 16-bit input, in any order of the terms.
        int32_t taps[kStretch];
        for (int32_t i = 0; i < n; ++i) {
            taps[i] = in[i + 2] + 2 * in[i + 1] + in[i];
            // A square is never negative, so its division is the unsigned one, which needs no
            // rounding toward zero.
            highEnergy += static_cast<int32_t>(static_cast<uint32_t>(in[i + 2] * in[i + 2]) / 16384);
        }
        int32_t low[kStretch], mid[kStretch];
        for (int32_t i = 0; i < n; ++i) {
            // The term of the output one sample back is added last: it alone waits for the previous
            // sample, so the chain from one output to the next is one multiply, one add and the
            // division.
            const int32_t midRest = 496 * taps[i] - 9433 * midY2;
            const int32_t lowRest = 15 * taps[i] - 15005 * lowY2;
            mid[i] = (midRest + 23831 * midY1) / 16384;
            low[i] = (lowRest + 31328 * lowY1) / 16384;
            midY2 = midY1;
            midY1 = mid[i];
            lowY2 = lowY1;
            lowY1 = low[i];
        }
        // Each square is divided on its own, so values within ±127 add nothing. 1024 · 36100² /
        // 16384 is about 81 million: no overflow.
        for (int32_t i = 0; i < n; ++i) {
            lowEnergy += static_cast<int32_t>(static_cast<uint32_t>(low[i] * low[i]) / 16384);
            midEnergy += static_cast<int32_t>(static_cast<uint32_t>(mid[i] * mid[i]) / 16384);
        }
        x2 = in[n];
        x1 = in[n + 1];
    }
    if (count > 0) {
        m_nSample = x1;
        m_nLowOut = lowY1;
        m_nMidOut = midY1;
    }
    m_nX1 = x1;
    m_nX2 = x2;
    m_nLowY1 = lowY1;
    m_nLowY2 = lowY2;
    m_nMidY1 = midY1;
    m_nMidY2 = midY2;
    // The high band subtracts the cumulative mid energy, before the mid band loses the low.
    m_nEnergy[2] = std::max(highEnergy - midEnergy, 0);
    m_nEnergy[1] = std::max(midEnergy - lowEnergy, 0);
    m_nEnergy[0] = lowEnergy;
}

uint32_t CTempoEngine::AnalyseBlock(const int16_t* samples) {
    FilterBlock(samples, kBlockSamples);
    const int32_t* e = m_nEnergy;
    int32_t* l = m_nLevel;

    // Each band uses the levels already updated in this step.
    l[0] = std::max({kLevelFloor, l[0] - l[0] / 1024, e[0] / 254, l[2] / 8, l[1] / 8});
    l[1] = std::max({kLevelFloor, l[1] - l[1] / 1024, e[1] / 254, l[2] / 2, l[0] / 2});
    l[2] = std::max({kLevelFloor, l[2] - l[2] / 1024, e[2] / 254, l[1] / 8, l[0] / 8});

    for (int32_t b = 0; b < kBands; ++b) {
        m_nOnset[b][m_nRingPos] = (e[b] - m_nPrevEnergy[b]) / l[b];
        m_nPrevEnergy[b] = e[b];
    }
    UpdateAcf();
    m_nRingPos = (m_nRingPos + 1) % kLags;

    // l[b] >= e[b] / 254 keeps each component within 0..254; the mask never bites.
    const uint32_t red = static_cast<uint32_t>(e[0] / l[0]) & 0xFF;
    const uint32_t green = static_cast<uint32_t>(e[1] / l[1]) & 0xFF;
    const uint32_t blue = static_cast<uint32_t>(e[2] / l[2]) & 0xFF;
    return red + 256 * green + 65536 * blue;
}

// Vectorised (tempo/CMakeLists.txt), the 512 lags cost well under half as much where the machine has
// 8-lane integer multiplies; the baseline instruction set's 2-lane ones gain nothing. The clone is
// chosen once, at load; every result is the same integer either way.
METROVO_VECTOR_CLONES
void CTempoEngine::UpdateAcf() {
    const int32_t cur = m_nRingPos;
    const int32_t o0 = m_nOnset[0][cur], o1 = m_nOnset[1][cur], o2 = m_nOnset[2][cur];
    // Onsets lie within ±254, so a product sum is at most 3 · 254² and the leaky sum settles
    // below 512 times that, about 99 million.
    auto fold = [&](int32_t lag, int32_t k) {
        m_nAcf[lag] += m_nOnset[0][k] * o0 + m_nOnset[1][k] * o1 + m_nOnset[2][k] * o2;
        m_nAcf[lag] -= m_nAcf[lag] / 512;
    };
    // Lag n pairs the new block with the one n slots back; split at the ring's start so that
    // neither run has a wrap to test.
    for (int32_t lag = 0; lag <= cur; ++lag)
        fold(lag, cur - lag);
    for (int32_t lag = cur + 1; lag < kLags; ++lag)
        fold(lag, cur - lag + kLags);
}

int32_t ReadoutForPeriod(int32_t periodSamples) {
    // A minute in samples, × 10 for tenths and × 2 to round half up: 52920000, inside 32 bits.
    constexpr int32_t kScaledMinute = 2 * 10 * 60 * kSampleRate;
    return (kScaledMinute / periodSamples + 1) / 2;
}

void FormatReadout(int32_t tenths, char (&text)[kReadoutTextSize]) {
    std::snprintf(text, sizeof text, "%3d.%1d", tenths / 10, tenths % 10);
}

namespace {

// Every beat position p of the search reads the largest of its three neighbours; lag 511 is
// never examined, so p stays within 1..509 and the table needs 1..510.
void FillNear(const int32_t (&acf)[kLags], int32_t (&near)[kLags]) {
    for (int32_t p = 1; p < kLags - 1; ++p)
        near[p] = Max3(acf[p - 1], acf[p], acf[p + 1]);
}

// The mean of near over the n - 1 beat positions lag · j / n, j = 1..n-1.
int32_t BeatAverage(const int32_t* near, int32_t lag, int32_t n) {
    // Up to 58 values of up to about 99 million: the sum needs 64 bits, the average not.
    int64_t sum = 0;
    if (int64_t{lag} * n * n < (int64_t{1} << 32)) {
        // lag · j / n as lag · j times 2^32 / n rounded up, over 2^32: that reciprocal exceeds
        // 2^32 / n by at most 1, so the quotient is exact while lag · j < 2^32 / n, which the
        // test above gives for every j < n (every range of kTempoRanges passes it). Each position
        // is found on its own, with no carry from the one before to wait on or to guess.
        const uint64_t reciprocal = (uint64_t{1} << 32) / static_cast<uint64_t>(n) + 1;
        uint64_t scaled = 0;
        for (int32_t j = 1; j < n; ++j) {
            scaled += static_cast<uint64_t>(lag);
            sum += near[(scaled * reciprocal) >> 32];
        }
    } else {
        // p = lag · j / n, stepped by its quotient and remainder instead of divided anew.
        const int32_t step = lag / n, rest = lag % n;
        int32_t p = 0, frac = 0;
        for (int32_t j = 1; j < n; ++j) {
            p += step;
            frac += rest;
            if (frac >= n) {
                frac -= n;
                ++p;
            }
            sum += near[p];
        }
    }
    return static_cast<int32_t>(sum / (n - 1));
}

}  // namespace

void CSearchShare::Begin(const CTempoEngine& engine) {
    FillNear(engine.m_nAcf, m_nNear);
    // A new generation makes every kept average stale at once; on the wrap, clear them.
    if (++m_nGeneration == 0) {
        for (auto& row : m_nStamp)
            std::fill(std::begin(row), std::end(row), 0u);
        m_nGeneration = 1;
    }
}

namespace {

// The search; average(lag, n) is BeatAverage over the neighbour maxima, however it is got.
template <class Average>
TempoResult SearchTempo(const CTempoEngine& e, int32_t range, CRangeState& state, Average&& average) {
    int32_t bestLag = range * 3 / 2 / kBlockSamples;
    int32_t bestBeats = 1;
    int32_t bestValue = 0;
    int32_t peakValue = 0;

    // Long lags first.
    for (int32_t lag = kLags - 2; lag >= range / kBlockSamples; --lag) {
        const int32_t value = e.m_nAcf[lag];
        if (value <= bestValue)
            continue;

        // Beat counts whose period lag / n lies in [range, 2 · range), the lag in samples.
        int32_t beats = 1;
        int32_t bestAverage = -2147483647;
        const int32_t firstBeats = std::max(2, lag * (kBlockSamples / 2) / range + 1);
        const int32_t lastBeats = lag * kBlockSamples / range;
        for (int32_t n = firstBeats; n <= lastBeats; ++n) {
            const int32_t mean = average(lag, n);
            if (mean > bestAverage) {
                bestAverage = mean;
                beats = n;
            }
        }

        const bool agrees = (lag - 2) * bestBeats <= bestLag * beats && bestLag * beats <= (lag + 2) * bestBeats;
        if (agrees) {
            // A shorter lag with the same tempo must be stronger by 1024 / (lag + 512) to win.
            if (value / 1024 > bestValue / (lag + 512)) {
                bestLag = lag;
                bestBeats = beats;
                bestValue = peakValue = value;
            }
            peakValue = std::max(peakValue, value);
        } else if (value > peakValue) {
            bestLag = lag;
            bestBeats = beats;
            bestValue = peakValue = value;
        }
    }

    // Once per search, so the glide follows the rate of passes, not of blocks.
    state.m_nPeriodSmooth += (bestLag * kPeriodSmoothScale / bestBeats - state.m_nPeriodSmooth) / 16;

    TempoResult result;
    result.nPeriod = state.m_nPeriodSmooth / (kPeriodSmoothScale / kPeriodRowScale);
    const int32_t readout = ReadoutForPeriod(bestLag * kBlockSamples / bestBeats);
    if (readout != state.m_nLastReadout) {
        FormatReadout(readout, result.szText);
        state.m_nLastReadout = readout;
        result.bNewText = true;
    }
    return result;
}

}  // namespace

TempoResult CTempoEngine::FindTempo(int32_t checkedButton) {
    if (const TempoRange* checked = FindTempoRange(checkedButton))
        m_nRangeMin = checked->nRangeMin;
    return FindTempo(m_nRangeMin, *this);
}

TempoResult CTempoEngine::FindTempo(int32_t checkedButton, CSearchShare& share) {
    if (const TempoRange* checked = FindTempoRange(checkedButton))
        m_nRangeMin = checked->nRangeMin;
    return FindTempo(m_nRangeMin, *this, share);
}

TempoResult CTempoEngine::FindTempo(int32_t rangeMin, CRangeState& state) const {
    int32_t near[kLags];
    FillNear(m_nAcf, near);
    return SearchTempo(*this, rangeMin, state, [&](int32_t lag, int32_t n) { return BeatAverage(near, lag, n); });
}

TempoResult CTempoEngine::FindTempo(int32_t rangeMin, CRangeState& state, CSearchShare& share) const {
    return SearchTempo(*this, rangeMin, state, [&](int32_t lag, int32_t n) {
        // n never passes kMaxSearchBeats for the ranges of kTempoRanges; any other is not kept.
        if (n > kMaxSearchBeats)
            return BeatAverage(share.m_nNear, lag, n);
        if (share.m_nStamp[lag][n] != share.m_nGeneration) {
            share.m_nAverage[lag][n] = BeatAverage(share.m_nNear, lag, n);
            share.m_nStamp[lag][n] = share.m_nGeneration;
        }
        return share.m_nAverage[lag][n];
    });
}
