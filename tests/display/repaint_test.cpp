// What a scroll step repaints: the row mapping of a column, the picture after every step against
// a full repaint of the same state, and a window that is minimised or hidden meanwhile. Run at
// device pixel ratio 1 and, by a second test entry, 2.
#include <QBackingStore>
#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "display_fixture.h"
#include "platform/qt/widget_access.h"
#include "res/resource.h"

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);

// What the window shows, in device pixels: a copy of its backing store, with no repaint. (The
// offscreen platform's screen grab gives logical pixels at ratios above 1.)
QImage ShotOf(CBeatWnd& wnd) {
    QBackingStore* store = platform::qt::widgetOf(&wnd)->backingStore();
    QPaintDevice* device = store != nullptr ? store->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image) {
        ADD_FAILURE() << "no image behind the window";
        return QImage();
    }
    // Shared, not converted: converting a large image runs on the toolkit's worker threads.
    // Opaque pixels read the same in every 32-bit format the backing store may have; the next
    // paint detaches the window's image from this one.
    const QImage* image = static_cast<QImage*>(device);
    EXPECT_EQ(image->depth(), 32);
    return *image;
}

// Counts the paint events of a window and how many of them covered less than its drawing area.
// With bPoison it paints as a platform that may hand a paint a buffer holding an older picture:
// the window is told so, and the region of each paint is poisoned before the window paints it.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(CBeatWnd& wnd, bool bPoison = true)
        : m_wnd(wnd), m_widget(platform::qt::widgetOf(&wnd)), m_bPoison(bPoison) {
        m_widget->installEventFilter(this);
        platform::qt::trustKeptPixels(!bPoison);
    }
    ~PaintCounter() override {
        platform::qt::trustKeptPixels(true);
        if (m_widget != nullptr)
            m_widget->removeEventFilter(this);
    }
    int m_nPaints = 0;
    int m_nPartial = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // Whatever the paint does not write must show, as here in magenta.
            if (m_bPoison) {
                const QRegion region = static_cast<QPaintEvent*>(event)->region();
                QPainter painter(m_widget);
                painter.setClipRegion(region);
                painter.fillRect(region.boundingRect(), QColor(255, 0, 255));
                painter.end();
            }
            ++m_nPaints;
            CRect area;
            m_wnd.GetDrawRect(area);
            const QRect drawing(area.left, area.top, area.Width(), area.Height());
            if (!drawing.isEmpty() && !(QRegion(drawing) - static_cast<QPaintEvent*>(event)->region()).isEmpty())
                ++m_nPartial;
        }
        return false;
    }

private:
    CBeatWnd& m_wnd;
    QPointer<QWidget> m_widget;
    bool m_bPoison;
};

// The device pixels the toolkit fills for logical pixels lo to hi − 1 at a ratio: it rounds the
// logical edges to the nearest device pixel, halves up.
std::pair<int, int> DeviceSpan(int lo, int hi, qreal ratio) {
    return {static_cast<int>(std::floor(lo * ratio + 0.5)), static_cast<int>(std::floor(hi * ratio + 0.5))};
}

// The first pixel of the drawing area (device pixels) where two pictures differ, or "" if none.
// Device pixels that straddle the area's edge at a fractional ratio belong to neither side.
std::string FirstDifference(const QImage& got, const QImage& want, const CRect& area, qreal ratio) {
    if (got.size() != want.size())
        return "sizes differ";
    const int x0 = static_cast<int>(std::ceil(area.left * ratio));
    const int x1 = std::min(static_cast<int>(std::floor(area.right * ratio)), got.width());
    const int y1 = std::min(static_cast<int>(std::floor(area.bottom * ratio)), got.height());
    for (int y = std::max(0, static_cast<int>(std::ceil(area.top * ratio))); y < y1; ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(got.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(want.constScanLine(y));
        if (std::equal(a + x0, a + x1, b + x0))
            continue;
        for (int x = x0; x < x1; ++x) {
            if (a[x] != b[x]) {
                std::ostringstream out;
                out << "device pixel (" << x << ", " << y << "): 0x" << std::hex << a[x] << " instead of 0x" << b[x];
                return out.str();
            }
        }
    }
    return "";
}

}  // namespace

