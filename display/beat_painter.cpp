// The column painter: folds the strip into columns of one beat period across the drawing area,
// and the change between two pictures that a scroll step repaints.
//
// How a column is drawn, and which strip row each pixel of it shows. For a drawing
// area of W × H pixels at (left, top), P = m_nPeriod / 1024 rows, and a column whose first row
// position is rp (rows × 1024) and which spans the pixels x2 to x (right edge excluded):
//
//   s     = rp / 1024             the column's first strip row; it shows rows s to s + P, P + 1
//                                 rows, so the end row of each column shows again as the first
//                                 row of the column to its right
//   shift = ((rp mod 1024) · H) / m_nPeriod
//                                 how far the column is lifted: the fraction of a row by which
//                                 its start lies past a row boundary; at most H / P
//   hc    = H + H / P             the height the P + 1 rows are stretched to
//   yc    = top − shift           where the column's first row would begin
//
//   Destination row j of the column (0 ≤ j < hc, at y = yc + j) shows source row
//       s + ⌊j · (P + 1) / hc⌋,
//   so source row s + i fills the solid run from yc + ⌈i · hc / (P + 1)⌉ to
//   yc + ⌈(i + 1) · hc / (P + 1)⌉ (excluded), across the column's whole width. Each run is
//   clipped to the drawing area: the top shift pixels of the first row would lie above it, behind
//   the control bar (or above the window before the bar exists), and are not drawn; the rest of
//   the last row below it is not drawn either (hc − shift ≥ H, so the column covers the whole
//   height). Horizontally the column is clipped to 0 ≤ x < W: the leftmost column usually starts
//   left of the drawing area, and after a resize the newest may end right of it. A column with
//   x2 = x is not drawn at all. Strip rows below 100 are the mirror rows, which hold the ring's
//   last 100 rows, so a column that starts below row 100 reads on across the wrap without a seam.
//
// A paint writes this picture into every rect of its region, row by row (CDC::FillRows), whoever
// asked for it: a scroll step for what changed, or the platform. At a device pixel ratio above 1
// the runs are laid out in the window's logical pixels, and each logical pixel becomes a whole
// block of device pixels: the picture stays sharp, with its edges where the logical geometry puts
// them.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "display/beat_wnd.h"

namespace {

// Where the rows of a column begin, from its first row down: row i (0 ≤ i ≤ P + 1) at
// yc + ⌈i · hc / (P + 1)⌉. Stepped without a division: with hc = q · (P + 1) + r,
// ⌈i · hc / (P + 1)⌉ = i · q + ⌊(i · r + P) / (P + 1)⌋, and i · r + P is carried as quotient and
// remainder.
class RowBoundary {
public:
    RowBoundary(int32_t nColumnTop, int32_t nColumnHeight, int32_t nRows)
        : m_y(nColumnTop), m_nStep(nColumnHeight / (nRows + 1)), m_nRemStep(nColumnHeight % (nRows + 1)),
          m_nDivisor(nRows + 1), m_nRem(nRows) {}

