// The application tests' fixture, helpers and main().
#include "app_fixture.h"

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cstring>
#include <memory>

#include "capture/capture.h"
#include "platform/core/app_state.h"
#include "platform/qt/widget_access.h"
#include "platform/testing/sleep.h"
#include "res/resource.h"
#include "tests/support/qt_environment.h"
#include "tests/support/signals.h"

namespace headless = platform::headless;

namespace {

// Drives the application against the test wave-in device and sets an engine fed directly beside
// it. A Track gives both sides the same blocks by index: Deliver sends them through the device,
// Feed through AnalyseBlock, and NewestRows and EngineDifference serve to compare the outcomes.
// Sleeps are recorded here instead of waited for. The device, the sleep list and the capture
// buffers outlive a single test, so SetUp and TearDown put them back around each one.
void RecordSleep(DWORD dwMilliseconds) { RecordedSleeps().push_back(dwMilliseconds); }

// Describes the first unequal element, or returns an empty string when all n agree.
// Two-dimensional arrays come in flattened: index 600 of m_nOnset is band 1, slot 88.
std::string Differs(const char* name, const int32_t* a, const int32_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return std::string(name) + "[" + std::to_string(i) + "]: " + std::to_string(a[i]) + " vs " +
                   std::to_string(b[i]);
    }
    return {};
}

}  // namespace

// Only whole blocks count: 2500 samples make 2 blocks and the last 452 are not used. The count is
// read from m_samples because the parameter has been moved from by then.
Track::Track(std::vector<int16_t> samples)
    : m_samples(std::move(samples)), m_nBlocks(m_samples.size() / kBlockSamples) {}

// Indices past the end start the track again: with 10 blocks, index 23 gives block 3, at sample
// 3072. The track must hold at least one block.
const int16_t* Track::Block(uint64_t nIndex) const { return m_samples.data() + (nIndex % m_nBlocks) * kBlockSamples; }

const Track& TestTrack() {
    static const Track track(testsig::Join(testsig::ClickTrack(100, 20), testsig::ClickTrack(140, 20, 11)));
    return track;
}

OfflineEngine::OfflineEngine() { m_engine.ResetEngine(); }

// Engine state carries over between calls, so feeding blocks 0..9 and then 10..19 equals feeding
// 0..19 at once.
std::vector<uint32_t> OfflineEngine::Feed(const Track& track, uint64_t nFirst, uint64_t nCount) {
    std::vector<uint32_t> colours;
    colours.reserve(nCount);
    for (uint64_t i = 0; i < nCount; ++i)
        colours.push_back(m_engine.AnalyseBlock(track.Block(nFirst + i)));
    return colours;
}

// Names the first differing member in list order, or returns an empty string. The closing byte
// comparison works because the engine consists of int32_t values alone, with no padding between
// them.
std::string EngineDifference(const CTempoEngine& a, const CTempoEngine& b) {
    const std::string diffs[] = {
        Differs("m_nLastReadout", &a.m_nLastReadout, &b.m_nLastReadout, 1),
        Differs("m_nEnergy", a.m_nEnergy, b.m_nEnergy, kBands),
        Differs("m_nLowOut", &a.m_nLowOut, &b.m_nLowOut, 1),
        Differs("m_nMidOut", &a.m_nMidOut, &b.m_nMidOut, 1),
        Differs("m_nSample", &a.m_nSample, &b.m_nSample, 1),
        Differs("m_nLowY1", &a.m_nLowY1, &b.m_nLowY1, 1),
        Differs("m_nMidY1", &a.m_nMidY1, &b.m_nMidY1, 1),
        Differs("m_nX1", &a.m_nX1, &b.m_nX1, 1),
        Differs("m_nLowY2", &a.m_nLowY2, &b.m_nLowY2, 1),
        Differs("m_nMidY2", &a.m_nMidY2, &b.m_nMidY2, 1),
        Differs("m_nX2", &a.m_nX2, &b.m_nX2, 1),
        Differs("m_nLevel", a.m_nLevel, b.m_nLevel, kBands),
        Differs("m_nPrevEnergy", a.m_nPrevEnergy, b.m_nPrevEnergy, kBands),
        Differs("m_nPeriodSmooth", &a.m_nPeriodSmooth, &b.m_nPeriodSmooth, 1),
        Differs("m_nOnset", &a.m_nOnset[0][0], &b.m_nOnset[0][0], kBands * kLags),
        Differs("m_nAcf", a.m_nAcf, b.m_nAcf, kLags),
        Differs("m_nRingPos", &a.m_nRingPos, &b.m_nRingPos, 1),
        Differs("m_nRangeMin", &a.m_nRangeMin, &b.m_nRangeMin, 1),
    };
    for (const std::string& diff : diffs) {
        if (!diff.empty())
            return diff;
    }
    // Every member is listed above; a new one that is not shows up here.
    if (std::memcmp(&a, &b, sizeof(CTempoEngine)) != 0)
        return "an unlisted member";
    return {};
}

std::vector<DWORD>& RecordedSleeps() {
    static std::vector<DWORD> sleeps;
    return sleeps;
}

