// The live beat as the outputs get it: the tracker's beats through the capture timing, on the
// monotonic clock, with the offset of the options.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "app_fixture.h"
#include "tests/support/signals.h"

namespace headless = platform::headless;

namespace {

struct Recorded {
    std::vector<BeatGrid> grids;
    bool bClosed = false;
};

class RecordingOutput final : public CBeatOutput {
public:
    explicit RecordingOutput(Recorded& recorded) : m_recorded(recorded) {}
    ~RecordingOutput() override { m_recorded.bClosed = true; }
    void Update(const BeatGrid& grid) override { m_recorded.grids.push_back(grid); }

private:
    Recorded& m_recorded;
};

// The outputs refer to a test's record: they go before it does, whichever way the test ends.
struct OutputsGone {
    CTempoApp& app;
    ~OutputsGone() { app.m_outputs.clear(); }
};

constexpr double kNsPerSample = 1e9 / 44100;
constexpr int64_t kStartNs = 7'000'000'000'000;  // the monotonic clock has run a while

using LiveBeat = TempoAppTest;

}  // namespace

TEST_F(LiveBeat, OutputsGetTheTrackersBeatsOnTheCaptureClockWithTheOffset) {
    const Track track(testsig::ClickTrack(100, 30));
    const double dBeatSamples = 60.0 * 44100 / 100;
    uint64_t nDelivered = 0;
    // Each block arrives whole when its last sample has been recorded.
    headless::setClock([&] { return kStartNs + std::llround(double(nDelivered * 1024) * kNsPerSample); });
    Recorded recorded;
    const OutputsGone gone{*m_app};
    m_app->m_options.nBeatOffsetMs = 25;
    m_app->m_outputs.push_back(std::make_unique<RecordingOutput>(recorded));
    ASSERT_TRUE(Start());

    const uint64_t nBlocks = track.Blocks() / 4 * 4;
    for (uint64_t i = 0; i < nBlocks; i += 4) {
        for (uint64_t k = 0; k < 4; ++k) {
            ++nDelivered;
            Deliver(track, i + k, 1);
        }
        m_app->ProcessAudio();
    }
    ASSERT_EQ(recorded.grids.size(), nBlocks / 4) << "one grid per pass";
    EXPECT_EQ(m_app->m_tracker.SamplesSeen(), int64_t(nBlocks * 1024)) << "the tracker saw every block";
    const BeatGrid& last = recorded.grids.back();
    EXPECT_EQ(last.nReadoutTenths, m_app->m_nLastReadout);
    EXPECT_NEAR(last.nReadoutTenths, 1000, 10);
    ASSERT_TRUE(last.bLocked) << "a steady click track holds a beat";
    EXPECT_NEAR(double(last.nPeriodNs) / 1e6, 600.0, 2.0);
    // The beat, less the offset, falls on a click: sample k × beat of the track.
    const double dBeatSample = double(last.nBeatNs - 25'000'000 - kStartNs) / kNsPerSample;
    const double dPhase = std::remainder(dBeatSample, dBeatSamples) / 44.1;  // ms
    EXPECT_NEAR(dPhase, 0.0, 15.0) << "ms off the nearest click";
    EXPECT_GE(double(last.nBeatNs), double(kStartNs) + double(nBlocks * 1024) * kNsPerSample - 1e6)
        << "the next beat, not a past one";

    EXPECT_FALSE(recorded.bClosed);
    EndFailedStart();  // the exit handler, as after a close
    EXPECT_TRUE(recorded.bClosed) << "the exit handler closes the outputs";
}

TEST_F(LiveBeat, NoGridIsLockedBeforeTheCaptureHasTiming) {
    Recorded recorded;
    const OutputsGone gone{*m_app};
    m_app->m_outputs.push_back(std::make_unique<RecordingOutput>(recorded));
    ASSERT_TRUE(Start());
    m_app->ProcessAudio();
    ASSERT_EQ(recorded.grids.size(), 1u);
    EXPECT_FALSE(recorded.grids[0].bLocked);
}
