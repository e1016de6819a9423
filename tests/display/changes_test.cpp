// What changed between two pictures, against a picture drawn pixel by pixel from the mapping.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <vector>

#include "display/beat_strip.h"
#include "display/picture_changes.h"

namespace {

constexpr int32_t kBlackRow = -1;

// For each pixel column of a picture's drawing area, what the painter draws there: a column's
// first row position, or the black fill (bFill), or nothing at all (bDrawn false). Stepped as
// the painter's algorithm reads, column by column from the newest.
struct PixelColumn {
    bool bDrawn = false;
    bool bFill = false;
    int32_t nFirstPos = 0;
};

std::vector<PixelColumn> ColumnsOf(const Picture& p) {
    std::vector<PixelColumn> columns(static_cast<size_t>(p.nWidth));
    int64_t phase = p.nPhase;
    int64_t x = phase / kPixelPhase;
    int32_t pos = p.nEndPos;
    for (int64_t px = std::max<int64_t>(x, 0); px < p.nWidth; ++px)
        columns[static_cast<size_t>(px)] = {true, true, 0};
    while (x > 0) {
        phase -= static_cast<int64_t>(p.nWidth) * p.nPeriod;
        const int64_t x2 = phase / kPixelPhase;
        pos -= p.nPeriod;
        for (int64_t px = std::max<int64_t>(x2, 0); px < std::min<int64_t>(x, p.nWidth); ++px)
            columns[static_cast<size_t>(px)] = {true, false, pos};
        if (pos / kRowScale < kRingFirstRow)
            pos += kRingRows * kRowScale;
        x = x2;
    }
    return columns;
}

// The strip row pixel row y of a column shows: s + ⌊j · (P + 1) / hc⌋ with j = y + shift.
int32_t RowAt(const Picture& p, const PixelColumn& column, int32_t y) {
    if (column.bFill)
        return kBlackRow;
    const int32_t nRows = p.nPeriod / kRowScale;
    const int32_t hc = p.nHeight + p.nHeight / nRows;
    const auto shift = static_cast<int32_t>(static_cast<int64_t>(column.nFirstPos % kRowScale) * p.nHeight / p.nPeriod);
    return column.nFirstPos / kRowScale + static_cast<int32_t>(static_cast<int64_t>(y + shift) * (nRows + 1) / hc);
}

using Strip = std::array<DWORD, kStripRows>;

// The strip and scroll state, and the rows as they stand.
struct Model {
    Model() { strip.Create(nullptr); }

    void Plot(DWORD colour, int32_t nWidth) { strip.PlotBlock(colour, nWidth); }
    void Move(int64_t nPixels) { strip.SetPhase(strip.Phase() + nPixels * kPixelPhase); }
    Picture PictureAt(int32_t nLeft, int32_t nTop, int32_t nWidth, int32_t nHeight) {
        strip.CorrectPhase(nWidth);
        strip.ReadRows(rows);
        return strip.PictureIn(RECT{nLeft, nTop, nLeft + nWidth, nTop + nHeight});
    }

    CBeatStrip strip;
    Strip rows{};  // as PictureAt last read them
};

bool SameRects(const std::vector<RECT>& a, const std::vector<RECT>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const RECT& l, const RECT& r) {
        return l.left == r.left && l.top == r.top && l.right == r.right && l.bottom == r.bottom;
    });
}

