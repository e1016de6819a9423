// The beat tracker on the engine, block by block as the live program runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "beat/beat_tracker.h"
#include "tempo/engine.h"
#include "tests/support/signals.h"

namespace {

using testsig::Samples;

constexpr double kRate = testsig::kRate;

// Short clicks: a 2 kHz burst of 3 ms, decaying, at each beat from sample start on.
Samples Clicks(double bpm, double seconds, int start = 0) {
    Samples s = testsig::Silence(static_cast<int>(seconds * testsig::kRate));
    const double beat = 60.0 * testsig::kRate / bpm;
    for (int n = 0; start + n * beat < static_cast<double>(s.size()); ++n) {
        const int at = start + static_cast<int>(std::lround(n * beat));
        for (int i = 0; i < 132 && at + i < static_cast<int>(static_cast<int>(s.size())); ++i)
            s[at + i] = static_cast<int16_t>(16000 * std::exp(-i / 40.0) * std::sin(2 * M_PI * 2000 * i / 44100.0));
    }
    return s;
}

// The beat times of a signal made of clicks or the drum pattern at bpm from sample start on.
std::vector<double> Beats(double bpm, double seconds, int start) {
    std::vector<double> t;
    const double beat = 60.0 * testsig::kRate / bpm;
    for (int n = 0; start + n * beat < seconds * testsig::kRate; ++n)
        t.push_back(start + n * beat);
    return t;
}

// What a consumer of the tracker sees: after every block, the beats predicted inside the next one.
struct Tracked {
    std::vector<double> beats;         // samples
    std::vector<bool> held;            // HasBeat after each block
    std::vector<uint32_t> generation;  // after each block
    std::vector<int32_t> readout;      // after each block
    int levelMisses = 0;               // blocks holding a beat period more than 4 % off the readout's
};

Tracked Track(const Samples& signal, int32_t button) {
    auto engine = std::make_unique<CTempoEngine>();
    engine->ResetEngine();
    auto tracker = std::make_unique<CBeatTracker>();
    Tracked tracked;
    for (size_t at = 0; at + kBlockSamples <= signal.size(); at += kBlockSamples) {
        engine->AnalyseBlock(signal.data() + at);
        engine->FindTempo(button);
        tracker->TrackBlock(*engine, signal.data() + at, *engine);
        tracked.held.push_back(tracker->HasBeat());
        tracked.generation.push_back(tracker->Generation());
        tracked.readout.push_back(engine->m_nLastReadout);
        if (!tracker->HasBeat())
            continue;
        const double readoutPeriod = 60.0 * 10 * kSampleRate / engine->m_nLastReadout;
        tracked.levelMisses += std::abs(tracker->BeatPeriod() / double{kBeatTimeScale} / readoutPeriod - 1) > 0.04;
        const int64_t end = (tracker->SamplesSeen() + kBlockSamples) * kBeatTimeScale;
        for (int64_t b = tracker->NextBeat(); b < end; b += tracker->BeatPeriod())
            tracked.beats.push_back(static_cast<double>(b) / kBeatTimeScale);
    }
    return tracked;
}

// Of the predicted beats from sample from to sample to: how many lie within 70 ms of a true beat,
// and the median distance of those, in ms.
struct Hits {
    int predicted = 0, hits = 0, truth = 0;
    double medianMs = 1e9;
};

Hits Score(const std::vector<double>& beats, const std::vector<double>& truth, double from, double to) {
    Hits h;
    std::vector<double> errors;
    for (double t : truth)
        h.truth += t >= from && t < to;
    for (double b : beats) {
        if (b < from || b >= to)
            continue;
        ++h.predicted;
        double nearest = 1e18;
        for (double t : truth)
            nearest = std::min(nearest, std::abs(b - t));
        if (nearest <= 0.070 * testsig::kRate) {
            ++h.hits;
            errors.push_back(nearest * 1000 / testsig::kRate);
        }
    }
    if (!errors.empty()) {
        std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
        h.medianMs = errors[errors.size() / 2];
    }
    return h;
}

int32_t Button(const char* label) {
    for (const TempoRange& r : kTempoRanges)
        if (std::string(r.pszLabel) == label)
            return r.nButton;
    return 0;
}

}  // namespace

// Every range, tempi near its ends and middle, beats starting anywhere inside a block: once the
// readout has settled, every predicted beat is a true one, to a few milliseconds, and none is
// missed; the beat is always at the readout's level.
TEST(BeatTracker, FindsThePhaseOfClicksInEveryRange) {
    struct Case {
        const char* range;
        double bpm;
        int start;   // samples
        bool drums;  // the drum pattern of the signal makers instead of clicks
    } cases[] = {
        {"50..100", 55, 0, false},     {"50..100", 92, 333, true},   {"75..150", 120, 517, false},
        {"75..150", 100, 1000, true},  {"100..200", 174, 64, false}, {"100..200", 128, 900, true},
        {"150..300", 290, 700, false}, {"150..300", 200, 128, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.range) + " " + std::to_string(c.bpm) + " BPM from " + std::to_string(c.start) +
                     (c.drums ? " drums" : " clicks"));
        const double seconds = 30;
        const Samples body = c.drums ? testsig::ClickTrack(c.bpm, seconds - c.start / kRate) : Clicks(c.bpm, seconds);
        const Samples signal = c.drums ? testsig::Join(testsig::Silence(c.start), body)
                                       : Clicks(c.bpm, seconds, c.start);
        const Tracked tracked = Track(signal, Button(c.range));
        const Hits h = Score(tracked.beats, Beats(c.bpm, seconds, c.start), 15 * kRate, 29 * kRate);
        EXPECT_TRUE(tracked.held.back());
        EXPECT_EQ(tracked.levelMisses, 0);
        EXPECT_EQ(h.hits, h.predicted);
        EXPECT_GE(h.hits, h.truth - 1);
        EXPECT_LE(h.medianMs, 5.0);
    }
}

