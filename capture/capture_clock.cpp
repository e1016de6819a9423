// The capture clock: a least-squares line through the recent readings, started over at jumps.
#include "capture/capture_clock.h"

#include <algorithm>
#include <cmath>

#include "tempo/ranges.h"

namespace {

constexpr double kNominalNsPerSample = 1e9 / kSampleRate;
// Below two seconds of readings the slope is mostly jitter; the nominal rate is closer.
constexpr double kFitSpanSamples = 2.0 * kSampleRate;
// A server's graph may run on a clock of its own, about 1 % off the monotonic one (a private
// PipeWire reads a pipe source so); a steeper fit than this bound is jitter.
constexpr double kMaxRateError = 0.05;

}  // namespace

void CCaptureClock::Reset() { *this = CCaptureClock(); }

void CCaptureClock::Observe(uint64_t nSamples, int64_t nMonotonicNs) {
    if (m_nCount > 0) {
        const int32_t nLast = (m_nFirst + m_nCount - 1) % kClockPoints;
        const bool bBackwards = nSamples < m_nSamples[nLast];
        const int64_t nOff = nMonotonicNs - TimeOf(static_cast<int64_t>(nSamples) * 256);
        if (bBackwards || std::llabs(nOff) > kClockJumpNs) {
            // One stray reading is ignored; several in a row are the new truth.
            if (!bBackwards && ++m_nJumps < kClockJumpReadings)
                return;
            m_nCount = 0;
        } else if (StepEnds(nOff, nMonotonicNs)) {
            m_nCount = 0;
        } else if (nMonotonicNs - m_nNs[nLast] < kClockSpacingNs) {
            m_nJumps = 0;
            return;
        }
    }
    m_nJumps = 0;
    if (m_nCount == 0)
        m_nStepSide = 0;
    if (m_nCount == kClockPoints) {
        m_nFirst = (m_nFirst + 1) % kClockPoints;
        --m_nCount;
    }
    if (m_nCount == 0)
        m_nFirst = 0;
    const int32_t nAt = (m_nFirst + m_nCount) % kClockPoints;
    m_nSamples[nAt] = nSamples;
    m_nNs[nAt] = nMonotonicNs;
    ++m_nCount;
    Fit();
}

bool CCaptureClock::StepEnds(int64_t nOffNs, int64_t nMonotonicNs) {
    // Readings scatter by a millisecond or two around the line; a few ms off on one side for a
    // third of a second is no scatter, and waiting longer only keeps the beats off by the step.
    const int32_t nSide = nOffNs > kClockStepNs ? 1 : nOffNs < -kClockStepNs ? -1 : 0;
    if (nSide != m_nStepSide) {
        m_nStepSide = nSide;
        m_nStepSinceNs = nMonotonicNs;
    }
    return nSide != 0 && nMonotonicNs - m_nStepSinceNs >= kClockStepSpanNs;
}

void CCaptureClock::Fit() {
    // Relative to the newest reading, so that doubles keep sub-nanosecond precision.
    const int32_t nLast = (m_nFirst + m_nCount - 1) % kClockPoints;
    m_nRefSamples = m_nSamples[nLast];
    m_nRefNs = m_nNs[nLast];
    double dSumX = 0, dSumY = 0;
    for (int32_t i = 0; i < m_nCount; ++i) {
        const int32_t k = (m_nFirst + i) % kClockPoints;
        dSumX += -static_cast<double>(m_nRefSamples - m_nSamples[k]);
        dSumY += static_cast<double>(m_nNs[k] - m_nRefNs);
    }
    const double dMeanX = dSumX / m_nCount;
    const double dMeanY = dSumY / m_nCount;
    double dSxx = 0, dSxy = 0;
    for (int32_t i = 0; i < m_nCount; ++i) {
        const int32_t k = (m_nFirst + i) % kClockPoints;
        const double dX = -static_cast<double>(m_nRefSamples - m_nSamples[k]) - dMeanX;
        const double dY = static_cast<double>(m_nNs[k] - m_nRefNs) - dMeanY;
        dSxx += dX * dX;
        dSxy += dX * dY;
    }
    const double dSpan = static_cast<double>(m_nRefSamples - m_nSamples[m_nFirst]);
    double dSlope = kNominalNsPerSample;
    if (dSpan >= kFitSpanSamples && dSxx > 0)
        dSlope = std::clamp(dSxy / dSxx, kNominalNsPerSample * (1 - kMaxRateError),
                            kNominalNsPerSample * (1 + kMaxRateError));
    m_dNsPerSample = dSlope;
    m_dRefOffsetNs = dMeanY - dSlope * dMeanX;
}

int64_t CCaptureClock::TimeOf(int64_t nSamples256) const {
    const double dSamples = static_cast<double>(nSamples256 - static_cast<int64_t>(m_nRefSamples) * 256) / 256.0;
    return m_nRefNs + std::llround(m_dRefOffsetNs + dSamples * m_dNsPerSample);
}

int64_t CCaptureClock::Duration(int64_t nSamples256) const {
    return std::llround(static_cast<double>(nSamples256) / 256.0 * m_dNsPerSample);
}
