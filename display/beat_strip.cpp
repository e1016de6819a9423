// The beat strip: rows, columns and the scroll arithmetic.
#include "display/beat_strip.h"

namespace {

constexpr COLORREF kEmptyRow = RGB(0, 0, 0);

}  // namespace

CBeatStrip::CBeatStrip()
    : m_nWriteRow(kStartRow), m_nReadPos(kStartRow * kRowScale), m_nPeriod(kStartPeriod), m_nPhase(0) {}

BOOL CBeatStrip::Create(CDC* pDC) {
    if (!m_memDC.CreateCompatibleDC(pDC) || !m_bitmap.CreateCompatibleBitmap(pDC, 1, kStripRows))
        return FALSE;
    m_memDC.SelectObject(&m_bitmap);
    for (int32_t nRow = 0; nRow < kStripRows; ++nRow)
        m_memDC.SetPixelV(0, nRow, kEmptyRow);
    return TRUE;
}

void CBeatStrip::SetRow(int32_t nRow, COLORREF colour) {
    m_memDC.SetPixelV(0, nRow, colour);
    if (StripRing::HasMirror(nRow))
        m_memDC.SetPixelV(0, StripRing::Mirror(nRow), colour);
    m_writtenRows.set(StripRing::Index(nRow));
}

void CBeatStrip::PlotBlock(COLORREF colour, int32_t nDrawWidth) {
    if (m_nWriteRow == m_nReadPos / kRowScale) {
        // The column is complete. Clear P + 1 rows for the next one: it holds P rows, or P + 1
        // when the fractions of the end position and the period add up to a whole row.
        const int32_t nRows = m_nPeriod / kRowScale;
        int32_t nRow = m_nReadPos / kRowScale;
        for (int32_t i = 0; i <= nRows; ++i) {
            nRow = StripRing::Next(nRow);
            SetRow(nRow, kEmptyRow);
        }
        m_nReadPos = StripRing::WrapEnd(m_nReadPos + m_nPeriod);
        m_nPhase += static_cast<int64_t>(nDrawWidth) * m_nPeriod;
    }
    m_nWriteRow = StripRing::Next(m_nWriteRow);
    SetRow(m_nWriteRow, colour);
}

int64_t CBeatStrip::GetDrift(int32_t nDrawWidth) const {
    return Drift(nDrawWidth, m_nPeriod, m_nPhase, m_nReadPos, m_nWriteRow);
}

void CBeatStrip::CorrectPhase(int32_t nDrawWidth) {
    m_nPhase = CorrectedPhase(nDrawWidth, m_nPeriod, m_nPhase, m_nReadPos, m_nWriteRow);
}

Picture CBeatStrip::PictureIn(const RECT& rect) const {
    return Picture{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, m_nPeriod, m_nPhase, m_nReadPos};
}

void CBeatStrip::ReadRows(std::array<DWORD, kStripRows>& rows) const { m_bitmap.GetBitmapBits(sizeof rows, rows.data()); }