namespace {

// Seconds from the first block to the first block after which HasBeat is as wanted, from sample
// from on; -1 when it never is.
double SecondsUntil(const Tracked& t, bool wanted, double from) {
    for (size_t i = 0; i < t.held.size(); ++i)
        if ((i + 1) * kBlockSamples > from && t.held[i] == wanted)
            return ((i + 1) * kBlockSamples - from) / kRate;
    return -1;
}

}  // namespace

// No beat where there is nothing to hold: silence, noise, a steady tone; and the beat of a click
// track is dropped within a few seconds of it ending in silence or in noise.
TEST(BeatTracker, HoldsNoBeatWithoutOnsetsAtThePeriod) {
    const int32_t button = Button("75..150");
    struct Case {
        const char* name;
        Samples signal;
    } nothing[] = {
        {"silence", testsig::Silence(20 * testsig::kRate)},
        {"noise", testsig::Noise(20 * testsig::kRate, 8000)},
        {"tone", testsig::Sine(20 * testsig::kRate, 440, 12000)},
    };
    for (const Case& c : nothing) {
        SCOPED_TRACE(c.name);
        const Tracked t = Track(c.signal, button);
        EXPECT_EQ(SecondsUntil(t, true, 0), -1);
        EXPECT_EQ(t.generation.back(), 0u);
    }

    const Samples clicks = Clicks(120, 20);
    for (const Case& after : nothing) {
        SCOPED_TRACE(std::string("clicks, then ") + after.name);
        const Tracked t = Track(testsig::Join(clicks, after.signal), button);
        ASSERT_TRUE(t.held[clicks.size() / kBlockSamples - 1]);
        const double lost = SecondsUntil(t, false, static_cast<double>(clicks.size()));
        EXPECT_GT(lost, 0);
        EXPECT_LE(lost, 4.5);
        EXPECT_EQ(SecondsUntil(t, true, static_cast<double>(clicks.size()) + lost * kRate), -1);
    }
}

// A tempo change: once the readout has moved to the new tempo, the beat is found again at it, as a
// new grid, and every beat predicted from then on is a true one.
TEST(BeatTracker, FindsThePhaseAgainAfterATempoChange) {
    const int second = testsig::kRate;
    const Samples signal = testsig::Join(Clicks(100, 20), Clicks(130, 30, 300));
    const Tracked t = Track(signal, Button("75..150"));
    size_t moved = 20 * second / kBlockSamples;
    while (moved < t.readout.size() && std::abs(t.readout[moved] - 1300) > 10)
        ++moved;
    ASSERT_LT(moved, t.readout.size()) << "the readout never reached the new tempo";
    EXPECT_EQ(t.levelMisses, 0);
    const uint32_t before = t.generation[20 * second / kBlockSamples - 1];
    EXPECT_GT(t.generation.back(), before);

    std::vector<double> truth = Beats(100, 20, 0);
    for (double b : Beats(130, 30, 300))
        truth.push_back(b + 20 * second);
    const double from = static_cast<double>((moved + 1) * kBlockSamples) + 3 * second;
    const Hits h = Score(t.beats, truth, from, 49 * second);
    EXPECT_EQ(h.hits, h.predicted);
    EXPECT_GE(h.hits, h.truth - 1);
    EXPECT_LE(h.medianMs, 5.0);
}

// A pause: the beat goes in the silence and comes back with the music, at the music's new phase.
TEST(BeatTracker, DropsTheBeatInAPauseAndFindsItAfter) {
    const int second = testsig::kRate;
    const Samples signal = testsig::Join(testsig::Join(Clicks(120, 15), testsig::Silence(6 * second)),
                                         Clicks(120, 15, 7000));
    const Tracked t = Track(signal, Button("75..150"));
    EXPECT_TRUE(t.held[15 * second / kBlockSamples - 1]);
    EXPECT_FALSE(t.held[21 * second / kBlockSamples - 1]);
    EXPECT_TRUE(t.held.back());
    std::vector<double> truth = Beats(120, 15, 0);
    for (double b : Beats(120, 15, 7000))
        truth.push_back(b + 21 * second);
    const Hits h = Score(t.beats, truth, 25 * second, 36 * second);
    EXPECT_EQ(h.hits, h.predicted);
    EXPECT_GE(h.hits, h.truth - 1);
    EXPECT_LE(h.medianMs, 5.0);
}