// That rects and damage, found between shown and now (drawn from before and from model's strip),
// hold every pixel that differs, and lie in the drawing area, the damage inside the rects.
void CheckCover(const Picture& shown, const Picture& now, const Strip& before, const Model& model,
                const std::vector<RECT>& rects, const std::vector<RECT>& damage) {
    const int32_t nLeft = now.nLeft;
    const int32_t nTop = now.nTop;
    const int32_t nWidth = now.nWidth;
    const int32_t nHeight = now.nHeight;
    for (const RECT& r : rects) {
        ASSERT_TRUE(r.left >= nLeft && r.top >= nTop && r.right <= nLeft + nWidth && r.bottom <= nTop + nHeight &&
                    r.left < r.right && r.top < r.bottom)
            << "rect " << r.left << "," << r.top << " to " << r.right << "," << r.bottom;
    }
    // The damage is painted only where the rects are invalidated.
    for (const RECT& d : damage) {
        ASSERT_TRUE(std::any_of(rects.begin(), rects.end(),
                                [&](const RECT& r) {
                                    return d.left >= r.left && d.right <= r.right && d.top >= r.top &&
                                           d.bottom <= r.bottom;
                                }))
            << "damage " << d.left << "," << d.top << " to " << d.right << "," << d.bottom << " outside the rects";
    }
    const std::vector<PixelColumn> columnsShown = ColumnsOf(shown);
    const std::vector<PixelColumn> columnsNow = ColumnsOf(now);
    for (int32_t x = 0; x < nWidth; ++x) {
        const PixelColumn& a = columnsShown[static_cast<size_t>(x)];
        const PixelColumn& b = columnsNow[static_cast<size_t>(x)];
        ASSERT_TRUE(a.bDrawn && b.bDrawn) << "pixel column " << x << " is drawn by neither walk";
        for (int32_t y = 0; y < nHeight; ++y) {
            const int32_t nRowShown = RowAt(shown, a, y);
            const int32_t nRowNow = RowAt(now, b, y);
            const bool bUnknown = nRowShown >= 0 && model.strip.WrittenRows().test(StripRing::Index(nRowShown));
            const DWORD was = nRowShown < 0 ? 0 : before[static_cast<size_t>(nRowShown)];
            const DWORD is = nRowNow < 0 ? 0 : model.rows[static_cast<size_t>(nRowNow)];
            if (!bUnknown && was == is)
                continue;
            const LONG cx = nLeft + x;
            const LONG cy = nTop + y;
            const auto holds = [&](const RECT& r) {
                return cx >= r.left && cx < r.right && cy >= r.top && cy < r.bottom;
            };
            ASSERT_TRUE(std::any_of(damage.begin(), damage.end(), holds))
                << "pixel (" << x << ", " << y << ") changed from row " << nRowShown << " to row " << nRowNow
                << " and no damage rect holds it";
        }
    }
}

}  // namespace

// Random drawing areas, periods, phases and rows written between two pictures: wherever the new
// picture differs from the one shown, or shows a row written since, a rect must cover the pixel;
// every rect lies in the drawing area.
TEST(PictureChanges, CoverEveryPixelThatDiffers) {
    std::mt19937 rng(19);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Few colours, so that a row written often keeps the colour it had.
    const DWORD palette[] = {0x000000, 0x102030, 0xC04080, 0xFFFFFF, 0x00FF00};
    auto colour = [&] { return palette[uniform(0, 4)]; };
    ChangeScratch scratch;
    std::vector<RECT> rects;
    std::vector<RECT> damage;
    int nCases = 0;
    int nPartial = 0;
    for (int nCase = 0; nCase < 3000 && !HasFailure(); ++nCase) {
        const int32_t nWidth = uniform(1, 90);
        const int32_t nHeight = uniform(1, 60);
        const int32_t nLeft = 0;
        const int32_t nTop = uniform(0, 30);
        Model model;
        model.strip.SetPeriod(uniform(8 * kRowScale, kLongestPeriod));
        for (int i = uniform(1, 2600); i > 0; --i)
            model.Plot(colour(), nWidth);
        model.Move(uniform(-3 * nWidth, 3 * nWidth));
        const Picture shown = model.PictureAt(nLeft, nTop, nWidth, nHeight);
        const Strip before = model.rows;
        model.strip.ForgetWrittenRows();

        std::ostringstream what;
        switch (uniform(0, 5)) {
        case 0:  // a step
            model.strip.Step();
            what << "step";
            break;
        case 1:  // a few blocks and a step, as the idle loop makes them
            for (int i = uniform(1, 4); i > 0; --i)
                model.Plot(colour(), nWidth);
            model.strip.Step();
            what << "blocks+step";
            break;
        case 2:  // the period nudged by a hair
            model.strip.SetPeriod(std::clamp(model.strip.Period() + uniform(-8, 8), 8 * kRowScale, kLongestPeriod));
            model.Plot(colour(), nWidth);
            model.strip.Step();
            what << "nudge";
            break;
        case 3:  // a new period
            model.strip.SetPeriod(uniform(8 * kRowScale, kLongestPeriod));
            model.strip.Step();
            what << "period";
            break;
        case 4:  // a column or more of blocks
            for (int i = uniform(10, 150); i > 0; --i)
                model.Plot(colour(), nWidth);
            what << "column";
            break;
        default:  // the phase moved by a few pixels
            model.Move(uniform(-20, 20));
            what << "phase";
            break;
        }
        const Picture now = model.PictureAt(nLeft, nTop, nWidth, nHeight);
        what << ", " << nWidth << " x " << nHeight << ", period " << shown.nPeriod << " -> " << now.nPeriod;
        SCOPED_TRACE(what.str());
        ++nCases;
        // Each way of counting the cost, as a platform that keeps its pixels or not would make
        // the step: counting only the damage gives up less often, and finds the same damage.
        std::vector<RECT> damageByRects;
        bool bByRects = false;
        for (const StepWrites writes : {StepWrites::Rects, StepWrites::Damage}) {
            const bool bPart = ChangedRects(shown, now, model.rows.data(), model.strip.WrittenRows(), writes, scratch,
                                            rects, damage);
            if (writes == StepWrites::Rects) {
                bByRects = bPart;
                damageByRects = damage;
            } else {
                ASSERT_TRUE(bPart || !bByRects) << "the damage's budget gave up where the rects' did not";
                ASSERT_TRUE(!bByRects || SameRects(damage, damageByRects)) << "the two budgets found different damage";
                // One band of rows, so that the toolkit's region holds no more rects than these.
                ASSERT_TRUE(std::all_of(rects.begin(), rects.end(), [&](const RECT& r) {
                    return r.top == rects.front().top && r.bottom == rects.front().bottom;
                })) << "rects of several heights where only the damage is written";
                if (bPart)
                    ++nPartial;
            }
            if (!bPart)
                continue;
            CheckCover(shown, now, before, model, rects, damage);
            if (HasFailure())
                return;
        }
    }
    // Most steps change little: the comparison must not give up on them.
    EXPECT_GT(nPartial, nCases / 3) << nPartial << " of " << nCases << " cases found their rects";
}

