// The column painter: folds the strip into columns of one beat period across the drawing area
// (the mapping is in picture.h).
//
// A paint writes this picture into every rect of its region, whoever asked for it: a scroll step
// for what changed, or the platform. Only a step's own paint, on a platform that keeps the
// window's pixels, writes less: the runs its comparison found to differ. At a device pixel ratio
// above 1 the runs are laid out in the window's logical pixels, and each logical pixel becomes a
// whole block of device pixels: the picture stays sharp, with its edges where the logical
// geometry puts them.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "display/beat_wnd.h"

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr DWORD kBlackBits = 0;
constexpr size_t kNone = SIZE_MAX;  // no cursor

// The strip as a DWORD 0x00RRGGBB pixel reads, as a colour.
COLORREF FromBits(DWORD dwBits) {
    return RGB(static_cast<uint8_t>(dwBits >> 16), static_cast<uint8_t>(dwBits >> 8), static_cast<uint8_t>(dwBits));
}

}  // namespace

void CBeatWnd::CorrectPhase() { m_strip.CorrectPhase(DrawWidth()); }

Picture CBeatWnd::CurrentPicture() {
    CRect rect;
    GetDrawRect(rect);
    return m_strip.PictureIn(rect);
}

void CBeatWnd::OnPaint() {
    CPaintDC dc(this);
    CorrectPhase();
    const Picture picture = CurrentPicture();
    ReadStrip();
    std::vector<CRect> rects = dc.GetPaintRects();
    // A step's own paint, on a platform that keeps the window's pixels, writes only the runs that
    // differ: the rest of its region already shows them. It is the step's own when it draws the
    // step's picture over the step's region alone: a region holds all the step invalidated, and
    // anything more adds to its area.
    auto area = [](const auto& list) {
        int64_t n = 0;
        for (const RECT& r : list)
            n += static_cast<int64_t>(r.right - r.left) * (r.bottom - r.top);
        return n;
    };
    m_bPaintKeepsPixels = dc.KeepsPixels() != FALSE;
    if (m_bDamageValid && m_bPaintKeepsPixels && picture == m_shown && m_strip.WrittenRows().none() &&
        area(rects) == area(m_changed)) {
        m_paintRects.clear();
        for (const RECT& r : m_damage)
            m_paintRects.emplace_back(r.left, r.top, r.right, r.bottom);
        PaintRects(dc, picture, m_paintRects);
    } else {
        PaintRects(dc, picture, rects);
    }
    m_bDamageValid = false;
    // The screen still shows m_shown outside what is invalid only if this paint drew the same
    // picture; a paint of another one (after a resize, new rows, a new period) leaves parts of
    // each, and the next step repaints in full.
    if (!(picture == m_shown) || m_strip.WrittenRows().any())
        m_bShownValid = false;
    m_bHiddenInvalid = false;
}