using ColumnMapping = BeatWndTest;
using RepaintProperty = BeatWndTest;
using NotShown = BeatWndTest;

// Which strip row each pixel shows. The strip holds a distinct colour in every ring row; the
// scene has the newest column ending at row nEndRow with nMissing rows still to come, and its
// right edge at pixel x. Every probe's logical pixel must be one solid block of device pixels.
TEST_F(ColumnMapping, EachPixelShowsTheRowTheMappingGives) {
    struct Probe {
        int x, y;
        int32_t nRow;  // strip row, or -1 for the black fill
    };
    struct Case {
        const char* name;
        int nWidth, nHeight;
        int32_t nPeriod;
        int32_t nEndRow, nMissing;
        int64_t x;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // 20.5 rows: the newest column (489..494) starts at row 109.5, so s = 109, shift =
        // 512 · 200 / 20992 = 4 and the column begins at y = −4; hc = 210, 21 rows of 10 pixels.
        {"the top clip with the shift",
         500,
         200,
         20 * kRowScale + 512,
         130,
         0,
         495,
         {{490, 0, 109}, {490, 5, 109}, {490, 6, 110}, {494, 195, 128}, {490, 199, 129}, {495, 0, -1}, {499, 199, -1}}},
        // The column before (484..488) starts on row 89: no shift, and rows below 100 are the
        // mirror of the ring's last rows, 2289 to 2299, before row 100 follows.
        {"reading below row 100 through the mirror rows",
         500,
         200,
         20 * kRowScale + 512,
         130,
         0,
         495,
         {{486, 0, 2289}, {486, 104, 2299}, {486, 110, 100}, {488, 199, 108}}},
        // 20 rows, P + 1 = 21 rows stretched to 210 pixels: the 21st row (130, the end row) lies
        // below the area; it shows again as the first row of the column to the right.
        {"P + 1 rows, the last below the area",
         500,
         200,
         20 * kRowScale,
         150,
         0,
         495,
         {{492, 0, 130}, {492, 189, 148}, {492, 199, 149}, {487, 0, 110}, {487, 199, 129}}},
        // 0.4 pixel per column from x = 100: column 0 draws pixel 99, column 1 ends in pixel 99
        // as well and is skipped, column 2 draws pixel 98 with its own rows; 9 rows of 25 pixels.
        {"one-pixel and zero-pixel columns",
         100,
         200,
         8 * kRowScale,
         500,
         0,
         100,
         {{99, 0, 492}, {99, 24, 492}, {99, 25, 493}, {98, 12, 476}, {98, 37, 477}, {98, 199, 483}}},
        // Columns 5 pixels wide from x = 497: the hundredth (index 99) spans −3..1 and shows as
        // pixels 0 and 1. Rows go 110, 90 (then the wrap), 2270, ...: its first row is 330.
        {"the leftmost column clipped",
         500,
         200,
         20 * kRowScale,
         130,
         0,
         497,
         {{0, 0, 330}, {1, 0, 330}, {1, 195, 349}, {2, 0, 350}}},
        // The newest column, none of its rows written yet, reaches past the right edge (498..502):
        // it is clipped there and nothing is black.
        {"the newest column clipped at the right edge",
         500,
         200,
         20 * kRowScale,
         130,
         20,
         503,
         {{498, 0, 110}, {499, 0, 110}, {499, 199, 129}, {497, 0, 90}}},
        // 52 rows into 3 pixels: pixel j shows row s + ⌊j · 52 / 3⌋, that is s, s + 17, s + 34.
        {"a 3 x 3 area", 3, 3, 51 * kRowScale + 1000, 500, 0, 3, {{2, 0, 448}, {2, 1, 465}, {2, 2, 482}}},
    };
    CBeatWnd& wnd = *Open(620, 200, false);
    const qreal ratio = Widget()->devicePixelRatioF();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Resize(c.nWidth, c.nHeight);
        FillStrip(wnd);
        wnd.SetPeriod(c.nPeriod);
        wnd.Strip().SetPosition(c.nEndRow - c.nMissing, c.nEndRow * kRowScale);
        wnd.Strip().SetPhase(c.x * kPixelPhase);
        Repaint();
        ASSERT_EQ(wnd.Strip().Phase(), c.x * kPixelPhase) << "no correction expected";
        const QImage shot = ShotOf(wnd);
        ASSERT_EQ(shot.size(), (QSizeF(c.nWidth, c.nHeight) * ratio).toSize());
        for (const Probe& p : c.probes) {
            const COLORREF want = p.nRow < 0 ? kBlack : RowColour(RingRow(p.nRow));
            const auto [x0, x1] = DeviceSpan(p.x, p.x + 1, ratio);
            const auto [y0, y1] = DeviceSpan(p.y, p.y + 1, ratio);
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const QRgb rgb = shot.pixel(x, y);
                    ASSERT_EQ(RGB(static_cast<uint8_t>(qRed(rgb)), static_cast<uint8_t>(qGreen(rgb)),
                                  static_cast<uint8_t>(qBlue(rgb))),
                              want)
                        << "pixel (" << p.x << ", " << p.y << ") device (" << x << ", " << y << ")";
                }
        }
    }
}

