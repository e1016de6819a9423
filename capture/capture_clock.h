// When recorded samples reached the sound server: raw device readings smoothed into a line.
#pragma once

#include <cstdint>

inline constexpr int32_t kClockPoints = 256;              // readings the line is fitted to
inline constexpr int64_t kClockSpacingNs = 40'000'000;    // readings kept at least 40 ms apart: a 10 s window
inline constexpr int64_t kClockJumpNs = 50'000'000;       // a reading this far off the line is a jump...
inline constexpr int32_t kClockJumpReadings = 3;          // ...once this many in a row say so
inline constexpr int64_t kClockStepNs = 6'000'000;        // readings this far off, all on one side...
inline constexpr int64_t kClockStepSpanNs = 300'000'000;  // ...for this long are a step

// Maps sample positions of the recording (counted as the device counts them, from its open) to
// CLOCK_MONOTONIC. A reading jitters by the server's fragments and timing updates, a few ms; the
// fitted line over the last ten seconds does not, and it follows a clock that runs a little fast
// or slow. A jump (the server came back, audio was dropped) starts the line over, and so does a
// step (a server that fell behind and follows its own clock again): a line over ten seconds would
// take that long to take it in. Plain data.
class CCaptureClock {
public:
    void Reset();

    // One raw reading: sample nSamples reached the server at nMonotonicNs.
    void Observe(uint64_t nSamples, int64_t nMonotonicNs);

    // A reading has been taken since the last Reset or jump.
    bool IsSet() const { return m_nCount > 0; }

    // When sample position nSamples256 (samples × 256) reached the server, CLOCK_MONOTONIC ns.
    int64_t TimeOf(int64_t nSamples256) const;

    // nSamples256 (samples × 256) as a duration in ns at the fitted rate.
    int64_t Duration(int64_t nSamples256) const;

    // The fitted rate, ns per sample.
    double NsPerSample() const { return m_dNsPerSample; }

private:
    // Notes a reading nOffNs off the line; true once the readings have been a step off long enough.
    bool StepEnds(int64_t nOffNs, int64_t nMonotonicNs);
    void Fit();

    uint64_t m_nSamples[kClockPoints] = {};  // readings kept, oldest first from m_nFirst
    int64_t m_nNs[kClockPoints] = {};
    int32_t m_nFirst = 0;
    int32_t m_nCount = 0;
    int32_t m_nJumps = 0;        // readings in a row far off the line
    int32_t m_nStepSide = 0;     // +1 or -1 while the readings are a step's distance off on one side, else 0
    int64_t m_nStepSinceNs = 0;  // the first of those readings, CLOCK_MONOTONIC ns
    uint64_t m_nRefSamples = 0;  // the line passes through (m_nRefSamples, m_nRefNs + m_dRefOffsetNs)
    int64_t m_nRefNs = 0;
    double m_dRefOffsetNs = 0.0;
    double m_dNsPerSample = 0.0;
};