// Writes picture, from the strip as m_stripRows holds it, into the given rects of the window, clipped
// to the drawing area: only the columns each rect overlaps, and of those only the runs it
// overlaps. A rect within one column, as most a step repaints are, is one solid rect per run, all
// of them handed over in one batch at the end. A rect across columns is written pixel row by
// pixel row from the top, each row whole: one row of colours is kept, and where a column's run
// ends its stretch of that row takes the next run's colour. The rows between two such ends are
// the same and go out as one FillRows.
void CBeatWnd::PaintRects(CPaintDC& dc, const Picture& picture, const std::vector<CRect>& rects) {
    if (picture.nWidth <= 0 || picture.nHeight <= 0)
        return;
    const CRect area(picture.nLeft, picture.nTop, picture.nLeft + picture.nWidth, picture.nTop + picture.nHeight);
    const ColumnLayout layout(picture);
    ColumnWalk walk(picture);
    if (!layout.Drawable()) {
        // Without rows to a column only the black fill is drawn; the rest stays as it was.
        Segment fill;
        if (walk.Fill(fill)) {
            for (const CRect& target : rects) {
                const CRect rect(std::max(target.left, picture.nLeft + static_cast<LONG>(fill.nLo)),
                                 std::max(target.top, area.top), std::min(target.right, area.right),
                                 std::min(target.bottom, area.bottom));
                if (rect.Width() > 0 && rect.Height() > 0)
                    dc.FillSolidRect(rect.left, rect.top, rect.Width(), rect.Height(), kBlack);
            }
        }
        return;
    }
    auto& [columns, cursors, line, ends] = m_paintScratch;
    // The columns that show, right to left: their stretches fall from W towards 0. Together with
    // the black fill they tile the width.
    columns.clear();
    Segment segment;
    while (walk.Next(segment))
        columns.push_back(segment);
    for (const CRect& target : rects) {
        const CRect rect(std::max(target.left, area.left), std::max(target.top, area.top),
                         std::min(target.right, area.right), std::min(target.bottom, area.bottom));
        if (rect.Width() <= 0 || rect.Height() <= 0)
            continue;
        const int64_t xLo = rect.left - picture.nLeft;
        const int64_t xHi = rect.right - picture.nLeft;
        const auto first = std::partition_point(columns.begin(), columns.end(),
                                                [&](const Segment& c) { return c.nLo >= xHi; });
        const bool bInFill = first == columns.end() || first->nHi <= xLo;
        if (bInFill || (first->nLo <= xLo && first->nHi >= xHi)) {
            // Within one column, or right of them all: each run is one solid rect.
            if (bInFill) {
                m_fills.push_back({rect.left, rect.top, rect.Width(), rect.Height(), kBlack});
                continue;
            }
            RowBoundary row = layout.FirstRow(first->nFirstPos);
            const DWORD* pRows = &m_stripRows[static_cast<size_t>(first->nFirstPos / kRowScale)];
            // The damage of a step lies all down the columns: the rows above it are passed at once.
            for (int32_t i = row.SkipAbove(rect.top, layout.nRows); i <= layout.nRows; ++i) {
                int32_t y0 = 0;
                int32_t y1 = 0;
                row.Next(rect.top, rect.bottom, y0, y1);
                if (y0 < y1)
                    m_fills.push_back({rect.left, y0, rect.Width(), y1 - y0, FromBits(pRows[i])});
                if (y1 >= rect.bottom)
                    break;
            }
            continue;
        }
        line.assign(static_cast<size_t>(rect.Width()), kBlackBits);
        ends.assign(static_cast<size_t>(rect.Height()), kNone);
        cursors.clear();
        // Moves a cursor to the run that holds pixel row y, writes its colour into the row of
        // colours, and files the cursor under the pixel row where that run ends.
        auto enter = [&](size_t nCursor, LONG y) {
            PaintScratch::ColumnCursor& cursor = cursors[nCursor];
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
        for (auto column = first; column != columns.end() && column->nHi > xLo; ++column) {
            const int64_t x0 = std::max(column->nLo, xLo);
            cursors.push_back(
                {layout.FirstRow(column->nFirstPos), &m_stripRows[static_cast<size_t>(column->nFirstPos / kRowScale)],
                 -1, static_cast<size_t>(x0 - xLo), static_cast<size_t>(std::min(column->nHi, xHi) - x0), kNone});
            enter(cursors.size() - 1, rect.top);
        }
        for (LONG y = rect.top;;) {
            LONG yNext = y + 1;
            while (yNext < rect.bottom && ends[static_cast<size_t>(yNext - rect.top)] == kNone)
                ++yNext;
            dc.FillRows(rect.left, y, rect.Width(), yNext - y, line.data());
            if (yNext == rect.bottom)
                break;
            for (size_t nCursor = std::exchange(ends[static_cast<size_t>(yNext - rect.top)], kNone);
                 nCursor != kNone;) {
                const size_t nNext = cursors[nCursor].nNext;
                enter(nCursor, yNext);
                nCursor = nNext;
            }
            y = yNext;
        }
    }
    dc.FillSolidRects(m_fills.data(), m_fills.size());
    m_fills.clear();
}

void CBeatWnd::ReadStrip() { m_strip.ReadRows(m_stripRows); }
