// The display tests' application object, window fixture and strip helpers, and their main().
#include "display_fixture.h"

#include <QApplication>
#include <QBackingStore>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <iterator>
#include <memory>

#include "display/about_dlg.h"
#include "platform/core/app_state.h"
#include "platform/qt/widget_access.h"
#include "res/resource.h"
#include "res/resources.h"
#include "tests/support/qt_environment.h"

namespace {

// Every test in the binary shares this one object, built before main() runs. What a test changes
// in it lasts into the next unless TearDown puts it back.
CTestApp g_app;

}  // namespace

const platform::MessageEntry CTestApp::messageEntries[] = {
    platform::MapCommand(ID_APP_ABOUT, &CTestApp::OnAppAbout),
};

// Commands missing from messageEntries pass on to the CWinApp map. The count comes from the array,
// so a new entry needs no change here.
const platform::MessageMap CTestApp::messageMap{&CWinApp::messageMap, messageEntries, std::size(messageEntries)};

const platform::MessageMap* CTestApp::GetMessageMap() const { return &messageMap; }

void CTestApp::OnAppAbout() {
    // Counted before the dialog runs, because DoModal returns only once the box has closed.
    ++m_nAboutCommands;
    if (m_bRunAbout) {
        CAboutDlg dlg;
        m_nAboutResult = dlg.DoModal();
    }
}

CTestApp::CTestApp() : CWinApp(AppResources()) {}

CTestApp& TestApp() { return g_app; }

// Some tests also call this between their cases, so it must cope with finding no main window.
void BeatWndTest::TearDown() {
    if (CWnd* pMain = AfxGetMainWnd())
        pMain->DestroyWindow();
    platform::core::takeQuit(nullptr);
    TestApp().m_nAboutCommands = 0;
    TestApp().m_bRunAbout = false;
    // Deferred deletions otherwise wait for an event loop; sending them here ends them before the
    // next test opens a window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

CBeatWnd* BeatWndTest::Open(int nWidth, int nHeight, bool bWithBar) {
    m_pWnd = new CBeatWnd;
    if (!m_pWnd->CreateMainWindow()) {
        ADD_FAILURE() << "main window not created";
        m_pWnd = nullptr;
        return nullptr;
    }
    // TearDown finds the window to destroy through this pointer.
    TestApp().m_pMainWnd = m_pWnd;
    if (bWithBar) {
        EXPECT_TRUE(m_pWnd->CreateControlBar(IDD_CONTROLBAR));
    }
    // Qt paints only exposed windows, so the pixels can be relied on only after this wait.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Widget()));
    Resize(nWidth, nHeight);
    return m_pWnd;
}

void BeatWndTest::Resize(int nWidth, int nHeight) {
    Widget()->resize(nWidth, nHeight);
    QCoreApplication::processEvents();
    EXPECT_EQ(Widget()->size(), QSize(nWidth, nHeight));
}

QWidget* BeatWndTest::Widget() const { return platform::qt::widgetOf(m_pWnd); }

void BeatWndTest::Repaint() {
    m_pWnd->InvalidateRect(nullptr, TRUE);
    // Paints before returning, so a caller can check at once both the pixels and any phase
    // correction the paint made.
    m_pWnd->UpdateWindow();
}

QImage BeatWndTest::Shot() const {
    QWidget* widget = Widget();
    // The backing store's device pixels: a screen grab gives logical ones at ratios above 1.
    QBackingStore* store = widget->backingStore();
    QPaintDevice* device = store != nullptr ? store->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image)
        return widget->screen()->grabWindow(widget->winId()).toImage();
    // A deep copy, so later paints cannot alter a picture already taken.
    QImage image = static_cast<QImage*>(device)->copy();
    image.setDevicePixelRatio(widget->devicePixelRatioF());
    return image;
}

QRgb PixelRgbAt(const QImage& image, int x, int y) {
    // The device pixel at the centre of the logical one, which at any ratio of 1 or more lies
    // inside the block of device pixels the toolkit fills for it.
    const qreal ratio = image.devicePixelRatio();
    // At ratio 1.5, x = 1 gives floor(2.25) = 2, the one device pixel that logical pixel fills.
    return image.pixel(static_cast<int>(std::floor((x + 0.5) * ratio)),
                       static_cast<int>(std::floor((y + 0.5) * ratio)));
}

COLORREF PixelAt(const QImage& image, int x, int y) {
    const QRgb rgb = PixelRgbAt(image, x, y);
    return RGB(static_cast<uint8_t>(qRed(rgb)), static_cast<uint8_t>(qGreen(rgb)), static_cast<uint8_t>(qBlue(rgb)));
}

// The low byte goes to red and the rest to green: row 2299 (0x8FB) gives red 0xFB, green 0x48.
COLORREF RowColour(int32_t nRingRow) {
    return RGB(static_cast<uint8_t>(nRingRow & 0xFF), static_cast<uint8_t>(0x40 + (nRingRow >> 8)), 0xC0);
}

// Row 90 reads as 2290 and row 2300 as 100; the loops also fold rows several rings away.
int32_t RingRow(int32_t nRow) {
    while (nRow < kRingFirstRow)
        nRow += kRingRows;
    while (nRow >= kStripRows)
        nRow -= kRingRows;
    return nRow;
}

void FillStrip(CBeatWnd& wnd) {
    for (int32_t nRow = kRingFirstRow; nRow < kStripRows; ++nRow)
        wnd.Strip().SetRow(nRow, RowColour(nRow));
}

COLORREF StripRow(const CBeatStrip& strip, int32_t nRow) {
    const QImage* image = platform::qt::imageOf(strip.Bitmap());
    // RGB() leaves the top byte zero, so this value for a missing image matches no real colour.
    return image != nullptr ? PixelAt(*image, 0, nRow) : 0xFFFFFFFF;
}

// GoogleTest takes its own flags out of argc and argv first, so the environment gets only what
// remains. GoogleTest also owns and deletes the environment.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new QtEnvironment(argc, argv));
    return RUN_ALL_TESTS();
}
