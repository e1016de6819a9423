// The beat strip and its scroll state: rows, columns, the ring's wrap and mirror, phase and drift.
#include "display/beat_strip.h"
#include "display_fixture.h"

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
// Cleared rows read back as pure black, so the marker is almost black yet distinct: a marked row
// that turns black was cleared, and one still holding the marker was left alone.
constexpr COLORREF kMarker = RGB(1, 2, 3);
constexpr COLORREF kBlock = RGB(200, 100, 50);

// Writes only the ring, rows 100 to 2299. SetRow itself copies the last hundred ring rows into the
// mirror, so row 90 holds the marker too.
void MarkStrip(CBeatStrip& strip) {
    for (int32_t nRow = kRingFirstRow; nRow < kStripRows; ++nRow)
        strip.SetRow(nRow, kMarker);
}

// Puts the write row level with the read position, so the next block has no column to go into and
// must open one. The position is given twice: as a row, and in units of kRowScale per row.
void ResetScroll(CBeatStrip& strip, int32_t nPeriod) {
    strip.SetPosition(kStartRow, kStartRow * kRowScale);
    strip.SetPhase(0);
    strip.SetPeriod(nPeriod);
}

// A strip as the window makes it, with no window.
class BeatStrip : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_strip.Create(nullptr)); }

    CBeatStrip m_strip;
};

}  // namespace

using BeatStripInWindow = BeatWndTest;

TEST_F(BeatStrip, StartsEmptyAndFirstBlockOpensAColumnOfTheStartPeriod) {
    constexpr int32_t kWidth = 500;
    for (int32_t nRow = 0; nRow < kStripRows; ++nRow)
        ASSERT_EQ(StripRow(m_strip, nRow), kBlack) << "row " << nRow;

    MarkStrip(m_strip);
    // The block opens a column, which moves the phase by one column width.
    const int64_t nPhaseBefore = m_strip.Phase();
    m_strip.PlotBlock(kBlock, kWidth);

    EXPECT_EQ(m_strip.ReadPos(), 129 * kRowScale);
    // 29696 is 29 rows of 1024 units, the same distance the read position moved. The phase
    // therefore counts width times period.
    EXPECT_EQ(m_strip.Phase() - nPhaseBefore, int64_t{500} * 29696);
    EXPECT_EQ(m_strip.WriteRow(), 101);
    EXPECT_EQ(StripRow(m_strip, 101), kBlock);
    for (int32_t nRow = 102; nRow <= 130; ++nRow)
        EXPECT_EQ(StripRow(m_strip, nRow), kBlack) << "row " << nRow;
    // The clear covers 30 rows, 101 to 130, one more than the 29 whole rows of the period. The
    // marker on either side shows that it stops there.
    EXPECT_EQ(StripRow(m_strip, 100), kMarker);
    EXPECT_EQ(StripRow(m_strip, 131), kMarker);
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
    constexpr int32_t kWidth = 620;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetScroll(m_strip, c.nPeriod);
        MarkStrip(m_strip);
        // The division drops the fraction: a period of 20.5 rows gives 20, so columns must
        // alternate between 20 and 21 rows to keep up.
        const int32_t nRows = c.nPeriod / kRowScale;
        int32_t nColumns = 0;
        int32_t nColumnRows = 0;
        // Long enough to go round the ring more than once.
        for (int i = 0; i < 5000; ++i) {
            const int32_t nEndBefore = m_strip.ReadPos() / kRowScale;
            const int64_t nPhaseBefore = m_strip.Phase();
            m_strip.PlotBlock(kBlock, kWidth);
            const int32_t nEnd = m_strip.ReadPos() / kRowScale;
            // An unmoved read position means that the block fell inside the open column; the phase
            // moves only when a column opens.
            if (nEnd == nEndBefore) {
                ASSERT_EQ(m_strip.Phase(), nPhaseBefore);
                continue;
            }
            // Adding the ring size keeps the length positive across the wrap: from row 2290 to row
            // 110 it is (110 - 2290 + 2200) % 2200 = 20.
            const int32_t nLength = (nEnd - nEndBefore + kRingRows) % kRingRows;
            ASSERT_TRUE(nLength == nRows || nLength == nRows + 1) << "column of " << nLength << " rows";
            ASSERT_EQ(m_strip.Phase() - nPhaseBefore, int64_t{620} * c.nPeriod);
            // The block went to the first row of the new column; the P rows after it are empty.
            ASSERT_EQ(m_strip.WriteRow(), RingRow(nEndBefore + 1));
            for (int32_t k = 2; k <= nRows + 1; ++k)
                ASSERT_EQ(StripRow(m_strip, RingRow(nEndBefore + k)), kBlack) << "row " << RingRow(nEndBefore + k);
            ++nColumns;
            nColumnRows += nLength;
        }
        // The average shows that the fraction is carried from column to column. If it were dropped
        // each time, a period of 20.5 rows would average 20.
        EXPECT_NEAR(static_cast<double>(nColumnRows) / nColumns, static_cast<double>(c.nPeriod) / kRowScale, 0.01);
    }
}

