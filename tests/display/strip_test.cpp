// The beat strip and its scroll state: rows, columns, the ring's wrap and mirror, phase and drift.
#include "display_fixture.h"

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kMarker = RGB(1, 2, 3);
constexpr COLORREF kBlock = RGB(200, 100, 50);

void MarkStrip(CBeatWnd& wnd) {
    for (int32_t nRow = 0; nRow < kStripRows; ++nRow)
        wnd.m_memDC.SetPixelV(0, nRow, kMarker);
}

void ResetScroll(CBeatWnd& wnd, int32_t nPeriod) {
    wnd.m_nWriteRow = kStartRow;
    wnd.m_nReadPos = kStartRow * kRowScale;
    wnd.m_nPhase = 0;
    wnd.SetPeriod(nPeriod);
}

}  // namespace

using BeatStrip = BeatWndTest;

TEST_F(BeatStrip, StartsEmptyAndFirstBlockOpensAColumnOfTheStartPeriod) {
    CBeatWnd& wnd = *Open(500, 200, false);
    for (int32_t nRow = 0; nRow < kStripRows; ++nRow)
        ASSERT_EQ(StripRow(wnd, nRow), kBlack) << "row " << nRow;

    MarkStrip(wnd);
    // Paints so far may have corrected the phase; the block moves it by one column.
    const int64_t nPhaseBefore = wnd.m_nPhase;
    wnd.PlotBlock(kBlock);

    EXPECT_EQ(wnd.m_nReadPos, 129 * kRowScale);
    EXPECT_EQ(wnd.m_nPhase - nPhaseBefore, int64_t{500} * 29696);
    EXPECT_EQ(wnd.m_nWriteRow, 101);
    EXPECT_EQ(StripRow(wnd, 101), kBlock);
    for (int32_t nRow = 102; nRow <= 130; ++nRow)
        EXPECT_EQ(StripRow(wnd, nRow), kBlack) << "row " << nRow;
    EXPECT_EQ(StripRow(wnd, 100), kMarker);
    EXPECT_EQ(StripRow(wnd, 131), kMarker);
}

TEST_F(BeatStrip, ColumnsHoldOnePeriodOfRowsAndAreClearedAhead) {
    struct Case {
        const char* name;
        int32_t nPeriod;
    };
    const Case cases[] = {
        {"whole rows", 20 * kRowScale},
        {"half a row over", 20 * kRowScale + 512},
        {"shortest range", 8 * kRowScale + 300},
        {"longest range", 51 * kRowScale + 1000},
    };
    CBeatWnd& wnd = *Open(620, 200, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetScroll(wnd, c.nPeriod);
        MarkStrip(wnd);
        const int32_t nRows = c.nPeriod / kRowScale;
        int32_t nColumns = 0;
        int32_t nColumnRows = 0;
        // Long enough to go round the ring more than once.
        for (int i = 0; i < 5000; ++i) {
            const int32_t nEndBefore = wnd.m_nReadPos / kRowScale;
            const int64_t nPhaseBefore = wnd.m_nPhase;
            wnd.PlotBlock(kBlock);
            const int32_t nEnd = wnd.m_nReadPos / kRowScale;
            if (nEnd == nEndBefore) {
                ASSERT_EQ(wnd.m_nPhase, nPhaseBefore);
                continue;
            }
            const int32_t nLength = (nEnd - nEndBefore + kRingRows) % kRingRows;
            ASSERT_TRUE(nLength == nRows || nLength == nRows + 1) << "column of " << nLength << " rows";
            ASSERT_EQ(wnd.m_nPhase - nPhaseBefore, int64_t{620} * c.nPeriod);
            // The block went to the first row of the new column; the P rows after it are empty.
            ASSERT_EQ(wnd.m_nWriteRow, RingRow(nEndBefore + 1));
            for (int32_t k = 2; k <= nRows + 1; ++k)
                ASSERT_EQ(StripRow(wnd, RingRow(nEndBefore + k)), kBlack) << "row " << RingRow(nEndBefore + k);
            ++nColumns;
            nColumnRows += nLength;
        }
        EXPECT_NEAR(static_cast<double>(nColumnRows) / nColumns, static_cast<double>(c.nPeriod) / kRowScale, 0.01);
    }
}