// Random sequences of blocks, period changes, scroll steps, resizes and phase corrections; after
// every step and resize the window's pixels must equal a full repaint of the same state, which a
// second window makes.
TEST_F(RepaintProperty, EveryStepLeavesThePictureAFullRepaintDraws) {
    struct Size {
        int nWidth, nHeight;
    };
    const Size sizes[] = {{3, 3}, {7, 40}, {64, 30}, {333, 177}, {620, 200}, {641, 223}, {1000, 600}, {1920, 1080}};
    const Size huge{7680, 4320};
    struct Sequence {
        const char* name;
        bool bBar;
        unsigned nSeed;
        int nOps;
        bool bHuge;  // begin at 7680 x 4320 for a few operations
    };
    const Sequence sequences[] = {
        {"with the bar", true, 1, 150, false},
        {"without the bar", false, 2, 150, false},
        {"with the bar, again", true, 3, 150, false},
        {"8K first", true, 4, 60, true},
        {"without the bar, again", false, 5, 150, false},
    };
    // Each sequence runs on a buffer that keeps the window's pixels, where a step writes only
    // what differs, and on buffers that may hold an older picture.
    for (const bool bKept : {true, false})
        for (const Sequence& seq : sequences) {
            SCOPED_TRACE(seq.name);
            SCOPED_TRACE(bKept ? "pixels kept" : "pixels not kept");
            std::mt19937 rng(seq.nSeed);
            auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
            CBeatWnd& wnd = *Open(620, 200, seq.bBar);
            auto* pRef = new CBeatWnd;  // deletes itself when destroyed
            ASSERT_TRUE(pRef->CreateMainWindow());
            // The same drawing area: below a bar of its own when the window has one.
            if (seq.bBar) {
                ASSERT_TRUE(pRef->CreateControlBar(IDD_CONTROLBAR));
            }
            QWidget* ref = platform::qt::widgetOf(pRef);
            PaintCounter paints(wnd, !bKept);
            // At a device pixel ratio of 2, 8K would need a backing store of half a gigabyte.
            const bool bHuge = seq.bHuge && Widget()->devicePixelRatioF() == 1;
            int nHugeOps = bHuge ? 4 : 0;

            // With the bar, the window takes no size below its controls'.
            auto resize = [&](Size size) {
                Widget()->resize(size.nWidth, size.nHeight);
                QCoreApplication::processEvents();
                ref->resize(Widget()->size());
                QCoreApplication::processEvents();
            };
            resize(bHuge ? huge : sizes[uniform(0, std::size(sizes) - 1)]);
            std::string history;
            auto check = [&](const char* what) {
                history += what;
                history += ' ';
                // A drawing area with nothing in it (the bar taller than the window) is never painted.
                CRect area;
                wnd.GetDrawRect(area);
                if (area.Width() <= 0 || area.Height() <= 0)
                    return;
                std::array<DWORD, kStripRows> strip;
                wnd.Strip().ReadRows(strip);
                for (int32_t nRow = kRingFirstRow; nRow < kStripRows; ++nRow) {
                    const DWORD dw = strip[static_cast<size_t>(nRow)];
                    pRef->Strip().SetRow(nRow, RGB(static_cast<uint8_t>(dw >> 16), static_cast<uint8_t>(dw >> 8),
                                                   static_cast<uint8_t>(dw)));
                }
                pRef->Strip().SetPosition(wnd.Strip().WriteRow(), wnd.Strip().ReadPos());
                pRef->SetPeriod(wnd.Strip().Period());
                pRef->Strip().SetPhase(wnd.Strip().Phase());
                pRef->InvalidateRect(nullptr, TRUE);
                pRef->UpdateWindow();
                ASSERT_EQ(pRef->Strip().Phase(), wnd.Strip().Phase()) << "the window's own paint corrected the phase";
                const std::string diff = FirstDifference(ShotOf(wnd), ShotOf(*pRef), area,
                                                         Widget()->devicePixelRatioF());
                ASSERT_EQ(diff, "") << Widget()->width() << " x " << Widget()->height() << ", period "
                                    << wnd.Strip().Period() << ", after: " << history;
            };
            auto plot = [&](int nBlocks) {
                for (int i = 0; i < nBlocks; ++i) {
                    const int nKind = uniform(0, 9);
                    wnd.PlotBlock(nKind == 0 ? kBlack
                                             : RGB(static_cast<uint8_t>(uniform(0, 255)),
                                                   static_cast<uint8_t>(uniform(0, 255)),
                                                   static_cast<uint8_t>(uniform(1, 255))));
                }
            };
            wnd.SetPeriod(uniform(8820, 52920));
            plot(2300);
            for (int nOp = 0; nOp < seq.nOps && !HasFatalFailure(); ++nOp) {
                if (nHugeOps > 0 && --nHugeOps == 0)
                    resize(sizes[uniform(0, std::size(sizes) - 1)]);
                const int nKind = uniform(0, 99);
                if (nKind < 40) {
                    plot(uniform(0, 3));
                    wnd.ScrollStep();
                    check("step");
                } else if (nKind < 50) {
                    // Locked on, the engine's smoothed period moves by a few 1/1024 rows a pass: the
                    // columns keep their edges, most of them their first rows, and shift a little.
                    wnd.SetPeriod(std::clamp(wnd.Strip().Period() + uniform(-8, 8), 8820, 52920));
                    plot(uniform(0, 2));
                    wnd.ScrollStep();
                    check("nudged period+step");
                } else if (nKind < 58) {
                    // The engine moves the period on most passes while it locks on, or with noise.
                    wnd.SetPeriod(uniform(8820, 52920));
                    plot(uniform(0, 2));
                    wnd.ScrollStep();
                    check("period+step");
                } else if (nKind < 68) {
                    for (int i = uniform(2, 6); i > 0 && !HasFatalFailure(); --i) {
                        wnd.ScrollStep();
                        check("bare step");
                    }
                } else if (nKind < 78) {
                    // Enough blocks to open a column or more, then steps as the idle loop makes them.
                    plot(uniform(10, 120));
                    for (int i = 0; i < 8 && wnd.GetDrift() > 0 && !HasFatalFailure(); ++i) {
                        wnd.ScrollStep();
                        check("catch-up step");
                    }
                } else if (nKind < 84) {
                    // Off by up to a few columns: the correction moves the picture back a little.
                    wnd.Strip().SetPhase(wnd.Strip().Phase() + int64_t{uniform(-60, 60)} * kPixelPhase);
                    wnd.ScrollStep();
                    check("nudged phase+step");
                } else if (nKind < 90) {
                    // Far off: the next paint corrects the phase.
                    wnd.Strip().SetPhase(wnd.Strip().Phase() + int64_t{uniform(-3000, 3000)} * kPixelPhase);
                    wnd.ScrollStep();
                    check("correcting step");
                } else {
                    resize(sizes[uniform(0, std::size(sizes) - 1)]);
                    check("resize");
                }
            }
            if (!HasFatalFailure()) {
                // At a fractional ratio every step repaints whole (CWnd::IsPixelExact).
                if (wnd.IsPixelExact()) {
                    EXPECT_GT(paints.m_nPartial, seq.nOps / 4) << "steps repainted only what changed";
                }
            }
            pRef->DestroyWindow();
            TearDown();
        }
}