    // The pixel rows of the current row, clipped to [nTop, nBottom) (empty when y0 ≥ y1), and
    // on to the next row.
    void Next(int32_t nTop, int32_t nBottom, int32_t& y0, int32_t& y1) {
        y0 = std::max(m_y, nTop);
        m_y += m_nStep;
        m_nRem += m_nRemStep;
        if (m_nRem >= m_nDivisor) {
            m_nRem -= m_nDivisor;
            ++m_y;
        }
        y1 = std::min(m_y, nBottom);
    }

private:
    int32_t m_y;
    int32_t m_nStep;     // q
    int32_t m_nRemStep;  // r
    int32_t m_nDivisor;  // P + 1
    int32_t m_nRem;      // (i · r + P) mod (P + 1)
};

// The ring row a strip row belongs to, 0 to 2199: rows 100 to 2299 in order, and the mirror
// rows 0 to 99 as the ring's last 100.
size_t RingIndex(int32_t nStripRow) {
    return static_cast<size_t>(nStripRow >= kRingFirstRow ? nStripRow - kRingFirstRow
                                                          : nStripRow + kRingRows - kRingFirstRow);
}

// One stretch of the drawing area's width, from right to left: the black fill right of the
// newest column, or the visible part of one column.
struct Segment {
    bool bColumn = false;
    int64_t nLo = 0;        // first pixel, ≥ 0
    int64_t nHi = 0;        // past the last pixel, ≤ W
    int32_t nReadPos = 0;   // a column's first row position, rows × 1024, as the painter reads it
};

// The columns of one picture from right to left, as the painter steps over them: each
// column's left edge, its first row position, the wrap into the ring; columns narrower than a
// pixel at their position yield nothing, and neither does what lies outside 0 ≤ x < W.
class ColumnWalk {
public:
    ColumnWalk(int32_t nWidth, int32_t nPeriod, int64_t nPhase, int32_t nReadPos)
        : m_nWidth(nWidth), m_nPeriod(nPeriod), m_nColumnPhase(static_cast<int64_t>(nWidth) * nPeriod),
          m_nPhase(nPhase), m_x(nPhase / kPixelPhase), m_nReadPos(nReadPos) {
        // Without a width or a period no column has any, and the walk would never end.
        if (m_nColumnPhase <= 0)
            m_x = std::min<int64_t>(m_x, 0);
    }

    // The black fill, if any: from the newest column's right edge to the right edge.
    bool Fill(Segment& segment) const {
        if (m_x >= m_nWidth)
            return false;
        segment = Segment{false, std::max<int64_t>(m_x, 0), m_nWidth, 0};
        return segment.nLo < segment.nHi;
    }

    // The next column that shows, or false when none is left.
    bool Next(Segment& segment) {
        while (m_x > 0) {
            m_nPhase -= m_nColumnPhase;
            const int64_t x2 = m_nPhase / kPixelPhase;
            m_nReadPos -= m_nPeriod;
            const int64_t x = m_x;
            const int32_t nReadPos = m_nReadPos;
            // Below the ring's first row the mirror rows have served; go on from the ring's end.
            if (m_nReadPos / kRowScale < kRingFirstRow)
                m_nReadPos += kRingRows * kRowScale;
            m_x = x2;
            if (x2 == x)
                continue;
            segment = Segment{true, std::max<int64_t>(x2, 0), std::min<int64_t>(x, m_nWidth), nReadPos};
            if (segment.nLo < segment.nHi)
                return true;
        }
        return false;
    }

private:
    int64_t m_nWidth;
    int32_t m_nPeriod;
    int64_t m_nColumnPhase;
    int64_t m_nPhase;
    int64_t m_x;
    int32_t m_nReadPos;
};

// The vertical layout of the columns of one picture: the numbers of the mapping above that are
// the same for every column.
struct ColumnLayout {
    int32_t nTop;
    int32_t nBottom;
    int32_t nRows;          // P
    int32_t nColumnHeight;  // hc
    int32_t nHeight;        // H
    int32_t nPeriod;

    ColumnLayout(int32_t nTopIn, int32_t nHeightIn, int32_t nPeriodIn)
        : nTop(nTopIn), nBottom(nTopIn + nHeightIn), nRows(nPeriodIn / kRowScale),
          nColumnHeight(nRows > 0 ? nHeightIn + nHeightIn / nRows : 0), nHeight(nHeightIn), nPeriod(nPeriodIn) {}

    bool Drawable() const { return nRows > 0 && nHeight > 0; }
    int32_t ColumnTop(int32_t nReadPos) const {
        return nTop - static_cast<int32_t>((static_cast<int64_t>(nReadPos % kRowScale) * nHeight) / nPeriod);
    }
    RowBoundary FirstRow(int32_t nReadPos) const { return RowBoundary(ColumnTop(nReadPos), nColumnHeight, nRows); }
};

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr DWORD kBlackBits = 0;
// A run whose row has been written since it was painted: it matches no pixel's bits.
constexpr DWORD kUnknownBits = 0xFFFFFFFFu;

}  // namespace

