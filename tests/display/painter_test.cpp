// The column painter: pixels of known strips, and the phase correction at any window size.
#include <QCoreApplication>

#include "display_fixture.h"

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);

// A strip of distinct rows, the newest column ending at row nEndRow with no rows missing, and
// the newest column's right edge at pixel x.
void SetScene(CBeatWnd& wnd, int32_t nPeriod, int32_t nEndRow, int64_t x) {
    FillStrip(wnd);
    wnd.SetPeriod(nPeriod);
    wnd.Strip().SetPosition(nEndRow, nEndRow * kRowScale);
    wnd.Strip().SetPhase(x * kPixelPhase);
}

}  // namespace

using ColumnPainter = BeatWndTest;

// 500 × 200 pixels and 20 rows per column: columns are 5 pixels wide, 21 rows stretch to 210
// pixels, so each row is 10 pixels high. With no rows missing the drift is x + 5 − 500, so x from
// 490 to 500 needs no correction.
TEST_F(ColumnPainter, DrawsColumnsRightToLeftWithTheBlackFillRightOfTheNewest) {
    struct Case {
        const char* name;
        int64_t x;
    };
    const Case cases[] = {
        {"fill right of x", 495}, {"x at the right edge, no fill", 500}, {"clipped left column", 497}};
    CBeatWnd& wnd = *Open(500, 200, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetScene(wnd, 20 * kRowScale, 130, c.x);
        Repaint();
        ASSERT_EQ(wnd.Strip().Phase(), c.x * kPixelPhase) << "no correction expected";
        const QImage shot = Shot();

        for (int x = static_cast<int>(c.x); x < 500; ++x)
            for (int y : {0, 100, 199})
                ASSERT_EQ(PixelAt(shot, x, y), kBlack) << "x " << x << " y " << y;
        // Column k spans x − 5(k + 1) to x − 5k and shows rows 130 − 20(k + 1) upward, one per 10
        // pixels. Checked at both edges and at row centres; the columns left of row 100 read the
        // ring's end through the mirror rows.
        for (int k = 0; 5 * k < c.x; ++k) {
            const int xRight = static_cast<int>(c.x) - 5 * k - 1;
            const int xLeft = std::max(0, static_cast<int>(c.x) - 5 * (k + 1));
            for (int j : {0, 9, 10, 19}) {
                const COLORREF expected = RowColour(RingRow(130 - 20 * (k + 1) + j));
                const int y = 10 * j + 5;
                ASSERT_EQ(PixelAt(shot, xRight, y), expected) << "column " << k << " row " << j;
                ASSERT_EQ(PixelAt(shot, xLeft, y), expected) << "column " << k << " row " << j;
            }
        }
    }
}

TEST_F(ColumnPainter, ReadsBackAcrossTheWrapWithoutASeam) {
    CBeatWnd& wnd = *Open(500, 200, false);
    SetScene(wnd, 20 * kRowScale, 130, 495);
    Repaint();
    const QImage shot = Shot();
    // Column 1 (x 485..489) shows rows 90..110: its top ten rows are the ring's last (2290..2299)
    // through the mirror, then rows 100..110. Column 2 goes on from row 2270.
    EXPECT_EQ(PixelAt(shot, 487, 5), RowColour(2290));
    EXPECT_EQ(PixelAt(shot, 487, 95), RowColour(2299));
    EXPECT_EQ(PixelAt(shot, 487, 105), RowColour(100));
    EXPECT_EQ(PixelAt(shot, 482, 5), RowColour(2270));
    EXPECT_EQ(PixelAt(shot, 482, 195), RowColour(2289));
}

TEST_F(ColumnPainter, LiftsColumnsByTheirStartsFractionOfARow) {
    // 20.5 rows: the newest column starts half a row past row 109, so it is lifted by
    // (512 · 200) / 20992 = 4 pixels; the column before starts on a row boundary and is not.
    CBeatWnd& wnd = *Open(500, 200, false);
    SetScene(wnd, 20 * kRowScale + 512, 130, 495);
    Repaint();
    ASSERT_EQ(wnd.Strip().Phase(), 495 * kPixelPhase);
    const QImage shot = Shot();
    const int xNewest = 493;  // column 0 spans 490..494
    const int xBefore = 487;  // column 1 spans 484..489
    EXPECT_EQ(PixelAt(shot, xNewest, 4), RowColour(109));
    EXPECT_EQ(PixelAt(shot, xNewest, 7), RowColour(110));
    EXPECT_EQ(PixelAt(shot, xBefore, 7), RowColour(RingRow(89)));
    EXPECT_EQ(PixelAt(shot, xBefore, 12), RowColour(RingRow(90)));
}

