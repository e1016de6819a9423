// The beat strip: rows, columns and the scroll arithmetic.
#include "display/beat_strip.h"

namespace {

constexpr COLORREF kEmptyRow = RGB(0, 0, 0);

}  // namespace

CBeatStrip::CBeatStrip() : m_fold{kStartRow, kStartRow * kRowScale, kStartPeriod}, m_nPhase(0) {}

BOOL CBeatStrip::Create(CDC* pDC) {
    if (!m_memDC.CreateCompatibleDC(pDC) || !m_bitmap.CreateCompatibleBitmap(pDC, 1, kStripRows))
        return FALSE;
    m_memDC.SelectObject(&m_bitmap);
    // This covers the mirror rows too and bypasses SetRow, so no row counts as written yet.
    for (int32_t nRow = 0; nRow < kStripRows; ++nRow)
        m_memDC.SetPixelV(0, nRow, kEmptyRow);
    return TRUE;
}

void CBeatStrip::SetRow(int32_t nRow, COLORREF colour) {
    m_memDC.SetPixelV(0, nRow, colour);
    // The painter indexes a column's rows without wrapping, so both copies must hold the same
    // colour.
    if (StripRing::HasMirror(nRow))
        m_memDC.SetPixelV(0, StripRing::Mirror(nRow), colour);
    m_writtenRows.set(StripRing::Index(nRow));
}

void CBeatStrip::PlotBlock(COLORREF colour, int32_t nDrawWidth) {
    if (m_fold.ColumnComplete()) {
        // Clear P + 1 rows for the next column, the most it can hold.
        const int32_t nRows = m_fold.nPeriod / kRowScale;
        // Clearing starts after the completed column's end, so it must come before OpenColumn
        // moves that end. Otherwise colours from the ring's previous lap could show in the new
        // column.
        int32_t nRow = m_fold.nEndPos / kRowScale;
        for (int32_t i = 0; i <= nRows; ++i) {
            nRow = StripRing::Next(nRow);
            SetRow(nRow, kEmptyRow);
        }
        m_fold.OpenColumn();
        // With a width of 600 and a period of 102400 (100 rows), this adds 61440000, which is 30
        // pixels.
        m_nPhase += static_cast<int64_t>(nDrawWidth) * m_fold.nPeriod;
    }
    SetRow(m_fold.NextRow(), colour);
}

int64_t CBeatStrip::GetDrift(int32_t nDrawWidth) const {
    return Drift(nDrawWidth, m_fold.nPeriod, m_nPhase, m_fold.nEndPos, m_fold.nWriteRow);
}

void CBeatStrip::CorrectPhase(int32_t nDrawWidth) {
    m_nPhase = CorrectedPhase(nDrawWidth, m_fold.nPeriod, m_nPhase, m_fold.nEndPos, m_fold.nWriteRow);
}

// The picture holds geometry only, no colours: two equal pictures can still look different, so
// callers check WrittenRows as well.
Picture CBeatStrip::PictureIn(const RECT& rect) const {
    return Picture{rect.left,      rect.top, rect.right - rect.left, rect.bottom - rect.top,
                   m_fold.nPeriod, m_nPhase, m_fold.nEndPos};
}

void CBeatStrip::ReadRows(std::array<DWORD, kStripRows>& rows) const {
    m_bitmap.GetBitmapBits(sizeof rows, rows.data());
}