void CBeatWnd::CorrectPhase() {
    const int32_t nWidth = DrawWidth();
    const int64_t nColumnWidth = static_cast<int64_t>(nWidth) * m_nPeriod / kPixelPhase;  // pixels
    // Keep the picture within one column width of the audio. After the reset the drift is at
    // most a column width above zero and the rows of the open column below it, so each loop
    // runs a bounded number of pixel steps.
    if (GetDrift() > 3 * nColumnWidth || GetDrift() < -3 * nColumnWidth)
        m_nPhase = static_cast<int64_t>(nWidth) * kPixelPhase;
    while (GetDrift() > nColumnWidth)
        m_nPhase -= kPixelPhase;
    while (GetDrift() < -nColumnWidth)
        m_nPhase += kPixelPhase;
}

CBeatWnd::Frame CBeatWnd::CurrentFrame() {
    CRect rect;
    GetDrawRect(rect);
    return Frame{true, rect.left, rect.top, rect.Width(), rect.Height(), m_nPeriod, m_nPhase, m_nReadPos};
}

void CBeatWnd::OnPaint() {
    CPaintDC dc(this);
    CorrectPhase();
    const Frame frame = CurrentFrame();
    const CRect area(frame.nLeft, frame.nTop, frame.nLeft + frame.nWidth, frame.nTop + frame.nHeight);
    ReadStrip();
    PaintRects(dc, frame, area, dc.GetPaintRects());
    // The screen still shows m_shown outside what is invalid only if this paint drew the same
    // picture; a paint of another one (after a resize, new rows, a new period) leaves parts of
    // each, and the next step repaints in full.
    if (!frame.SameAs(m_shown) || m_changedRows.any())
        m_shown.bValid = false;
    m_bHiddenInvalid = false;
}