TEST_F(BeatStrip, RowsWrapToRow100AndRows0To99MirrorTheRingsEnd) {
    constexpr int32_t kWidth = 620;
    int32_t nPrevRow = m_strip.WriteRow();
    bool bWrapped = false;
    // 2350 blocks at one row each exceed the 2200 rows of the ring, so the write row must pass
    // 2299 once.
    for (int i = 0; i < kStripRows + 50; ++i) {
        m_strip.SetPeriod(37 * kRowScale + 100);
        m_strip.PlotBlock(RowColour(i % kRingRows + kRingFirstRow), kWidth);
        const int32_t nRow = m_strip.WriteRow();
        if (nPrevRow == kStripRows - 1) {
            ASSERT_EQ(nRow, kRingFirstRow);
            bWrapped = true;
        } else {
            ASSERT_EQ(nRow, nPrevRow + 1);
        }
        nPrevRow = nRow;
        // Columns are cleared ahead, so the mirror must hold across every write and clear.
        for (int32_t m = 0; m < kRingFirstRow; ++m)
            ASSERT_EQ(StripRow(m_strip, m), StripRow(m_strip, m + kRingRows))
                << "mirror row " << m << " after block " << i;
    }
    EXPECT_TRUE(bWrapped);
}

TEST_F(BeatStrip, ClearingAColumnContinuesAtRow100) {
    constexpr int32_t kWidth = 620;
    MarkStrip(m_strip);
    // Ten rows before the ring's end, so that a column of 20 rows has to wrap.
    m_strip.SetPosition(2290, 2290 * kRowScale);
    m_strip.SetPeriod(20 * kRowScale);

    m_strip.PlotBlock(kBlock, kWidth);

    // 21 rows cleared: 2291..2299, then 100..111; the block lands in 2291 and its mirror 91.
    EXPECT_EQ(m_strip.ReadPos(), 110 * kRowScale);
    EXPECT_EQ(StripRow(m_strip, 2291), kBlock);
    EXPECT_EQ(StripRow(m_strip, 91), kBlock);
    for (int32_t nRow = 2292; nRow <= 2299; ++nRow) {
        EXPECT_EQ(StripRow(m_strip, nRow), kBlack) << "row " << nRow;
        EXPECT_EQ(StripRow(m_strip, nRow - kRingRows), kBlack) << "mirror row " << nRow - kRingRows;
    }
    for (int32_t nRow = 100; nRow <= 111; ++nRow)
        EXPECT_EQ(StripRow(m_strip, nRow), kBlack) << "row " << nRow;
    EXPECT_EQ(StripRow(m_strip, 112), kMarker);
    EXPECT_EQ(StripRow(m_strip, 2290), kMarker);
    EXPECT_EQ(StripRow(m_strip, 90), kMarker);
}

TEST_F(BeatStrip, ZeroWidthLeavesColumnsEmptyAndDriftEqualToThePhase) {
    constexpr int32_t kWidth = 0;
    ResetScroll(m_strip, 20 * kRowScale);
    // The extra 7 is less than a pixel, so it must survive in the phase without showing in the
    // drift.
    m_strip.SetPhase(5 * kPixelPhase + 7);
    for (int i = 0; i < 50; ++i)
        m_strip.PlotBlock(kBlock, kWidth);
    EXPECT_EQ(m_strip.Phase(), 5 * kPixelPhase + 7);
    EXPECT_EQ(m_strip.GetDrift(kWidth), 5);
    m_strip.Step();
    EXPECT_EQ(m_strip.GetDrift(kWidth), 4);
}

// The phase jumps by a whole column when one opens, yet the drift must rise by one pixel per
// block. GetDrift therefore has to discount the rows not yet filled, and 300 blocks cross many
// column openings.
TEST_F(BeatStripInWindow, DriftGrowsWithBlocksAndFallsWithScrollSteps) {
    // 2000 pixels: one row is one pixel, so every block adds exactly one pixel of drift.
    CBeatWnd& wnd = *Open(2000, 100, false);
    ResetScroll(wnd.Strip(), 20 * kRowScale);
    wnd.PlotBlock(kBlock);
    const int64_t nStart = wnd.GetDrift();
    for (int i = 1; i <= 300; ++i) {
        wnd.PlotBlock(kBlock);
        ASSERT_EQ(wnd.GetDrift(), nStart + i) << "after block " << i;
    }
    // Bring the drift to +2, then step across zero.
    wnd.Strip().SetPhase(wnd.Strip().Phase() - ((nStart + 300 - 2) * kPixelPhase));
    ASSERT_EQ(wnd.GetDrift(), 2);
    // ScrollStep reports TRUE only once the step has taken the drift below zero; at exactly zero
    // it is still FALSE.
    const BOOL expectedAhead[] = {FALSE, FALSE, TRUE, TRUE};  // drift 1, 0, -1, -2
    for (size_t i = 0; i < std::size(expectedAhead); ++i) {
        EXPECT_EQ(wnd.ScrollStep(), expectedAhead[i]) << "step " << i;
        EXPECT_EQ(wnd.GetDrift(), 1 - static_cast<int64_t>(i));
    }
}