TEST_F(ColumnPainter, SkipsColumnsNarrowerThanAPixelButStepsOverTheirRows) {
    // 100 pixels and 8 rows: a column is 0.4 pixel. Counting from x = 100: column 0 draws pixel
    // 99, column 1 also ends in pixel 99 and is skipped, column 2 draws pixel 98 with its own rows.
    CBeatWnd& wnd = *Open(100, 200, false);
    SetScene(wnd, 8 * kRowScale, 500, 100);
    Repaint();
    ASSERT_EQ(wnd.Strip().Phase(), 100 * kPixelPhase);
    const QImage shot = Shot();
    // 9 rows stretch to 225 pixels, 25 each.
    EXPECT_EQ(PixelAt(shot, 99, 12), RowColour(500 - 8));
    EXPECT_EQ(PixelAt(shot, 98, 12), RowColour(500 - 24));
    EXPECT_EQ(PixelAt(shot, 98, 37), RowColour(500 - 23));
}

TEST_F(ColumnPainter, CorrectsThePhaseToWithinAColumnAtAnyWindowSize) {
    struct Case {
        const char* name;
        int nWidth;
        int nHeight;
    };
    const Case cases[] = {
        {"a few pixels", 3, 3},   {"narrower than a column", 7, 40},
        {"start size", 620, 174}, {"wider than 32 bits of phase", 1100, 174},
        {"8K", 7680, 4320},
    };
    CBeatWnd& wnd = *Open(620, 200, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Resize(c.nWidth, c.nHeight);
        FillStrip(wnd);
        for (int32_t nPeriod : {8 * kRowScale + 100, 51 * kRowScale + 1000}) {
            wnd.SetPeriod(nPeriod);
            const int64_t nColumnWidth = int64_t{c.nWidth} * nPeriod / kPixelPhase;
            // Far ahead, far behind (many columns opened with no paint between), and slightly off.
            for (int64_t nOffset : {-100000LL, -3LL, 2LL, 5000LL}) {
                wnd.Strip().SetPhase((c.nWidth + nOffset) * kPixelPhase);
                Repaint();
                const int64_t nDrift = wnd.GetDrift();
                EXPECT_LE(nDrift, std::max<int64_t>(nColumnWidth, 0)) << "offset " << nOffset;
                EXPECT_GE(nDrift, -nColumnWidth) << "offset " << nOffset;
            }
        }
    }
    // After the reset at 8K the newest column's right edge sits at the right edge: nothing black
    // there, and the phase held 7680 · 2048000, far beyond 32 bits.
    wnd.Strip().SetPhase(int64_t{-1000} * kPixelPhase);
    Repaint();
    EXPECT_EQ(wnd.Strip().Phase(), int64_t{7680} * kPixelPhase);
    const QImage shot = Shot();
    EXPECT_NE(PixelAt(shot, 7679, 10), kBlack);
    EXPECT_NE(PixelAt(shot, 7679, 4310), kBlack);
}

TEST_F(ColumnPainter, BringsThePictureBackAfterAResize) {
    CBeatWnd& wnd = *Open(620, 200, false);
    FillStrip(wnd);
    wnd.SetPeriod(20 * kRowScale);
    for (int i = 0; i < 400; ++i) {
        wnd.PlotBlock(RowColour(200));
        while (wnd.GetDrift() > 0)
            wnd.ScrollStep();
    }
    // The class repaints the whole window when its size changes; the paint corrects the phase.
    for (int nWidth : {1500, 300, 620}) {
        SCOPED_TRACE(nWidth);
        Resize(nWidth, 200);
        QCoreApplication::processEvents();
        const int64_t nColumnWidth = int64_t{nWidth} * wnd.Strip().Period() / kPixelPhase;
        EXPECT_LE(wnd.GetDrift(), nColumnWidth);
        EXPECT_GE(wnd.GetDrift(), -nColumnWidth);
    }
}

// A period under one row has no rows to stretch: the paint must end, divide by nothing and leave
// the area right of the newest column black, the rest as it was.
TEST_F(ColumnPainter, PeriodUnderOneRowPaintsNoColumnsAndEnds) {
    CBeatWnd& wnd = *Open(500, 200, false);
    for (int32_t nPeriod : {0, 1, kRowScale - 1}) {
        SCOPED_TRACE(nPeriod);
        SetScene(wnd, nPeriod, 130, 250);
        Repaint();
        const QImage shot = Shot();
        const int64_t x = wnd.Strip().Phase() / kPixelPhase;
        for (int64_t px = std::max<int64_t>(x, 0); px < 500; px += 7)
            ASSERT_EQ(PixelAt(shot, static_cast<int>(px), 100), kBlack) << "x " << px;
    }
}