// Writes the picture of frame, from the strip as m_strip holds it, into the given rects of the
// window, clipped to the drawing area: only the columns each rect overlaps, and of those only the
// runs it overlaps. A rect is written pixel row by pixel row from the top, each row whole: one
// row of colours is kept, and where a column's run ends its stretch of that row takes the next
// run's colour. The rows between two such ends are the same and go out as one FillRows.
void CBeatWnd::PaintRects(CPaintDC& dc, const Frame& frame, const CRect& area, const std::vector<CRect>& rects) {
    if (frame.nWidth <= 0 || frame.nHeight <= 0)
        return;
    const ColumnLayout layout(frame.nTop, frame.nHeight, frame.nPeriod);
    ColumnWalk walk(frame.nWidth, frame.nPeriod, frame.nPhase, frame.nReadPos);
    if (!layout.Drawable()) {
        // Without rows to a column only the black fill is drawn; the rest stays as it was.
        Segment fill;
        if (walk.Fill(fill)) {
            for (const CRect& target : rects) {
                const CRect rect(std::max(target.left, frame.nLeft + static_cast<LONG>(fill.nLo)),
                                 std::max(target.top, area.top), std::min(target.right, area.right),
                                 std::min(target.bottom, area.bottom));
                if (rect.Width() > 0 && rect.Height() > 0)
                    dc.FillSolidRect(rect.left, rect.top, rect.Width(), rect.Height(), kBlack);
            }
        }
        return;
    }
    // The columns that show, right to left: their stretches fall from W towards 0. Together with
    // the black fill they tile the width.
    std::vector<Segment> columns;
    Segment segment;
    while (walk.Next(segment))
        columns.push_back(segment);
    struct ColumnCursor {
        RowBoundary row;
        const DWORD* pRows;  // the column's first strip row
        int32_t nRow;        // the row whose run the cursor is in, from −1 before the first
        size_t nOffset;      // the column's stretch in the rect's row of colours
        size_t nCount;
        size_t nNext;        // the next cursor whose run ends on the same pixel row
    };
    constexpr size_t kNone = SIZE_MAX;
    std::vector<ColumnCursor> cursors;
    std::vector<DWORD> line;
    std::vector<size_t> ends;  // per pixel row of the rect: the first cursor whose run ends there
    for (const CRect& target : rects) {
        const CRect rect(std::max(target.left, area.left), std::max(target.top, area.top),
                         std::min(target.right, area.right), std::min(target.bottom, area.bottom));
        if (rect.Width() <= 0 || rect.Height() <= 0)
            continue;
        const int64_t xLo = rect.left - frame.nLeft;
        const int64_t xHi = rect.right - frame.nLeft;
        line.assign(static_cast<size_t>(rect.Width()), kBlackBits);
        ends.assign(static_cast<size_t>(rect.Height()), kNone);
        cursors.clear();
        // Moves a cursor to the run that holds pixel row y, writes its colour into the row of
        // colours, and files the cursor under the pixel row where that run ends.
        auto enter = [&](size_t nCursor, LONG y) {
            ColumnCursor& cursor = cursors[nCursor];
            int32_t y0 = 0;
            int32_t y1 = 0;
            do {
                ++cursor.nRow;
                cursor.row.Next(rect.top, rect.bottom, y0, y1);
            } while (y1 <= y && cursor.nRow < layout.nRows);
            std::fill_n(line.begin() + static_cast<std::ptrdiff_t>(cursor.nOffset), cursor.nCount,
                        cursor.pRows[cursor.nRow]);
            if (y1 > y && y1 < rect.bottom) {
                cursor.nNext = ends[static_cast<size_t>(y1 - rect.top)];
                ends[static_cast<size_t>(y1 - rect.top)] = nCursor;
            }
        };
        for (auto column = std::partition_point(columns.begin(), columns.end(),
                                                [&](const Segment& c) { return c.nLo >= xHi; });
             column != columns.end() && column->nHi > xLo; ++column) {
            const int64_t x0 = std::max(column->nLo, xLo);
            cursors.push_back({layout.FirstRow(column->nReadPos), &m_strip[static_cast<size_t>(column->nReadPos / kRowScale)],
                               -1, static_cast<size_t>(x0 - xLo), static_cast<size_t>(std::min(column->nHi, xHi) - x0),
                               kNone});
            enter(cursors.size() - 1, rect.top);
        }
        for (LONG y = rect.top;;) {
            LONG yNext = y + 1;
            while (yNext < rect.bottom && ends[static_cast<size_t>(yNext - rect.top)] == kNone)
                ++yNext;
            dc.FillRows(rect.left, y, rect.Width(), yNext - y, line.data());
            if (yNext == rect.bottom)
                break;
            for (size_t nCursor = std::exchange(ends[static_cast<size_t>(yNext - rect.top)], kNone); nCursor != kNone;) {
                const size_t nNext = cursors[nCursor].nNext;
                enter(nCursor, yNext);
                nCursor = nNext;
            }
            y = yNext;
        }
    }
}

void CBeatWnd::ReadStrip() { m_bitmap.GetBitmapBits(sizeof m_strip, m_strip.data()); }

