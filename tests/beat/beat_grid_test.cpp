// The whole recording's beat grid at the period the onsets keep, where the readout is late or wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "beat/beat_grid.h"
#include "tests/support/signals.h"

namespace {

constexpr int64_t kMinuteTime = int64_t{60} * kSampleRate * kBeatTimeScale;

struct Evidence {
    std::vector<int32_t> strength, bass;
    int64_t blocks = 0;
};

Evidence OnsetsOf(const testsig::Samples& s) {
    Evidence e;
    COnsetSteps onsets;
    for (size_t at = 0; at + kBlockSamples <= s.size(); at += kBlockSamples, ++e.blocks) {
        int32_t steps[kStepsPerBlock], low[kStepsPerBlock];
        onsets.FeedBlock(s.data() + at, steps, low);
        e.strength.insert(e.strength.end(), std::begin(steps), std::end(steps));
        e.bass.insert(e.bass.end(), std::begin(low), std::end(low));
    }
    return e;
}

// True beats of bpm from first (seconds) until to, and how many found beats in [from, to) lie
// within 10 ms of one.
int Hits(const std::vector<int64_t>& found, double bpm, double first, double from, double to) {
    int hits = 0;
    for (int64_t f : found) {
        const double t = static_cast<double>(f) / kBeatTimeScale / kSampleRate;
        if (t < from || t >= to)
            continue;
        const double k = std::round((t - first) * bpm / 60);
        hits += std::abs(t - (first + k * 60 / bpm)) <= 0.010;
    }
    return hits;
}

}  // namespace

// A change from 100 to 130 BPM at 15 s while the period given stays at 100 (a readout that has
// not taken up the new tempo, or reads it at another level): the grid takes the new period where
// it is played, and finds the beats of both parts.
TEST(PlayedPeriods, FollowTheOnsetsWhereTheGivenPeriodIsWrong) {
    const Evidence e = OnsetsOf(testsig::Join(testsig::ClickTrack(100, 15), testsig::ClickTrack(130, 15)));
    const std::vector<int64_t> given(static_cast<size_t>(e.blocks), kMinuteTime / 100);
    const std::vector<int64_t> periods = PlayedPeriods(e.strength, given, kMinuteTime / 100);
    const int64_t late = 20 * kSampleRate / kBlockSamples;
    EXPECT_NEAR(static_cast<double>(periods[late]), static_cast<double>(kMinuteTime / 130), kMinuteTime / 130 * 0.01);
    const std::vector<int64_t> beats = FindBeats(e.strength, periods, e.bass);
    EXPECT_GE(Hits(beats, 100, 0, 0, 14.9), 24);
    EXPECT_GE(Hits(beats, 130, 15, 15.1, 30), 31);
}

// Music that keeps the given tempo keeps the given period exactly, though its onsets repeat more
// strongly at another lag: over a soft note on each beat, the loud 3 + 3 + 2 of a dotted figure
// that spans two beats.
TEST(PlayedPeriods, KeepTheGivenPeriodWhereTheMusicKeepsIt) {
    const double bpm = 120, beat = 60 * kSampleRate / bpm;
    testsig::Samples s = testsig::Silence(30 * kSampleRate);
    struct Note {
        double at, peak;
    } notes[] = {{0, 12000}, {0.75, 12000}, {1, 4000}, {1.5, 12000}};
    for (double bar = 0; bar + 2 * beat < static_cast<double>(s.size()); bar += 2 * beat)
        for (const Note& n : notes)
            for (int i = 0; i < 400; ++i)
                s[static_cast<size_t>(bar + n.at * beat) + i] += static_cast<int16_t>(n.peak * std::exp(-i / 80.0) *
                                                                                      std::sin(i * 0.3));
    const Evidence e = OnsetsOf(s);
    const std::vector<int64_t> given(static_cast<size_t>(e.blocks), kMinuteTime * 10 / 1201);
    EXPECT_EQ(PlayedPeriods(e.strength, given, kMinuteTime * 10 / 1201), given);
}

// A low thump on each beat and a short noise burst half a beat on: straight off-beats, which at
// fast tempi fall within a few steps of where a swung one would, leave the grid on the thumps.
TEST(FindBeats, StaysOnTheBeatOverStraightOffBeatsAtEveryTempo) {
    for (double bpm : {120.0, 170.0, 215.6, 260.0}) {
        const double beat = 60 * kSampleRate / bpm;
        testsig::Samples s = testsig::Silence(20 * kSampleRate);
        uint32_t noise = 1;
        for (double at = 0; at + beat < static_cast<double>(s.size()); at += beat) {
            for (int i = 0; i < kSampleRate / 5; ++i) {
                const double t = static_cast<double>(i) / kSampleRate;
                s[static_cast<size_t>(at) + i] += static_cast<int16_t>(12000 * std::exp(-t * 20) *
                                                                       std::sin(2 * std::numbers::pi * 60 * t));
            }
            for (int i = 0; i < kSampleRate / 50; ++i) {
                noise = noise * 1664525 + 1013904223;
                const double t = static_cast<double>(i) / kSampleRate;
                s[static_cast<size_t>(at + beat / 2) + i] += static_cast<int16_t>(
                    7200 * std::exp(-t * 200) * (static_cast<int32_t>(noise >> 16) - 32768) / 32768.0);
            }
        }
        const Evidence e = OnsetsOf(s);
        const std::vector<int64_t> periods(static_cast<size_t>(e.blocks), static_cast<int64_t>(kMinuteTime / bpm));
        const std::vector<int64_t> beats = FindBeats(e.strength, periods, e.bass);
        const int expected = static_cast<int>(18 * bpm / 60);
        EXPECT_GE(Hits(beats, bpm, 0, 1, 19), expected - 1) << bpm << " BPM";
    }
}
