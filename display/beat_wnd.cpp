// The main window: creation, the strip and scroll state, the control bar and command routing.
#include "display/beat_wnd.h"

#include <iterator>

#include "platform/win_app.h"
#include "res/resource.h"

namespace {

constexpr LPCSTR kWindowTitle = "Metrovo";
constexpr DWORD kWindowStyle = WS_VISIBLE | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
constexpr COLORREF kEmptyRow = RGB(0, 0, 0);

}  // namespace

const platform::MessageEntry CBeatWnd::messageEntries[] = {
    platform::MapMessage(WM_PAINT, &CBeatWnd::OnPaint),
    platform::MapMessage(WM_CREATE, &CBeatWnd::OnCreate),
    platform::MapMessage(WM_TIMER, &CBeatWnd::OnTimer),
};

const platform::MessageMap CBeatWnd::messageMap{&CWnd::messageMap, messageEntries, std::size(messageEntries)};

const platform::MessageMap* CBeatWnd::GetMessageMap() const { return &messageMap; }

CBeatWnd::CBeatWnd(CTimerClient* pTimerClient)
    : m_nWriteRow(kStartRow),
      m_nReadPos(kStartRow * kRowScale),
      m_nPeriod(kStartPeriod),
      m_nPhase(0),
      m_nBarHeight(0),
      m_pTimerClient(pTimerClient) {}

CBeatWnd::~CBeatWnd() = default;

BOOL CBeatWnd::CreateMainWindow() {
    CWinApp* pApp = AfxGetApp();
    HCURSOR hCursor = pApp != nullptr ? pApp->LoadStandardCursor(IDC_ARROW) : nullptr;
    HICON hIcon = pApp != nullptr ? pApp->LoadIcon(IDR_MAINFRAME) : nullptr;
    LPCSTR lpszClass = AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW, hCursor, nullptr, hIcon);
    return CreateEx(0, lpszClass, kWindowTitle, kWindowStyle, 10, 10, 620, 200, nullptr, 0);
}

int CBeatWnd::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CWnd::OnCreate(lpCreateStruct) == -1)
        return -1;
    CClientDC dc(this);
    m_memDC.CreateCompatibleDC(&dc);
    m_bitmap.CreateCompatibleBitmap(&dc, 1, kStripRows);
    m_memDC.SelectObject(&m_bitmap);
    for (int32_t nRow = 0; nRow < kStripRows; ++nRow)
        m_memDC.SetPixelV(0, nRow, kEmptyRow);
    return 0;
}

void CBeatWnd::SetRow(int32_t nRow, COLORREF colour) {
    m_memDC.SetPixelV(0, nRow, colour);
    if (StripRing::HasMirror(nRow))
        m_memDC.SetPixelV(0, StripRing::Mirror(nRow), colour);
    m_changedRows.set(StripRing::Index(nRow));
}

void CBeatWnd::PlotBlock(COLORREF colour) {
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
        m_nPhase += static_cast<int64_t>(DrawWidth()) * m_nPeriod;
    }
    m_nWriteRow = StripRing::Next(m_nWriteRow);
    SetRow(m_nWriteRow, colour);
}

int64_t CBeatWnd::GetDrift() { return Drift(DrawWidth(), m_nPeriod, m_nPhase, m_nReadPos, m_nWriteRow); }

BOOL CBeatWnd::ScrollStep() {
    m_nPhase -= kPixelPhase;
    const BOOL bAhead = GetDrift() < 0 ? TRUE : FALSE;
    CRect rect;
    GetDrawRect(rect);
    if (IsIconic()) {
        // Nobody would see a paint, so none is made, and the phase is not corrected: as with no
        // paint at all, the pacing alone keeps the picture in step. What the screen shows is
        // unknown from here on: the first paint after the window shows again covers the whole
        // drawing area. Invalidating it once is enough: it stays invalid until painted, and a
        // step while minimised costs no more than the pacing's own wakeup.
        if (!m_bHiddenInvalid) {
            InvalidateRect(rect, TRUE);
            m_bHiddenInvalid = true;
        }
        m_bShownValid = false;
        return bAhead;
    }
    // The paint begins with the phase correction. Made here, it gives the picture the paint will
    // draw, to measure the change against, and it takes place even when no pixel changes and
    // nothing is painted; the paint's own correction then finds nothing to do.
    CorrectPhase();
    const Picture now = CurrentPicture();
    // A new drawing area, a picture the screen may not show, or a window whose partial repaints
    // cannot be exact is painted whole.
    bool bPart = m_bShownValid && m_shown.SameArea(now) && IsPixelExact();
    if (bPart) {
        ReadStrip();
        const StepWrites writes = m_bPaintKeepsPixels ? StepWrites::Damage : StepWrites::Rects;
        bPart = ChangedRects(m_shown, now, m_strip.data(), m_changedRows, writes, m_scratch, m_changed, m_damage);
    }
    m_bDamageValid = bPart;
    if (bPart)
        InvalidateRects(m_changed.data(), m_changed.size());
    else
        InvalidateRect(rect, TRUE);
    // Everything that differs from the new picture is invalid now, and is painted from it.
    m_shown = now;
    m_bShownValid = true;
    m_changedRows.reset();
    UpdateWindow();
    return bAhead;
}

void CBeatWnd::GetDrawRect(LPRECT lpRect) {
    GetClientRect(lpRect);
    lpRect->top += m_nBarHeight;
}

int32_t CBeatWnd::DrawWidth() {
    CRect rect;
    GetDrawRect(rect);
    return rect.Width();
}

BOOL CBeatWnd::CreateControlBar(UINT nIDTemplate) {
    if (!m_wndBar.Create(this, nIDTemplate, 0, nIDTemplate))
        return FALSE;
    // Cell height 25 and average glyph width 25 pixels, bold. Not checked: without it the field
    // keeps the bar's font.
    m_font.CreateFont(25, 25, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH, nullptr);
    if (CWnd* pReadout = m_wndBar.GetDlgItem(IDC_READOUT)) {
        pReadout->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(static_cast<HFONT>(m_font)), TRUE);
        pReadout->HideCaret();
    }
    m_nBarHeight = m_wndBar.m_sizeDefault.cy;
    m_wndBar.SetBarStyle(CBRS_BORDER_BOTTOM);
    // Wider than any screen, so a resize never needs to lay the bar out again.
    m_wndBar.SetWindowPos(&CWnd::wndTop, 0, 0, 10000, m_nBarHeight, SWP_SHOWWINDOW);
    return TRUE;
}

int CBeatWnd::GetCheckedRange() { return m_wndBar.GetCheckedRadioButton(IDC_RANGE_50, IDC_RANGE_150); }

void CBeatWnd::CheckRange(int nID) { m_wndBar.CheckRadioButton(IDC_RANGE_50, IDC_RANGE_150, nID); }

void CBeatWnd::SetReadout(LPCSTR lpszText) { m_wndBar.SetDlgItemText(IDC_READOUT, lpszText); }

BOOL CBeatWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    CWinApp* pApp = AfxGetApp();
    return pApp != nullptr && pApp->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo) ? TRUE : FALSE;
}

void CBeatWnd::OnTimer(UINT_PTR nIDEvent) {
    CWnd::OnTimer(nIDEvent);
    // Every tick, whatever its id.
    if (m_pTimerClient != nullptr)
        m_pTimerClient->OnTimerTick();
}

void CBeatWnd::PostNcDestroy() {
    CWnd::PostNcDestroy();
    delete this;
}