// What differs between the picture on the screen (m_shown) and the one now, over the same
// drawing area; the period, the phase and the rows may all have moved. Both pictures are cut into
// stretches of pixel columns in which each shows one column (or the black fill), and each
// stretch into runs of pixel rows in which each shows one strip row. A run needs writing unless
// the row the screen shows there still holds its colour (it was not written since) and that colour
// is the one the new picture puts there. After a step that is the pixel column at each seam and
// at the fill's edge, the newest rows and those cleared for a new column; after a small change of
// the period, the rows around each run boundary that the column's new shift moves.
//
// What a step invalidates, and its paint writes whole, is for each stretch the rows from its
// first change to its last, one rect for stretches that touch. A paint must write all it is asked
// to: the platform may keep more than one buffer for the window and hand the paint one that holds
// an older picture inside the region painted; only outside it does the platform bring the buffer
// up to date. The region stays a rect or two per seam: the display server copies, and a Wayland
// compositor is told of, each rect on its own, and thousands of them per step are slower than a
// full repaint (on Wayland they filled the connection and ended it). Returns false, leaving the
// damage incomplete, where painting the whole area is as cheap.
bool CBeatWnd::FindChanges(const Frame& now) {
    const Frame& shown = m_shown;
    const ColumnLayout layoutShown(shown.nTop, shown.nHeight, shown.nPeriod);
    const ColumnLayout layoutNow(now.nTop, now.nHeight, now.nPeriod);
    m_damage.clear();
    // Without rows to a column the painter leaves the columns as they were: nothing to compare.
    if (!layoutShown.Drawable() || !layoutNow.Drawable() || now.nWidth <= 0)
        return false;
    ReadStrip();
    // Beyond a quarter of the area, a repaint of the damage costs more than a full one, which
    // writes whole pixel rows. Measured with noise (% of a core, metrovo), half against a
    // quarter: 3.5–4.0 against 3.1–3.2 at 1920 × 1080, 11–14 against 11–13 at 3840 × 2160.
    const int64_t nBudget = static_cast<int64_t>(now.nWidth) * now.nHeight / 4;
    int64_t nArea = 0;
    ColumnWalk walkShown(shown.nWidth, shown.nPeriod, shown.nPhase, shown.nReadPos);
    ColumnWalk walkNow(now.nWidth, now.nPeriod, now.nPhase, now.nReadPos);
    Segment a;
    Segment b;
    bool bA = walkShown.Fill(a) || walkShown.Next(a);
    bool bB = walkNow.Fill(b) || walkNow.Next(b);
    // The pixels the screen holds in a run, kUnknownBits where its row has been written since.
    auto shownColour = [&](int32_t nRow) {
        return nRow < 0 ? kBlackBits : m_changedRows.test(RingIndex(nRow)) ? kUnknownBits : m_strip[static_cast<size_t>(nRow)];
    };
    auto nowColour = [&](int32_t nRow) { return nRow < 0 ? kBlackBits : m_strip[static_cast<size_t>(nRow)]; };
    // The runs of one stretch of a picture, top to bottom, each with the colour colourOf gives
    // its strip row (−1: the black fill); together they cover the drawing area's height.
    auto Runs = [](const ColumnLayout& layout, const Segment& segment, auto colourOf, std::vector<Run>& runs) {
        runs.clear();
        if (!segment.bColumn) {
            runs.push_back({layout.nBottom, colourOf(-1)});
            return;
        }
        const int32_t nFirstRow = segment.nReadPos / kRowScale;
        RowBoundary row = layout.FirstRow(segment.nReadPos);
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
        const int32_t nDelta = sa.nReadPos - sb.nReadPos;
        if (shown.nPeriod != now.nPeriod || (nDelta != 0 && nDelta != kRingRows * kRowScale && nDelta != -kRingRows * kRowScale))
            return false;
        const int32_t nFirstRow = sb.nReadPos / kRowScale;
        for (int32_t i = 0; i <= layoutNow.nRows; ++i) {
            if (m_changedRows.test(RingIndex(nFirstRow + i)))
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
                Runs(layoutShown, a, shownColour, m_runsShown);
            if (!bRunsB)
                Runs(layoutNow, b, nowColour, m_runsNow);
            bRunsA = bRunsB = true;
            const LONG nLeft = now.nLeft + static_cast<LONG>(nLo);
            const LONG nRight = now.nLeft + static_cast<LONG>(x);
            // Both run lists tile the drawing area's height from its top.
            int32_t yFirst = INT32_MAX;
            int32_t yLast = INT32_MIN;
            auto runA = m_runsShown.begin();
            auto runB = m_runsNow.begin();
            int32_t y = now.nTop;
            while (runA != m_runsShown.end() && runB != m_runsNow.end()) {
                const int32_t yEnd = std::min(runA->y1, runB->y1);
                if (runA->colour != runB->colour) {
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
                // Stretches come right to left: one that touches the last rect widens it.
                if (!m_damage.empty() && m_damage.back().left == nRight) {
                    RECT& last = m_damage.back();
                    nArea -= static_cast<int64_t>(last.right - last.left) * (last.bottom - last.top);
                    last = RECT{nLeft, std::min<LONG>(last.top, yFirst), last.right, std::max<LONG>(last.bottom, yLast)};
                } else {
                    m_damage.push_back(RECT{nLeft, yFirst, nRight, yLast});
                }
                const RECT& last = m_damage.back();
                nArea += static_cast<int64_t>(last.right - last.left) * (last.bottom - last.top);
                if (nArea > nBudget)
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
    return true;
}
