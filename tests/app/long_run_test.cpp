// An hour of audio through the device, the ring and the idle passes, as fast as they go: memory
#include <QEvent>
#include <QTest>
// stays flat after the first minute and the engine ends where the engine alone ends.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "app_fixture.h"
#include "capture/capture.h"
#include "platform/testing/sleep.h"
#include "tests/support/signals.h"

namespace headless = platform::headless;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer keeps freed memory in quarantine, so resident size says nothing there;
// the leak check at exit does the work.
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif

constexpr uint64_t kHourBlocks = 155000;  // 3599 s of audio
constexpr uint64_t kMinuteBlocks = 2584;  // 60.0 s of audio
constexpr long kToleranceBytes = 1 << 20;

uint64_t g_nSleeps = 0;
void CountSleep(DWORD) { ++g_nSleeps; }

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long nSize = 0;
    long nResident = 0;
    statm >> nSize >> nResident;
    return nResident * sysconf(_SC_PAGESIZE);
}

class PaintCounter : public QObject {
public:
    uint64_t m_nPaints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        m_nPaints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// Four tempos, half a minute each, over and over.
const Track& LongTrack() {
    static const Track track(
        testsig::Join(testsig::Join(testsig::ClickTrack(92, 30, 3), testsig::ClickTrack(128, 30, 5)),
                      testsig::Join(testsig::ClickTrack(171, 30, 9), testsig::ClickTrack(64, 30, 13))));
    return track;
}

}  // namespace

using LongRun = TempoAppTest;

TEST_F(LongRun, HourOfAudioKeepsMemoryFlatAndEndsWhereTheEngineAloneEnds) {
    const Track& track = LongTrack();
    ASSERT_TRUE(Start());
    // The passes below are driven here; the fallback timer is pushed out of the way while the
    // window comes on screen, so that every pass repaints as it does in the program.
    Wnd()->SetTimer(kTimerId, 3600000, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(WndWidget()));
    PaintCounter paints;
    WndWidget()->installEventFilter(&paints);
    headless::setSleepFunction(&CountSleep);
    g_nSleeps = 0;

    const uint64_t nTotal = kHourBlocks;
    OfflineEngine offline;
    std::string lastText;
    std::vector<long> resident;  // after each simulated minute
    resident.reserve(kHourBlocks / kMinuteBlocks + 1);
    const auto started = std::chrono::steady_clock::now();

    // Bursts of 1 to 8 blocks per pass, as a pass finds them at the idle loop's pace, and now and
    // then a stall of a whole ring.
    uint32_t nSeed = 2024;
    uint64_t nNext = 0;
    uint64_t nPasses = 0;
    while (nNext < nTotal) {
        nSeed = nSeed * 1664525u + 1013904223u;
        uint64_t nBurst = nPasses % 1000 == 999 ? uint64_t(kCaptureBuffers) : 1 + (nSeed >> 16) % 8;
        nBurst = std::min(nBurst, nTotal - nNext);
        for (uint64_t i = 0; i < nBurst; ++i) {
            ASSERT_TRUE(headless::deliverBlock({track.Block(nNext + i), size_t(kBlockSamples)})) << nNext + i;
        }
        ASSERT_TRUE(m_app->OnIdle(1));
        offline.Feed(track, nNext, nBurst);
        const TempoResult result = offline.Search();
        if (result.bNewText)
            lastText = result.szText;
        headless::clearCalls();  // the device's log would otherwise grow with the run
        ++nPasses;
        const uint64_t nMinute = nNext / kMinuteBlocks;
        nNext += nBurst;
        if (nNext / kMinuteBlocks != nMinute || nNext == nTotal)
            resident.push_back(ResidentBytes());
    }
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    EXPECT_EQ(g_nSleeps, nPasses);
    EXPECT_GE(paints.m_nPaints, nPasses) << "every pass repaints the picture";
    EXPECT_EQ(EngineDifference(Engine(), offline.Engine()), "");
    EXPECT_EQ(Readout()->text().toStdString(), lastText);
    EXPECT_FALSE(lastText.empty());

    ASSERT_GE(resident.size(), 2u);
    long nMaxGrowth = 0;
    for (size_t i = 1; i < resident.size(); ++i)
        nMaxGrowth = std::max(nMaxGrowth, resident[i] - resident[0]);
    std::printf(
        "long run: %llu blocks in %llu passes, %.1f s; resident %.2f MiB after the first minute, "
        "%.2f MiB at the end, largest growth %+.3f MiB\n",
        static_cast<unsigned long long>(nTotal), static_cast<unsigned long long>(nPasses), dSeconds,
        resident.front() / 1048576.0, resident.back() / 1048576.0, nMaxGrowth / 1048576.0);
    if (kMeasureMemory) {
        EXPECT_LT(nMaxGrowth, kToleranceBytes) << "resident size grew after the first minute";
    }
}
