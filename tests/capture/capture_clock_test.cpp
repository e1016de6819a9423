// The capture clock: jittery readings in, a steady mapping of samples to the monotonic clock out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "capture/capture_clock.h"

namespace {

// A recording whose clock runs 30 ppm fast against the monotonic one, read at uneven moments
// 10..30 ms apart (as passes come), each reading off by up to ±jitter.
class Recording {
public:
    explicit Recording(int64_t nJitterNs) : m_nJitterNs(nJitterNs) {}

    // The true moment sample s reached the server.
    double TrueNs(double dSamples) const { return m_dStartNs + dSamples * (1e9 / 44100) / (1 + 30e-6); }

    // Moves time on to the next reading and hands it to clock.
    void Read(CCaptureClock& clock) {
        m_dSamples += 441.0 + static_cast<double>(m_random() % 883);
        const double dOff = (static_cast<double>(m_random() % 2001) / 1000.0 - 1.0) * static_cast<double>(m_nJitterNs);
        clock.Observe(Samples(), static_cast<int64_t>(std::llround(TrueNs(m_dSamples) + dOff)));
    }

    uint64_t Samples() const { return static_cast<uint64_t>(m_dSamples); }
    void Jump(double dNs) { m_dStartNs += dNs; }

private:
    int64_t m_nJitterNs;
    double m_dStartNs = 5e12;  // the monotonic clock has run a while
    double m_dSamples = 0;
    std::mt19937 m_random{20261218};
};

double ErrorMs(const CCaptureClock& clock, const Recording& rec, uint64_t nSamples) {
    return (static_cast<double>(clock.TimeOf(static_cast<int64_t>(nSamples) * 256)) -
            rec.TrueNs(static_cast<double>(nSamples))) /
           1e6;
}

}  // namespace

TEST(CaptureClock, JitteryReadingsGiveASteadyMapping) {
    Recording rec(5'000'000);
    CCaptureClock clock;
    for (int i = 0; i < 500; ++i)  // about 10 s to settle
        rec.Read(clock);
    double dWorstMs = 0;
    double dWorstStepMs = 0;
    for (int i = 0; i < 3000; ++i) {
        // A beat half a second ahead, as the outputs ask for one.
        const uint64_t nBeat = rec.Samples() + 22050;
        const int64_t nBefore = clock.TimeOf(static_cast<int64_t>(nBeat) * 256);
        rec.Read(clock);
        dWorstStepMs = std::max(
            dWorstStepMs,
            std::abs(static_cast<double>(clock.TimeOf(static_cast<int64_t>(nBeat) * 256) - nBefore) / 1e6));
        dWorstMs = std::max(dWorstMs, std::abs(ErrorMs(clock, rec, nBeat)));
    }
    EXPECT_LT(dWorstMs, 1.5) << "readings jitter by ±5 ms; the mapping must be far closer";
    EXPECT_LT(dWorstStepMs, 0.25) << "a new reading may move a predicted beat only a little";
    // Ten seconds of ±5 ms readings pin the rate to about 1e-4: 0.01 BPM at 120 BPM.
    EXPECT_NEAR(clock.NsPerSample() * 44100 / 1e9, 1 / (1 + 30e-6), 1.5e-4);
    EXPECT_NEAR(static_cast<double>(clock.Duration(22050 * 256)) / 1e6, 500 / (1 + 30e-6), 0.075);
}

TEST(CaptureClock, AJumpStartsTheLineOverAndAStrayReadingDoesNot) {
    Recording rec(2'000'000);
    CCaptureClock clock;
    for (int i = 0; i < 300; ++i)
        rec.Read(clock);
    ASSERT_LT(std::abs(ErrorMs(clock, rec, rec.Samples())), 1.0);

    // One reading 200 ms off, then good ones again: the line stays.
    const uint64_t nProbe = rec.Samples() + 44100;
    const int64_t nBefore = clock.TimeOf(static_cast<int64_t>(nProbe) * 256);
    clock.Observe(rec.Samples() + 500,
                  static_cast<int64_t>(rec.TrueNs(static_cast<double>(rec.Samples() + 500)) + 200e6));
    EXPECT_EQ(clock.TimeOf(static_cast<int64_t>(nProbe) * 256), nBefore);

    // The server was away for 3 s: the recording's samples now map 3 s later.
    rec.Jump(3e9);
    for (int i = 0; i < kClockJumpReadings; ++i)
        rec.Read(clock);
    EXPECT_LT(std::abs(ErrorMs(clock, rec, rec.Samples())), 3.0) << "the line starts over at the jump";
    for (int i = 0; i < 300; ++i)
        rec.Read(clock);
    EXPECT_LT(std::abs(ErrorMs(clock, rec, rec.Samples())), 1.0);
}

TEST(CaptureClock, AStepOfAFewMsIsTakenInWithinHalfASecond) {
    // A server that fell behind for a moment delivers every later sample 20 ms later.
    Recording rec(1'000'000);
    CCaptureClock clock;
    for (int i = 0; i < 500; ++i)
        rec.Read(clock);
    rec.Jump(20e6);
    uint64_t nAt = rec.Samples();
    while (rec.Samples() - nAt < 22050)
        rec.Read(clock);
    EXPECT_LT(std::abs(ErrorMs(clock, rec, rec.Samples() + 22050)), 1.5);
    // And the line stays put afterwards, readings scattering by ±1 ms around it.
    const double dAfterMs = ErrorMs(clock, rec, rec.Samples() + 22050);
    nAt = rec.Samples();
    while (rec.Samples() - nAt < 44100)
        rec.Read(clock);
    EXPECT_LT(std::abs(ErrorMs(clock, rec, rec.Samples() + 22050) - dAfterMs), 1.5);
}

TEST(CaptureClock, CountingBackwardsStartsTheLineOverAtOnce) {
    CCaptureClock clock;
    EXPECT_FALSE(clock.IsSet());
    clock.Observe(1'000'000, 9'000'000'000);
    clock.Observe(1'000'441, 9'010'000'000 + 40'000'000);
    clock.Observe(1024, 20'000'000'000);
    EXPECT_EQ(clock.TimeOf(1024 * 256), 20'000'000'000);
    EXPECT_EQ(clock.TimeOf(2048 * 256) - 20'000'000'000, std::llround(1024 * 1e9 / 44100));
}