// Nothing is painted while the window is minimised or hidden; the pacing keeps its course; the
// picture is whole as soon as the window shows again.
TEST_F(NotShown, StepsPaintNothingAndThePictureIsWholeWhenTheWindowShowsAgain) {
    struct Case {
        const char* name;
        void (*hide)(QWidget*);
        void (*show)(QWidget*);
    };
    const Case cases[] = {
        {"minimised", [](QWidget* w) { w->showMinimized(); }, [](QWidget* w) { w->showNormal(); }},
        {"hidden", [](QWidget* w) { w->hide(); }, [](QWidget* w) { w->show(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBeatWnd& wnd = *Open(620, 200, true);
        FillStrip(wnd);
        wnd.SetPeriod(21338);
        for (int i = 0; i < 300; ++i) {
            wnd.PlotBlock(RowColour(i % 2000 + 100));
            while (wnd.GetDrift() > 0)
                wnd.ScrollStep();
        }
        c.hide(Widget());
        QCoreApplication::processEvents();
        EXPECT_TRUE(wnd.IsIconic());
        {
            PaintCounter paints(wnd);
            for (int i = 0; i < 400; ++i) {
                wnd.PlotBlock(RowColour((i * 7) % 2000 + 100));
                wnd.ScrollStep();
            }
            EXPECT_EQ(paints.m_nPaints, 0);
        }
        c.show(Widget());
        QCoreApplication::processEvents();
        ASSERT_FALSE(wnd.IsIconic());
        const QImage shown = ShotOf(wnd);
        const int64_t nPhase = wnd.Strip().Phase();
        Repaint();
        EXPECT_EQ(wnd.Strip().Phase(), nPhase);
        CRect area;
        wnd.GetDrawRect(area);
        EXPECT_EQ(FirstDifference(shown, ShotOf(wnd), area, Widget()->devicePixelRatioF()), "");
        TearDown();
    }
}

// The idle loop's pacing with blocks arriving in real time: minimised after 30 s, for two and a
// half minutes, the sleep stays where the picture keeps step, as it does when the window shows,
// and the drift within a column or two.
TEST_F(NotShown, PacingKeepsItsCourseWhileMinimised) {
    for (bool bMinimised : {false, true}) {
        SCOPED_TRACE(bMinimised ? "minimised" : "shown");
        CBeatWnd& wnd = *Open(1000, 300, true);
        constexpr int32_t kPeriod = 21338;
        const int64_t nColumnWidth = int64_t{1000} * kPeriod / kPixelPhase;
        int32_t nSleep = 100;
        int64_t nMs = 0;
        int64_t nBlocks = 0;
        int32_t nMinSleep = 1000;
        int32_t nMaxSleep = 0;
        int64_t nMaxDrift = 0;
        while (nMs < 180000) {
            // Shown at first, as a window is before anyone minimises it.
            if (bMinimised && nMs >= 30000 && !Widget()->isMinimized()) {
                Widget()->showMinimized();
                QCoreApplication::processEvents();
                ASSERT_TRUE(wnd.IsIconic());
            }
            // The blocks recorded so far, 1024 samples each at 44100 Hz.
            for (const int64_t nDue = nMs * 44100 / 1024000; nBlocks < nDue; ++nBlocks)
                wnd.PlotBlock(RowColour(static_cast<int32_t>(nBlocks % 2000) + 100));
            wnd.SetPeriod(kPeriod);
            if (wnd.ScrollStep()) {
                nSleep = std::min(nSleep + 1, 200);
                nMs += nSleep + 15;
            } else {
                nSleep = std::max(nSleep - 1, 5);
                nMs += nSleep;
            }
            if (nMs > 60000) {
                nMinSleep = std::min(nMinSleep, nSleep);
                nMaxSleep = std::max(nMaxSleep, nSleep);
                nMaxDrift = std::max(nMaxDrift, std::abs(wnd.GetDrift()));
            }
        }
        // 1000 pixels span 2000 blocks: a step every 46 ms keeps pace.
        EXPECT_GT(nMinSleep, 5);
        EXPECT_LT(nMaxSleep, 200);
        EXPECT_LE(nMaxDrift, 2 * nColumnWidth);
        TearDown();
    }
}