// Passing rows at once lands where stepping over them would, having passed only rows that end
// above the pixel row asked for.
TEST(RowBoundary, SkipAboveLandsWhereStepsWould) {
    std::mt19937 rng(23);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int nCase = 0; nCase < 20000 && !HasFailure(); ++nCase) {
        const int32_t nRows = uniform(1, 100);
        const int32_t nHeight = uniform(1, 2200);
        const int32_t nColumnHeight = nHeight + nHeight / nRows;
        const int32_t nColumnTop = uniform(-nHeight / nRows, 0);
        RowBoundary skipped(nColumnTop, nColumnHeight, nRows);
        const int32_t nStart = uniform(0, nRows);
        int32_t y0 = 0;
        int32_t y1 = 0;
        for (int32_t i = 0; i < nStart; ++i)
            skipped.Next(INT32_MIN, INT32_MAX, y0, y1);
        RowBoundary stepped = skipped;
        const int32_t y = uniform(nColumnTop - 3, nColumnTop + nColumnHeight + 3);
        const int32_t nMax = nRows + 1 - nStart;
        const int32_t n = skipped.SkipAbove(y, nMax);
        SCOPED_TRACE(::testing::Message() << nRows << " rows over " << nColumnHeight << " from " << nColumnTop << ", "
                                          << nStart << " stepped, skip above " << y);
        ASSERT_TRUE(n >= 0 && n <= nMax) << n;
        // Nor does it leave many such rows to step over, where rows are a pixel or more high.
        int32_t nAbove = 0;
        for (RowBoundary probe = stepped; nAbove < nMax; ++nAbove) {
            probe.Next(INT32_MIN, INT32_MAX, y0, y1);
            if (y1 > y)
                break;
        }
        if (nColumnHeight >= nRows + 1) {
            ASSERT_LE(nAbove - n, 2) << nAbove << " rows end above it, " << n << " skipped";
        }
        for (int32_t i = 0; i < n; ++i) {
            stepped.Next(INT32_MIN, INT32_MAX, y0, y1);
            ASSERT_LT(y1, y) << "row " << nStart + i << " skipped though it reaches the pixel row";
        }
        for (int32_t i = nStart + n; i <= nRows; ++i) {
            int32_t z0 = 0;
            int32_t z1 = 0;
            stepped.Next(INT32_MIN, INT32_MAX, y0, y1);
            skipped.Next(INT32_MIN, INT32_MAX, z0, z1);
            ASSERT_TRUE(y0 == z0 && y1 == z1)
                << "row " << i << ": " << z0 << "-" << z1 << " after the skip, " << y0 << "-" << y1 << " stepped";
        }
    }
}
