// Where clock messages land, period by period, on an ideal 48 kHz stream of 256-frame periods.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "outputs/clock_placer.h"

namespace {

constexpr int64_t kFrames = 256;
constexpr int64_t kRate = 48000;
constexpr int64_t kOriginNs = 1000000000;  // where period 0 starts

int64_t PeriodStartNs(int64_t nPeriod) { return kOriginNs + nPeriod * kFrames * 1000000000 / kRate; }

struct Event {
    int64_t nFrame;  // absolute frame
    unsigned char nByte;
};

BeatGrid Locked(int64_t nBeatNs, double bpm) {
    BeatGrid grid;
    grid.bLocked = true;
    grid.nBeatNs = nBeatNs;
    grid.nPeriodNs = static_cast<int64_t>(60e9 / bpm);
    grid.nGeneration = 1;
    return grid;
}

class Stream {
public:
    // Runs periods [from, to) with grid; bStop as the closing output sets it.
    void Run(const BeatGrid& grid, int64_t nFrom, int64_t nTo, bool bStop = false) {
        for (int64_t p = nFrom; p < nTo; ++p) {
            const int64_t nStartNs = PeriodStartNs(p);
            m_placer.PlacePeriod(grid, bStop, nStartNs, PeriodStartNs(p + 1) - nStartNs, kFrames,
                                 [&](uint32_t nFrame, unsigned char nByte) {
                                     EXPECT_LT(nFrame, kFrames);
                                     m_placed.push_back({p * kFrames + nFrame, nByte});
                                 });
        }
    }
    const std::vector<Event>& Events() const { return m_placed; }
    std::vector<int64_t> Clocks(size_t from = 0) const {
        std::vector<int64_t> frames;
        for (size_t i = from; i < m_placed.size(); ++i)
            if (m_placed[i].nByte == kMidiClock)
                frames.push_back(m_placed[i].nFrame);
        return frames;
    }

private:
    CClockPlacer m_placer;
    std::vector<Event> m_placed;
};

int64_t FrameOf(int64_t nNs) { return (nNs - kOriginNs) * kRate / 1000000000; }

TEST(ClockPlacer, TwentyFourClocksABeatEachAtItsFrameAfterAStartOnTheBeat) {
    for (const double bpm : {60.0, 123.4, 174.9}) {
        SCOPED_TRACE(bpm);
        Stream stream;
        const BeatGrid grid = Locked(PeriodStartNs(3) + 1234567, bpm);
        stream.Run(grid, 0, 2000);  // 10.7 s

        const auto& placed = stream.Events();
        ASSERT_GE(placed.size(), 2u);
        EXPECT_EQ(placed[0].nByte, kMidiStart);
        EXPECT_EQ(placed[1].nByte, kMidiClock);
        EXPECT_EQ(placed[1].nFrame, placed[0].nFrame);
        EXPECT_EQ(placed[0].nFrame, FrameOf(grid.nBeatNs));
        EXPECT_EQ(std::count_if(placed.begin(), placed.end(), [](const Event& p) { return p.nByte != kMidiClock; }), 1);

        const auto clocks = stream.Clocks();
        std::vector<int64_t> intervals;
        for (size_t i = 1; i < clocks.size(); ++i)
            intervals.push_back(clocks[i] - clocks[i - 1]);
        const auto [lo, hi] = std::minmax_element(intervals.begin(), intervals.end());
        EXPECT_LE(*hi - *lo, 1) << "frames";  // truncation to the frame, and nothing else
        const double measured = 60.0 * kRate /
                                (24.0 * static_cast<double>(clocks.back() - clocks.front()) /
                                 static_cast<double>(clocks.size() - 1));
        EXPECT_NEAR(measured, bpm, 0.05);
        // Every 24th clock is a beat of the grid.
        for (size_t k = 0; k * 24 < clocks.size(); ++k)
            ASSERT_EQ(clocks[k * 24], FrameOf(grid.nBeatNs + static_cast<int64_t>(k) * grid.nPeriodNs)) << "beat " << k;
    }
}

// Periods the callback never ran for: a receiver counts clocks for its place in the bar, so none
// is lost, and none comes in a burst; the overdue ones are spread up to a beat, on the beat.
TEST(ClockPlacer, ClocksOverdueAfterAStallCatchUpEvenlyOntoABeatWithoutLoss) {
    struct Stall {
        int64_t nFrom, nTo;  // periods the callback did not run for
    };
    struct Case {
        const char* name;
        double bpm;
        std::vector<Stall> stalls;
    };
    const Case cases[] = {
        {"shorter than a clock", 120.0, {{40, 43}}}, {"a few clocks", 150.0, {{40, 60}}},
        {"two beats and more", 120.0, {{40, 240}}},  {"again while catching up", 120.0, {{40, 60}, {64, 80}}},
        {"just before a beat", 96.0, {{111, 116}}},  {"fast tempo", 240.0, {{40, 70}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream stream;
        const BeatGrid grid = Locked(PeriodStartNs(0) + 100, c.bpm);
        int64_t p = 0;
        for (const Stall& stall : c.stalls) {
            stream.Run(grid, p, stall.nFrom);
            p = stall.nTo;
        }
        constexpr int64_t kEnd = 3000;  // 16 s
        stream.Run(grid, p, kEnd);

        const auto clocks = stream.Clocks();
        const int64_t nExpected = (PeriodStartNs(kEnd) - 1 - grid.nBeatNs) * 24 / grid.nPeriodNs + 1;
        ASSERT_EQ(static_cast<int64_t>(clocks.size()), nExpected) << "every clock the grid has, none twice";
        const int64_t nClockFrames = grid.nPeriodNs * kRate / 24 / 1000000000;
        for (size_t i = 1; i < clocks.size(); ++i)
            ASSERT_GE(clocks[i] - clocks[i - 1], nClockFrames / 2) << "clock " << i << ": at most twice the pace";
        // Every 24th clock is the grid's beat, except those the stall held back, which are caught up by
        // a beat or two after it.
        const int64_t nStallEnd = FrameOf(PeriodStartNs(c.stalls.back().nTo));
        for (size_t k = 0; k * 24 < clocks.size(); ++k) {
            const int64_t nBeat = FrameOf(grid.nBeatNs + static_cast<int64_t>(k) * grid.nPeriodNs);
            const bool bHeldBack = nBeat >= FrameOf(PeriodStartNs(c.stalls.front().nFrom)) &&
                                   nBeat < nStallEnd + 2 * grid.nPeriodNs * kRate / 1000000000;
            if (!bHeldBack) {
                ASSERT_EQ(clocks[k * 24], nBeat) << "beat " << k;
            }
        }
    }
}

TEST(ClockPlacer, ANewPhaseIsFollowedWithoutClocksCloserThanHalfAClock) {
    for (const double shift : {0.1, 0.49, 0.51, 0.9}) {
        SCOPED_TRACE(shift);
        Stream stream;
        const BeatGrid before = Locked(PeriodStartNs(0) + 100, 120.0);
        BeatGrid after = before;
        after.nBeatNs += static_cast<int64_t>(shift * static_cast<double>(before.nPeriodNs));
        after.nGeneration = 2;
        stream.Run(before, 0, 300);
        const size_t nBefore = stream.Events().size();
        stream.Run(after, 300, 600);
        const auto clocks = stream.Clocks();
        const int64_t nClockFrames = before.nPeriodNs * kRate / 24 / 1000000000;
        for (size_t i = 1; i < clocks.size(); ++i)
            EXPECT_GE(clocks[i] - clocks[i - 1], nClockFrames / 2) << "clock " << i;
        // After the change, the clocks are the new grid's.
        const auto later = stream.Clocks(nBefore + 1);
        for (int64_t frame : later) {
            const int64_t nNs = kOriginNs + frame * 1000000000 / kRate;
            const int64_t nNearest = FirstBeatAfter(after.nBeatNs, after.nPeriodNs, nNs - after.nPeriodNs / 48, 24);
            EXPECT_LE(std::abs(FrameOf(nNearest) - frame), 1);
        }
        EXPECT_EQ(std::count_if(stream.Events().begin(), stream.Events().end(),
                                [](const Event& p) { return p.nByte == kMidiStart || p.nByte == kMidiStop; }),
                  1)
            << "one Start, and no Stop: the clock runs on";
    }
}

// The grids of one generation wobble by a few ms from pass to pass, or step once: the clock keeps
// the grid's pace with even intervals and eases its beats onto the grid's.
TEST(ClockPlacer, AGridThatWobblesWithinAGenerationGivesEvenClocksAtItsTempo) {
    struct Case {
        const char* name;
        int64_t nWobbleNs;  // each period's grid lies up to this far either side of the true one
        int64_t nStepNs;    // the true grid moves by this at period 2000 (10.7 s)
    };
    for (const Case& c : {Case{"wobble", 3000000, 0}, Case{"step", 0, 8000000}, Case{"both", 2000000, -6000000}}) {
        SCOPED_TRACE(c.name);
        Stream stream;
        const BeatGrid truth = Locked(PeriodStartNs(0) + 100, 120.1);
        uint32_t nSeed = 12345;
        constexpr int64_t kPeriods = 6000;  // 32 s
        for (int64_t p = 0; p < kPeriods; ++p) {
            nSeed = nSeed * 1664525u + 1013904223u;
            BeatGrid grid = truth;
            if (c.nWobbleNs != 0)
                grid.nBeatNs += static_cast<int64_t>(nSeed >> 8) % (2 * c.nWobbleNs + 1) - c.nWobbleNs;
            if (p >= 2000)
                grid.nBeatNs += c.nStepNs;
            stream.Run(grid, p, p + 1);
        }
        const auto clocks = stream.Clocks();
        ASSERT_GT(clocks.size(), 1000u);
        std::vector<int64_t> intervals;
        for (size_t i = 1; i < clocks.size(); ++i)
            intervals.push_back(clocks[i] - clocks[i - 1]);
        const auto [lo, hi] = std::minmax_element(intervals.begin(), intervals.end());
        EXPECT_LE(*hi - *lo, 3) << "frames: the frame's truncation and a bounded slew, never a grid's wobble";
        EXPECT_EQ(std::count_if(stream.Events().begin(), stream.Events().end(),
                                [](const Event& p) { return p.nByte != kMidiClock; }),
                  1);

        // The tempo over the last 20 s, and the clock's beats on the true grid's by the end.
        const size_t nFrom = clocks.size() - 24 * 40;
        const double measured = 60.0 * kRate /
                                (24.0 * static_cast<double>(clocks.back() - clocks[nFrom]) /
                                 static_cast<double>(clocks.size() - 1 - nFrom));
        if (c.nStepNs == 0) {
            EXPECT_NEAR(measured, 120.1, 0.05);
        }
        const int64_t nBeatFrames = truth.nPeriodNs * kRate / 1000000000;
        const int64_t nTrueFrame = FrameOf(truth.nBeatNs + c.nStepNs);
        const size_t nLastBeat = (clocks.size() - 1) / 24 * 24;
        const int64_t nOff = ((clocks[nLastBeat] - nTrueFrame) % nBeatFrames + nBeatFrames) % nBeatFrames;
        EXPECT_LE(std::min(nOff, nBeatFrames - nOff), 48) << "frames from the true beat (1 ms)";
    }
}

TEST(ClockPlacer, StopAtLossAndAtCloseStartAgainOnTheNextBeat) {
    Stream stream;
    const BeatGrid grid = Locked(PeriodStartNs(0) + 100, 120.0);
    BeatGrid lost = grid;
    lost.bLocked = false;
    stream.Run(grid, 0, 100);
    stream.Run(lost, 100, 200);
    const BeatGrid again = Locked(PeriodStartNs(200) - 1000000, 90.0);  // its first beat is past
    stream.Run(again, 200, 400);
    stream.Run(again, 400, 410, true);

    std::vector<Event> control;
    for (const auto& p : stream.Events())
        if (p.nByte != kMidiClock)
            control.push_back(p);
    ASSERT_EQ(control.size(), 4u);
    EXPECT_EQ(control[0].nByte, kMidiStart);
    EXPECT_EQ(control[1].nByte, kMidiStop);
    EXPECT_EQ(control[1].nFrame, 100 * kFrames);
    EXPECT_EQ(control[2].nByte, kMidiStart);
    EXPECT_EQ(control[2].nFrame, FrameOf(again.nBeatNs + again.nPeriodNs));
    EXPECT_EQ(control[3].nByte, kMidiStop);
    EXPECT_EQ(control[3].nFrame, 400 * kFrames);
    EXPECT_EQ(stream.Events().back().nByte, kMidiStop);
    for (const auto& p : stream.Events())
        EXPECT_FALSE(p.nByte == kMidiClock && p.nFrame >= 100 * kFrames && p.nFrame < control[2].nFrame);
}

}  // namespace

TEST(ClockPlacer, TheGridsOfALiveRunGiveTheReadoutsTempoInEvenClocks) {
    // The grids as a live run made them, each handed on at its pass; the periods as an idle JACK
    // server would run them.
    struct Pass {
        int64_t nAtNs;
        BeatGrid grid;
    };
    std::vector<Pass> passes;
    std::ifstream in(METROVO_OUTPUTS_DATA "/pulse_click_120_grids.txt");
    ASSERT_TRUE(in) << "the recorded grids";
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Pass pass;
        int nLocked = 0;
        fields >> pass.nAtNs >> nLocked >> pass.grid.nBeatNs >> pass.grid.nPeriodNs >> pass.grid.nReadoutTenths >>
            pass.grid.nGeneration;
        pass.grid.bLocked = nLocked != 0;
        pass.nAtNs += kOriginNs;
        pass.grid.nBeatNs += kOriginNs;
        passes.push_back(pass);
    }
    ASSERT_GT(passes.size(), 500u);

    Stream stream;
    BeatGrid grid;
    size_t nNext = 0;
    int64_t nFirstLockNs = 0;
    for (int64_t p = 0; PeriodStartNs(p) < passes.back().nAtNs; ++p) {
        while (nNext < passes.size() && passes[nNext].nAtNs <= PeriodStartNs(p)) {
            grid = passes[nNext++].grid;
            if (grid.bLocked && nFirstLockNs == 0)
                nFirstLockNs = PeriodStartNs(p);
        }
        stream.Run(grid, p, p + 1);
    }
    // From 15 s after the lock, as a receiver that has settled would hear it.
    std::vector<int64_t> clocks;
    for (int64_t nFrame : stream.Clocks())
        if (nFrame >= FrameOf(nFirstLockNs + 15'000'000'000))
            clocks.push_back(nFrame);
    ASSERT_GT(clocks.size(), 24u * 40u);
    double dSum = 0.0, dSquares = 0.0;
    for (size_t i = 1; i < clocks.size(); ++i) {
        const double dMs = static_cast<double>(clocks[i] - clocks[i - 1]) * 1000.0 / kRate;
        dSum += dMs;
        dSquares += dMs * dMs;
    }
    const double n = static_cast<double>(clocks.size() - 1);
    const double dMeanMs = dSum / n;
    EXPECT_NEAR(60000.0 / (24.0 * dMeanMs), grid.nReadoutTenths / 10.0, 0.05) << "BPM from the clocks";
    // Clocks that took each pass's grid as it came would spread by 0.05 ms; the slew keeps 0.016.
    EXPECT_LE(std::sqrt(dSquares / n - dMeanMs * dMeanMs), 0.03) << "ms: the intervals' spread";
    EXPECT_EQ(std::count_if(stream.Events().begin(), stream.Events().end(),
                            [](const Event& e) { return e.nByte != kMidiClock; }),
              1)
        << "one Start, no Stop: the beat held throughout";
}
