// The column painter: folds the strip into columns of one beat period across the drawing area.
#include "display/beat_wnd.h"

void CBeatWnd::OnPaint() {
    CPaintDC dc(this);
    CRect rect;
    GetDrawRect(rect);
    const int32_t nWidth = rect.Width();
    const int32_t nHeight = rect.Height();
    const int32_t nRows = m_nPeriod / kRowScale;
    // P + 1 source rows stretch to this height, so that P rows fill the drawing area.
    const int32_t nColumnHeight = nHeight + nHeight / nRows;
    const int64_t nColumnPhase = static_cast<int64_t>(nWidth) * m_nPeriod;  // one column, 1/2048000 pixel
    const int64_t nColumnWidth = nColumnPhase / kPixelPhase;                 // pixels

    // Keep the picture within one column width of the audio. After the reset the drift is at
    // most a column width above zero and the rows of the open column below it, so each loop
    // runs a bounded number of pixel steps.
    if (GetDrift() > 3 * nColumnWidth || GetDrift() < -3 * nColumnWidth)
        m_nPhase = static_cast<int64_t>(nWidth) * kPixelPhase;
    while (GetDrift() > nColumnWidth)
        m_nPhase -= kPixelPhase;
    while (GetDrift() < -nColumnWidth)
        m_nPhase += kPixelPhase;

    int64_t x = m_nPhase / kPixelPhase;  // right edge of the newest column
    int64_t nPhase = m_nPhase;
    int32_t nReadPos = m_nReadPos;
    if (x < nWidth) {
        CBrush black(RGB(0, 0, 0));
        const CRect fill(rect.left + static_cast<LONG>(x), rect.top, rect.right, rect.bottom);
        dc.FillRect(fill, &black);
    }
    // Right to left. Each column runs from the end row of the column before it through its own
    // end row, P + 1 rows, so the row at each seam shows in both.
    while (x > 0) {
        nPhase -= nColumnPhase;
        const int64_t x2 = nPhase / kPixelPhase;
        nReadPos -= m_nPeriod;
        // A column narrower than a pixel here is skipped, but its rows are still stepped over.
        if (x2 != x) {
            // Lift the column by the fraction of a row its start lies past a row boundary, at most
            // one row height; that part of the first row lies behind the bar.
            const int32_t nShift = ((nReadPos % kRowScale) * nHeight) / m_nPeriod;
            dc.StretchBlt(rect.left + static_cast<int>(x2), rect.top - nShift, static_cast<int>(x - x2), nColumnHeight,
                          &m_memDC, 0, nReadPos / kRowScale, 1, nRows + 1, SRCCOPY);
        }
        // Below the ring's first row the mirror rows have served; go on from the ring's end.
        if (nReadPos / kRowScale < kRingFirstRow)
            nReadPos += kRingRows * kRowScale;
        x = x2;
    }
}
