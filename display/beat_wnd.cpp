// The main window: creation, scroll steps, the control bar and command routing.
#include "display/beat_wnd.h"

#include <algorithm>
#include <iterator>

#include "platform/win_app.h"
#include "res/resource.h"

namespace {

constexpr LPCSTR kWindowTitle = "Metrovo";
constexpr DWORD kWindowStyle = WS_VISIBLE | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;

}  // namespace

const platform::MessageEntry CBeatWnd::messageEntries[] = {
    platform::MapMessage(WM_PAINT, &CBeatWnd::OnPaint),
    platform::MapMessage(WM_CREATE, &CBeatWnd::OnCreate),
    platform::MapMessage(WM_TIMER, &CBeatWnd::OnTimer),
};

const platform::MessageMap CBeatWnd::messageMap{&CWnd::messageMap, messageEntries, std::size(messageEntries)};

const platform::MessageMap* CBeatWnd::GetMessageMap() const { return &messageMap; }

CBeatWnd::CBeatWnd(CTimerClient* pTimerClient) : m_pTimerClient(pTimerClient) {}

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
    // Not checked: without its bitmap the strip writes and reads nothing, and the window stays.
    m_strip.Create(&dc);
    return 0;
}

BOOL CBeatWnd::ScrollStep() {
    m_strip.Step();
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
        bPart = ChangedRects(m_shown, now, m_stripRows.data(), m_strip.WrittenRows(), writes, m_scratch, m_changed,
                             m_damage);
    }
    m_bDamageValid = bPart;
    if (bPart)
        InvalidateRects(m_changed.data(), m_changed.size());
    else
        InvalidateRect(rect, TRUE);
    // Everything that differs from the new picture is invalid now, and is painted from it.
    m_shown = now;
    m_bShownValid = true;
    m_strip.ForgetWrittenRows();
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
    // No smaller than the bar's controls: below that the readout, the one thing read, is cut.
    SetMinClientSize(m_wndBar.m_sizeControls.cx, std::max<int>(m_wndBar.m_sizeControls.cy, m_nBarHeight));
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
