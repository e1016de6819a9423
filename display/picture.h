// The beat picture's model: the strip's ring of rows, and the geometry of a picture drawn from
// it, which the painter and the comparison of two pictures walk alike.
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
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Strip geometry. Rows 100 to 2299 form a ring; rows 0 to 99 mirror its last 100 rows, so a run
// of rows read backwards past row 100 continues, in one piece, from the ring's end.
inline constexpr int32_t kRingFirstRow = 100;
inline constexpr int32_t kRingRows = 2200;
inline constexpr int32_t kStripRows = kRingFirstRow + kRingRows;
inline constexpr int32_t kHistoryRows = 2000;  // rows the drawing area spans, whatever its width
inline constexpr int32_t kRowScale = 1024;     // positions and periods are in rows × 1024
inline constexpr int64_t kPixelPhase = int64_t{kHistoryRows} * kRowScale;  // one pixel of phase, 2048000

// The longest period the strip can show, rows × 1024. A column is read from its first row
// through P more; the first column read across the wrap starts up to one period below row 100,
// which the 100 mirror rows hold only for periods of at most 100 rows.
inline constexpr int32_t kLongestPeriod = kRingFirstRow * kRowScale;

// Start-up state of the strip.
inline constexpr int32_t kStartPeriod = 29 * kRowScale;  // 29 rows
inline constexpr int32_t kStartRow = kRingFirstRow;

// The strip's rows as a ring: every caller's wrap, mirror and ring index.
struct StripRing {
    // The row after nRow: after the last comes row 100.
    static constexpr int32_t Next(int32_t nRow) { return nRow + 1 == kStripRows ? kRingFirstRow : nRow + 1; }
    // Whether nRow is among the ring's last 100, which rows 0 to 99 repeat; its mirror is Mirror(nRow).
    static constexpr bool HasMirror(int32_t nRow) { return nRow >= kRingRows; }
    static constexpr int32_t Mirror(int32_t nRow) { return nRow - kRingRows; }
    // The ring row, 0 to 2199, of a strip row: rows 100 to 2299 in order, and the mirror rows
    // 0 to 99 as the ring's last 100.
    static constexpr size_t Index(int32_t nStripRow) {
        return static_cast<size_t>(nStripRow >= kRingFirstRow ? nStripRow - kRingFirstRow
                                                              : nStripRow + kRingRows - kRingFirstRow);
    }
    // A column's end position (rows × 1024) moved on past the strip's last row comes round to the
    // ring's start.
    static constexpr int32_t WrapEnd(int32_t nPos) {
        return nPos / kRowScale >= kStripRows ? nPos - kRingRows * kRowScale : nPos;
    }
    // A position read backwards below row 100 goes on from the ring's end.
    static constexpr int32_t IntoRing(int32_t nPos) {
        return nPos / kRowScale < kRingFirstRow ? nPos + kRingRows * kRowScale : nPos;
    }
    // Whether two positions name the same ring rows, one of them perhaps through the mirror.
    static constexpr bool SameRows(int32_t nPosA, int32_t nPosB) {
        const int32_t nDelta = nPosA - nPosB;
        return nDelta == 0 || nDelta == kRingRows * kRowScale || nDelta == -kRingRows * kRowScale;
    }
};

// A picture: the drawing area and the scroll state it is drawn from.
struct Picture {
    int32_t nLeft = 0, nTop = 0, nWidth = 0, nHeight = 0;  // the drawing area, pixels
    int32_t nPeriod = 0;                                   // rows × 1024
    int64_t nPhase = 0;                                    // the newest column's right edge, 1/2048000 pixel
    int32_t nEndPos = 0;                                   // the newest column's end row, rows × 1024

    bool SameArea(const Picture& other) const {
        return nLeft == other.nLeft && nTop == other.nTop && nWidth == other.nWidth && nHeight == other.nHeight;
    }
    bool operator==(const Picture&) const = default;
};

// How far, in pixels, the picture has moved less than the audio:
// 0 when the newest row sits one column width left of the drawing area's right edge.
constexpr int64_t Drift(int32_t nWidth, int32_t nPeriod, int64_t nPhase, int32_t nEndPos, int32_t nWriteRow) {
    // Rows still missing in the column being filled.
    int32_t nMissing = nEndPos / kRowScale - nWriteRow;
    if (nMissing < 0)
        nMissing += kRingRows;
    return ((nPeriod / kRowScale - nMissing) * nWidth) / kHistoryRows + nPhase / kPixelPhase - nWidth;
}

