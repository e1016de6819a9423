// What changed between two pictures of one drawing area: the rects a scroll step repaints.
#include "display/picture_changes.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr DWORD kBlackBits = 0;
// A run whose row has been written since it was painted: it matches no pixel's bits.
constexpr DWORD kUnknownBits = 0xFFFFFFFFu;

}  // namespace

// What differs between the picture shown and the one now, over the same drawing area; the period,
// the phase and the rows may all have moved. Both pictures are cut into stretches of pixel columns
// in which each shows one column (or the black fill), and each stretch into runs of pixel rows in
// which each shows one strip row. A run needs writing unless the row the screen shows there still
// holds its colour (it was not written since) and that colour is the one the new picture puts
// there. After a step that is the pixel column at each seam and at the fill's edge, the newest rows
// and those cleared for a new column; after a small change of the period, the rows around each run
// boundary that the column's new shift moves.
//
// The rects are, for each stretch, the rows from its first change to its last, one rect for
// stretches of one kind that touch; the rects of tall changes share their rows (see below). They
// are what a step repaints, and a paint may have to write all of them: the platform may keep more
// than one buffer for the window and hand the paint one that holds an older picture inside the
// region painted; only outside it does the platform bring the buffer up to date. Where it keeps
// one buffer, a step's paint writes only the damage: the runs that differ, each stretch's runs
// that follow one another as one rect. The rects stay a rect or two per seam: the invalid region
// costs the paint and the screen's update per rect (CWnd::InvalidateRects), and thousands of them
// per step cost more than a full repaint. Returns false, leaving both incomplete, where painting
// the whole area is as cheap.
bool ChangedRects(const Picture& shown, const Picture& now, const DWORD* pStrip, const RowSet& changedRows,
                  StepWrites writes, ChangeScratch& scratch, std::vector<RECT>& rects, std::vector<RECT>& damage) {
    const ColumnLayout layoutShown(shown);
    const ColumnLayout layoutNow(now);
    rects.clear();
    damage.clear();
    // Without rows to a column the painter leaves the columns as they were: nothing to compare.
    if (!layoutShown.Drawable() || !layoutNow.Drawable() || now.nWidth <= 0)
        return false;
    // Beyond a quarter of the area, writing what a step's paint writes costs more than a full
    // repaint, which writes whole pixel rows (bench/README.md, "a step's budget"). Where the paint
    // writes only the damage, the damage is what counts: while the period moves, nearly every
    // stretch changes at rows all down its height, and its rect spans them, but few of its pixels
    // differ.
    const int64_t nBudget = static_cast<int64_t>(now.nWidth) * now.nHeight / 4;
    int64_t nDamageArea = 0;
    // An invalid region is kept in bands of rows cut at every rect's top and bottom
    // (CWnd::InvalidateRects): a hundred seams, each from its own first change to its own last,
    // would make a region of thousands of rects. So the rects of tall changes, over at least half
    // the height (the seams of a step), all span the rows from the first change to the last of any
    // of them. Where the paint writes whole rects, shorter ones (the newest rows) keep their own
    // rows. Where it writes only the damage they take the band's too, which costs only the screen's
    // update of the rows added, and the region is one band: a third of the rects (bench/README.md,
    // "one band").
    int64_t nShortArea = 0;
    int64_t nTallWidth = 0;
    int32_t yTallTop = INT32_MAX;
    int32_t yTallBottom = INT32_MIN;
    ColumnWalk walkShown(shown);
    ColumnWalk walkNow(now);
    Segment a;
    Segment b;
    bool bA = walkShown.Fill(a) || walkShown.Next(a);
    bool bB = walkNow.Fill(b) || walkNow.Next(b);
    // The pixels the screen holds in a run, kUnknownBits where its row has been written since.
    auto shownColour = [&](int32_t nRow) {
        return nRow < 0 ? kBlackBits : changedRows.test(StripRing::Index(nRow)) ? kUnknownBits : pStrip[nRow];
    };
    auto nowColour = [&](int32_t nRow) { return nRow < 0 ? kBlackBits : pStrip[nRow]; };
    // The runs of one stretch of a picture, top to bottom, each with the colour colourOf gives
    // its strip row (−1: the black fill); together they cover the drawing area's height.
    auto Runs = [](const ColumnLayout& layout, const Segment& segment, auto colourOf,
                   std::vector<ChangeScratch::Run>& runs) {
        runs.clear();
        if (!segment.bColumn) {
            runs.push_back({layout.nBottom, colourOf(-1)});
            return;
        }
        const int32_t nFirstRow = segment.nFirstPos / kRowScale;
        RowBoundary row = layout.FirstRow(segment.nFirstPos);
        for (int32_t i = 0; i <= layout.nRows; ++i) {
            int32_t y0 = 0;
            int32_t y1 = 0;
            row.Next(layout.nTop, layout.nBottom, y0, y1);
            if (y0 < y1)
                runs.push_back({y1, colourOf(nFirstRow + i)});
        }
    };
    // Whether a stretch of each picture shows the same pixels, without looking at its runs: the
    // same column, laid out alike, none of its rows written since.
    auto Unchanged = [&](const Segment& sa, const Segment& sb) {
        if (!sa.bColumn || !sb.bColumn)
            return !sa.bColumn && !sb.bColumn;
        // A column's rows are the same ring rows whether it reaches them through the mirror or not.
        if (shown.nPeriod != now.nPeriod || !StripRing::SameRows(sa.nFirstPos, sb.nFirstPos))
            return false;
        const int32_t nFirstRow = sb.nFirstPos / kRowScale;
        for (int32_t i = 0; i <= layoutNow.nRows; ++i) {
            if (changedRows.test(StripRing::Index(nFirstRow + i)))
                return false;
        }
        return true;
    };
    // Each stretch's runs are made when first compared, and kept while the stretch lasts.
    bool bRunsA = false;
    bool bRunsB = false;
    int64_t x = now.nWidth;
    while (x > 0) {
        // Both walks tile the width down to 0.
        if (!bA || !bB)
            return false;
        const int64_t nLo = std::max(a.nLo, b.nLo);
        if (!Unchanged(a, b)) {
            if (!bRunsA)
                Runs(layoutShown, a, shownColour, scratch.runsShown);
            if (!bRunsB)
                Runs(layoutNow, b, nowColour, scratch.runsNow);
            bRunsA = bRunsB = true;
            const LONG nLeft = now.nLeft + static_cast<LONG>(nLo);
            const LONG nRight = now.nLeft + static_cast<LONG>(x);
            // Both run lists tile the drawing area's height from its top.
            int32_t yFirst = INT32_MAX;
            int32_t yLast = INT32_MIN;
            auto runA = scratch.runsShown.begin();
            auto runB = scratch.runsNow.begin();
            int32_t y = now.nTop;
            while (runA != scratch.runsShown.end() && runB != scratch.runsNow.end()) {
                const int32_t yEnd = std::min(runA->y1, runB->y1);
                if (runA->colour != runB->colour) {
                    // Runs that differ one below the other make one damage rect.
                    if (yLast == y && !damage.empty() && damage.back().left == nLeft && damage.back().bottom == y)
                        damage.back().bottom = yEnd;
                    else
                        damage.push_back(RECT{nLeft, y, nRight, yEnd});
                    nDamageArea += (nRight - nLeft) * static_cast<int64_t>(yEnd - y);
                    yFirst = std::min(yFirst, y);
                    yLast = yEnd;
                }
                y = yEnd;
                if (runA->y1 == yEnd)
                    ++runA;
                if (runB->y1 == yEnd)
                    ++runB;
            }
            if (yFirst < yLast) {
                // Stretches come right to left: one that touches the last rect, and is of its
                // kind, widens it. A tall rect's rows are the band's, set at the end; where the
                // paint writes only the damage, every rect is.
                const bool bTall = writes == StepWrites::Damage || 2 * (yLast - yFirst) >= now.nHeight;
                RECT* pLast = rects.empty() || rects.back().left != nRight ? nullptr : &rects.back();
                if (pLast != nullptr && bTall != (pLast->top == pLast->bottom))
                    pLast = nullptr;
                if (bTall) {
                    yTallTop = std::min(yTallTop, yFirst);
                    yTallBottom = std::max(yTallBottom, yLast);
                    nTallWidth += nRight - nLeft;
                    if (pLast != nullptr)
                        pLast->left = nLeft;
                    else
                        rects.push_back(RECT{nLeft, 0, nRight, 0});
                } else {
                    if (pLast != nullptr) {
                        nShortArea -= static_cast<int64_t>(pLast->right - pLast->left) * (pLast->bottom - pLast->top);
                        *pLast = RECT{nLeft, std::min<LONG>(pLast->top, yFirst), pLast->right,
                                      std::max<LONG>(pLast->bottom, yLast)};
                    } else {
                        rects.push_back(RECT{nLeft, yFirst, nRight, yLast});
                    }
                    const RECT& last = rects.back();
                    nShortArea += static_cast<int64_t>(last.right - last.left) * (last.bottom - last.top);
                }
                const int64_t nTallArea = nTallWidth > 0 ? nTallWidth * (yTallBottom - yTallTop) : 0;
                if ((writes == StepWrites::Damage ? nDamageArea : nShortArea + nTallArea) > nBudget)
                    return false;
            }
        }
        x = nLo;
        if (a.nLo >= x) {
            bA = walkShown.Next(a);
            bRunsA = false;
        }
        if (b.nLo >= x) {
            bB = walkNow.Next(b);
            bRunsB = false;
        }
    }
    for (RECT& rect : rects) {
        if (rect.top == rect.bottom) {
            rect.top = yTallTop;
            rect.bottom = yTallBottom;
        }
    }
    return true;
}