ScriptedPump::ScriptedPump(CTempoApp& app, std::vector<std::vector<platform::core::DeliveredMessage>> steps)
    : m_app(app), m_steps(steps.begin(), steps.end()) {}

// Each call closes the pass begun by the one before, so m_passRan gets one entry fewer than
// m_waited.
void ScriptedPump::pump(bool wait, std::vector<platform::core::DeliveredMessage>& out) {
    if (!m_bFirst)
        m_passRan.push_back(m_app.m_bIdleRan != 0);
    m_bFirst = false;
    m_app.m_bIdleRan = 0;
    // The sleeps of pass i are the recorded entries from m_sleepsAt[i] up to m_sleepsAt[i + 1].
    m_sleepsAt.push_back(RecordedSleeps().size());
    m_waited.push_back(wait);
    // Once the script is used up, the main window is destroyed and out is left as it came.
    if (m_steps.empty()) {
        if (CWnd* pMain = AfxGetMainWnd())
            pMain->DestroyWindow();
        return;
    }
    out = m_steps.front();
    m_steps.pop_front();
}

// The device is reset first, which stops pacing, so no block arrives while the buffers are
// cleared. The sleep recorder goes in before the application is constructed.
void TempoAppTest::SetUp() {
    headless::resetDevice();
    ClearBuffers();
    g_nNextBuffer = 0;
    RecordedSleeps().clear();
    headless::setSleepFunction(&RecordSleep);
    m_app = std::make_unique<CTempoApp>();
}

// Pacing stops before the window and the capture go, so no block is delivered during the teardown.
void TempoAppTest::TearDown() {
    headless::stopPacing();
    if (CWnd* pMain = AfxGetMainWnd())
        pMain->DestroyWindow();
    // A test may end with the device still open; the handle must be closed while m_app exists to
    // give it.
    if (m_app != nullptr && m_app->m_hWaveIn != nullptr)
        CloseCapture(m_app->m_hWaveIn);
    platform::core::takeQuit(nullptr);
    m_app.reset();
    // Qt holds deleteLater requests for an event loop; sending them here deletes those widgets
    // before the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    headless::resetDevice();
    headless::setSleepFunction(nullptr);
}

BOOL TempoAppTest::Start() { return m_app->InitInstance(); }

int TempoAppTest::EndFailedStart() {
    if (CWnd* pMain = m_app->m_pMainWnd)
        pMain->DestroyWindow();
    return m_app->ExitInstance();
}

// Null until the application has a main window; the helpers that go through Wnd() need one.
CBeatWnd* TempoAppTest::Wnd() const { return static_cast<CBeatWnd*>(m_app->m_pMainWnd); }

QWidget* TempoAppTest::WndWidget() const { return platform::qt::widgetOf(Wnd()); }

// Null if the control's widget is not a QLineEdit.
QLineEdit* TempoAppTest::Readout() const {
    return qobject_cast<QLineEdit*>(platform::qt::widgetOf(Wnd()->ControlBar().GetDlgItem(IDC_READOUT)));
}

QWidget* TempoAppTest::AboutButton() const {
    return platform::qt::widgetOf(Wnd()->ControlBar().GetDlgItem(ID_APP_ABOUT));
}

// A dropped block ends the delivery, but ASSERT_TRUE returns from this helper only, so the calling
// test runs on.
void TempoAppTest::Deliver(const Track& track, uint64_t nFirst, uint64_t nCount) {
    for (uint64_t i = 0; i < nCount; ++i) {
        ASSERT_TRUE(headless::deliverBlock({track.Block(nFirst + i), size_t(kBlockSamples)})) << "block " << nFirst + i;
    }
}

// Returns colours oldest first, filled from the back: the write row is taken as the newest, and
// stepping above kRingFirstRow goes on at the bottom row.
std::vector<uint32_t> TempoAppTest::NewestRows(int32_t nCount) const {
    const QImage* strip = platform::qt::imageOf(Wnd()->Strip().Bitmap());
    std::vector<uint32_t> rows(static_cast<size_t>(nCount));
    int32_t nRow = Wnd()->Strip().WriteRow();
    for (int32_t i = nCount - 1; i >= 0; --i) {
        // The value for a missing image cannot equal a colour, whose top byte is zero.
        rows[static_cast<size_t>(i)] = strip != nullptr ? ColourAt(*strip, 0, nRow) : 0xFFFFFFFF;
        if (--nRow < kRingFirstRow)
            nRow = kStripRows - 1;
    }
    return rows;
}

// Turns Qt's 0xAARRGGBB into the 0x00BBGGRR that AnalyseBlock returns: 0xFF102030 becomes
// 0x00302010.
uint32_t ColourAt(const QImage& image, int x, int y) {
    const QRgb rgb = image.pixel(x, y);
    return RGB(static_cast<uint8_t>(qRed(rgb)), static_cast<uint8_t>(qGreen(rgb)), static_cast<uint8_t>(qBlue(rgb)));
}

// GoogleTest takes its own flags out of argv before Qt's environment sees it, and it deletes the
// environment itself.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new QtEnvironment(argc, argv));
    return RUN_ALL_TESTS();
}
