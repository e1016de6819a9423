// Implements CControlBar (bar style, passing commands on) and CDialogBar (a bar from a template).
// UI thread only.
#include <algorithm>
#include <cassert>

#include "platform/core/app_state.h"
#include "platform/core/dialog_layout.h"
#include "platform/ctrl_bar.h"
#include "platform/qt/impl.h"

// The style lives in the implementation that Create attaches, so a call before Create has no
// effect.
void CControlBar::SetBarStyle(DWORD dwStyle) {
    if (m_pImpl == nullptr)
        return;
    m_pImpl->dwBarStyle = dwStyle;
    if (m_pImpl->widget != nullptr)
        m_pImpl->widget->update();
}

// Clicks on the bar's template buttons arrive here, since the bar is their parent. What CWnd
// leaves unhandled goes on with both parameters unchanged, so the bar's parent sees the same id
// and control.
BOOL CControlBar::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CWnd::OnCommand(wParam, lParam))
        return TRUE;
    CWnd* pParent = m_pImpl != nullptr ? m_pImpl->pParent : nullptr;
    if (pParent == nullptr)
        return FALSE;
    return pParent->SendMessage(WM_COMMAND, wParam, lParam) != 0 ? TRUE : FALSE;
}

BOOL CDialogBar::Create(CWnd* pParentWnd, UINT nIDTemplate, UINT nStyle, UINT nID) {
    const platform::DialogTemplate* pTemplate = platform::core::findDialogTemplate(nIDTemplate);
    assert(pTemplate != nullptr && "no dialog template with this id among the program's resources");
    // Checked before anything is attached, so a failed call, such as a second Create, leaves the
    // bar as it was.
    if (pTemplate == nullptr || pParentWnd == nullptr || pParentWnd->m_pImpl == nullptr || m_pImpl != nullptr)
        return FALSE;

    CWnd::Impl* pImpl = platform::qt::attachImpl(this, platform::qt::WndKind::Bar, pParentWnd);
    pImpl->nId = nID;
    pImpl->dwBarStyle = nStyle;
    auto* widget = new platform::qt::WndWidget(pImpl, pParentWnd->m_pImpl->widget, Qt::Widget);
    // Set before the controls are made: createTemplateControls takes their parent widget from
    // here.
    pImpl->widget = widget;
    // An explicit hide keeps Qt from showing the bar along with its parent.
    widget->hide();

    const QFont font = platform::qt::templateFont(*pTemplate);
    const platform::core::BaseUnits units = platform::qt::baseUnitsOf(font);
    widget->setFont(font);
    m_sizeDefault = platform::core::templateSize(*pTemplate, units);
    widget->setGeometry(platform::core::dialogToPixelsX(pTemplate->x, units),
                        platform::core::dialogToPixelsY(pTemplate->y, units), m_sizeDefault.cx, m_sizeDefault.cy);
    platform::qt::createTemplateControls(this, *pTemplate, font, units);
    // The far right and bottom edges may come from different controls: rects ending at (80, 20)
    // and (150, 14) give 150 × 20.
    m_sizeControls = CSize(0, 0);
    for (const platform::core::ControlPlacement& placement : platform::core::layoutTemplate(*pTemplate, units)) {
        m_sizeControls.cx = std::max<LONG>(m_sizeControls.cx, placement.rect.right);
        m_sizeControls.cy = std::max<LONG>(m_sizeControls.cy, placement.rect.bottom);
    }
    return TRUE;
}