// The phase a paint draws with: within one column width of the audio. After the reset the drift
// is at most a column width above zero and the rows of the open column below it, so each loop
// runs a bounded number of pixel steps.
constexpr int64_t CorrectedPhase(int32_t nWidth, int32_t nPeriod, int64_t nPhase, int32_t nEndPos, int32_t nWriteRow) {
    const int64_t nColumnWidth = static_cast<int64_t>(nWidth) * nPeriod / kPixelPhase;  // pixels
    auto drift = [&] { return Drift(nWidth, nPeriod, nPhase, nEndPos, nWriteRow); };
    if (drift() > 3 * nColumnWidth || drift() < -3 * nColumnWidth)
        nPhase = static_cast<int64_t>(nWidth) * kPixelPhase;
    while (drift() > nColumnWidth)
        nPhase -= kPixelPhase;
    while (drift() < -nColumnWidth)
        nPhase += kPixelPhase;
    return nPhase;
}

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

    // Moves on at once over rows, at most nMax, that surely end above pixel row y; returns how
    // many. Row i on from here begins before m_y + i · hc / (P + 1) + 1, so the first n, with
    // n = (y − m_y − 1) · (P + 1) / hc, end before y. The rest are stepped over by Next.
    int32_t SkipAbove(int32_t y, int32_t nMax) {
        const int64_t nColumnHeight = int64_t{m_nStep} * m_nDivisor + m_nRemStep;
        if (y - m_y <= 1 || nColumnHeight <= 0 || nMax <= 0)
            return 0;
        const auto n = static_cast<int32_t>(
            std::min<int64_t>((int64_t{y} - m_y - 1) * m_nDivisor / nColumnHeight, nMax));
        const int64_t nRem = m_nRem + int64_t{n} * m_nRemStep;
        m_y += n * m_nStep + static_cast<int32_t>(nRem / m_nDivisor);
        m_nRem = static_cast<int32_t>(nRem % m_nDivisor);
        return n;
    }

private:
    int32_t m_y;
    int32_t m_nStep;     // q
    int32_t m_nRemStep;  // r
    int32_t m_nDivisor;  // P + 1
    int32_t m_nRem;      // (i · r + P) mod (P + 1)
};

// One stretch of the drawing area's width, from right to left: the black fill right of the
// newest column, or the visible part of one column.
struct Segment {
    bool bColumn = false;
    int64_t nLo = 0;        // first pixel, ≥ 0
    int64_t nHi = 0;        // past the last pixel, ≤ W
    int32_t nFirstPos = 0;  // a column's first row position, rows × 1024, as the painter reads it
};

// The columns of one picture from right to left, as the painter steps over them: each
// column's left edge, its first row position, the wrap into the ring; columns narrower than a
// pixel at their position yield nothing, and neither does what lies outside 0 ≤ x < W.
class ColumnWalk {
public:
    explicit ColumnWalk(const Picture& picture)
        : m_nWidth(picture.nWidth), m_nPeriod(picture.nPeriod),
          m_nColumnPhase(static_cast<int64_t>(picture.nWidth) * picture.nPeriod), m_nPhase(picture.nPhase),
          m_x(picture.nPhase / kPixelPhase), m_nPos(picture.nEndPos) {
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
            m_nPos -= m_nPeriod;
            const int64_t x = m_x;
            const int32_t nFirstPos = m_nPos;
            // Below the ring's first row the mirror rows have served; go on from the ring's end.
            m_nPos = StripRing::IntoRing(m_nPos);
            m_x = x2;
            if (x2 == x)
                continue;
            segment = Segment{true, std::max<int64_t>(x2, 0), std::min<int64_t>(x, m_nWidth), nFirstPos};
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
    int32_t m_nPos;  // the end of the next column to the left, rows × 1024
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

    explicit ColumnLayout(const Picture& picture)
        : nTop(picture.nTop), nBottom(picture.nTop + picture.nHeight), nRows(picture.nPeriod / kRowScale),
          nColumnHeight(nRows > 0 ? picture.nHeight + picture.nHeight / nRows : 0), nHeight(picture.nHeight),
          nPeriod(picture.nPeriod) {}

    bool Drawable() const { return nRows > 0 && nHeight > 0; }
    int32_t ColumnTop(int32_t nFirstPos) const {
        return nTop - static_cast<int32_t>((static_cast<int64_t>(nFirstPos % kRowScale) * nHeight) / nPeriod);
    }
    RowBoundary FirstRow(int32_t nFirstPos) const { return RowBoundary(ColumnTop(nFirstPos), nColumnHeight, nRows); }
};