TEST_F(BeatStrip, RowsWrapToRow100AndRows0To99MirrorTheRingsEnd) {
    CBeatWnd& wnd = *Open(620, 200, false);
    int32_t nPrevRow = wnd.m_nWriteRow;
    bool bWrapped = false;
    for (int i = 0; i < kStripRows + 50; ++i) {
        wnd.SetPeriod(37 * kRowScale + 100);
        wnd.PlotBlock(RowColour(i % kRingRows + kRingFirstRow));
        const int32_t nRow = wnd.m_nWriteRow;
        if (nPrevRow == kStripRows - 1) {
            ASSERT_EQ(nRow, kRingFirstRow);
            bWrapped = true;
        } else {
            ASSERT_EQ(nRow, nPrevRow + 1);
        }
        nPrevRow = nRow;
        // Columns are cleared ahead, so the mirror must hold across every write and clear.
        for (int32_t m = 0; m < kRingFirstRow; ++m)
            ASSERT_EQ(StripRow(wnd, m), StripRow(wnd, m + kRingRows)) << "mirror row " << m << " after block " << i;
    }
    EXPECT_TRUE(bWrapped);
}

TEST_F(BeatStrip, ClearingAColumnContinuesAtRow100) {
    CBeatWnd& wnd = *Open(620, 200, false);
    MarkStrip(wnd);
    wnd.m_nWriteRow = 2290;
    wnd.m_nReadPos = 2290 * kRowScale;
    wnd.SetPeriod(20 * kRowScale);

    wnd.PlotBlock(kBlock);

    // 21 rows cleared: 2291..2299, then 100..111; the block lands in 2291 and its mirror 91.
    EXPECT_EQ(wnd.m_nReadPos, 110 * kRowScale);
    EXPECT_EQ(StripRow(wnd, 2291), kBlock);
    EXPECT_EQ(StripRow(wnd, 91), kBlock);
    for (int32_t nRow = 2292; nRow <= 2299; ++nRow) {
        EXPECT_EQ(StripRow(wnd, nRow), kBlack) << "row " << nRow;
        EXPECT_EQ(StripRow(wnd, nRow - kRingRows), kBlack) << "mirror row " << nRow - kRingRows;
    }
    for (int32_t nRow = 100; nRow <= 111; ++nRow)
        EXPECT_EQ(StripRow(wnd, nRow), kBlack) << "row " << nRow;
    EXPECT_EQ(StripRow(wnd, 112), kMarker);
    EXPECT_EQ(StripRow(wnd, 2290), kMarker);
    EXPECT_EQ(StripRow(wnd, 90), kMarker);
}

TEST_F(BeatStrip, DriftGrowsWithBlocksAndFallsWithScrollSteps) {
    // 2000 pixels: one row is one pixel, so every block adds exactly one pixel of drift.
    CBeatWnd& wnd = *Open(2000, 100, false);
    ResetScroll(wnd, 20 * kRowScale);
    wnd.PlotBlock(kBlock);
    const int64_t nStart = wnd.GetDrift();
    for (int i = 1; i <= 300; ++i) {
        wnd.PlotBlock(kBlock);
        ASSERT_EQ(wnd.GetDrift(), nStart + i) << "after block " << i;
    }
    // Bring the drift to +2, then step across zero.
    wnd.m_nPhase -= (nStart + 300 - 2) * kPixelPhase;
    ASSERT_EQ(wnd.GetDrift(), 2);
    const BOOL expectedAhead[] = {FALSE, FALSE, TRUE, TRUE};  // drift 1, 0, -1, -2
    for (size_t i = 0; i < std::size(expectedAhead); ++i) {
        EXPECT_EQ(wnd.ScrollStep(), expectedAhead[i]) << "step " << i;
        EXPECT_EQ(wnd.GetDrift(), 1 - static_cast<int64_t>(i));
    }
}

TEST_F(BeatStrip, ZeroWidthLeavesColumnsEmptyAndDriftEqualToThePhase) {
    CBeatWnd& wnd = *Open(0, 100, false);
    ResetScroll(wnd, 20 * kRowScale);
    wnd.m_nPhase = 5 * kPixelPhase + 7;
    for (int i = 0; i < 50; ++i)
        wnd.PlotBlock(kBlock);
    EXPECT_EQ(wnd.m_nPhase, 5 * kPixelPhase + 7);
    EXPECT_EQ(wnd.GetDrift(), 5);
    wnd.ScrollStep();
    EXPECT_EQ(wnd.GetDrift(), 4);
}
