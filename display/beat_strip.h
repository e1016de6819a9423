// The beat strip and its scroll state: one row per block, columns of one beat period, and the
// phase that places the newest column across the drawing area.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "display/column_fold.h"
#include "display/picture.h"
#include "display/picture_changes.h"
#include "platform/gdi.h"

class CBeatStrip {
public:
    CBeatStrip();

    // Makes the strip, 1 × 2300 pixels, as a bitmap like pDC's (null: like the screen's), every
    // row black; FALSE when it cannot be made.
    BOOL Create(CDC* pDC);

    // Appends one block's colour (0x00BBGGRR) as the next row; opens a new column first when the
    // one being filled is complete, which moves the phase one column of a drawing area nDrawWidth
    // pixels wide to the right.
    void PlotBlock(COLORREF colour, int32_t nDrawWidth);

    // The period for columns opened from now on, rows × 1024, 0 to kLongestPeriod.
    void SetPeriod(int32_t nPeriod) {
        assert(nPeriod >= 0 && nPeriod <= kLongestPeriod && "a column longer than the mirror rows");
        m_fold.nPeriod = nPeriod;
    }

    // One scroll step: the picture one pixel further left.
    void Step() { m_nPhase -= kPixelPhase; }

    // How far, in pixels, the picture has moved less than the audio in a drawing area nDrawWidth
    // pixels wide: 0 when the newest row sits one column width left of its right edge; negative
    // when the picture is ahead.
    int64_t GetDrift(int32_t nDrawWidth) const;

    // Brings the drift within a column width, as every paint does before it draws.
    void CorrectPhase(int32_t nDrawWidth);

    // The picture the strip gives in drawing area rect, with the phase as it stands.
    Picture PictureIn(const RECT& rect) const;

    // Writes strip row nRow, and its mirror when the row is among the ring's last 100.
    void SetRow(int32_t nRow, COLORREF colour);

    // Reads every row, 0x00RRGGBB.
    void ReadRows(std::array<DWORD, kStripRows>& rows) const;

    // The ring rows written since the last ForgetWrittenRows.
    const RowSet& WrittenRows() const { return m_writtenRows; }
    void ForgetWrittenRows() { m_writtenRows.reset(); }

    // Puts the scroll state where a caller that sets up a picture wants it (the tests).
    void SetPosition(int32_t nWriteRow, int32_t nReadPos) {
        m_fold.nWriteRow = nWriteRow;
        m_fold.nEndPos = nReadPos;
    }
    void SetPhase(int64_t nPhase) { m_nPhase = nPhase; }

    int32_t WriteRow() const { return m_fold.nWriteRow; }
    int32_t ReadPos() const { return m_fold.nEndPos; }
    int32_t Period() const { return m_fold.nPeriod; }
    int64_t Phase() const { return m_nPhase; }
    const CBitmap& Bitmap() const { return m_bitmap; }

private:
    // Destruction releases the memory context before the bitmap selected into it.
    CBitmap m_bitmap;              // the strip, 1 × 2300 pixels, one row per block
    CDC m_memDC;                   // holds m_bitmap selected
    ColumnFold<StripRing> m_fold;  // the latest row, the open column's end and the period
    // x of the right edge of the column being filled, from the drawing area's left edge, in
    // 1/2048000 pixel. 64 bits: it reaches about two window widths, beyond 32 bits above 1048 pixels.
    int64_t m_nPhase;
    RowSet m_writtenRows;
};
