// Implements CDialog: a modal dialog from a template, with its own loop and the OK and cancel
// commands. UI thread only.
#include <QEventLoop>
#include <QPointer>
#include <QWindow>
#include <cassert>
#include <iterator>

#include "platform/core/app_state.h"
#include "platform/dialog.h"
#include "platform/qt/impl.h"
#include "platform/win_app.h"

const platform::MessageEntry CDialog::messageEntries[] = {
    platform::MapCommand(IDOK, &CDialog::OnOK),
    platform::MapCommand(IDCANCEL, &CDialog::OnCancel),
};

const platform::MessageMap CDialog::messageMap{&CWnd::messageMap, messageEntries, std::size(messageEntries)};

const platform::MessageMap* CDialog::GetMessageMap() const { return &messageMap; }

CDialog::CDialog(UINT nIDTemplate) : m_nIDTemplate(nIDTemplate) {}

void CDialog::OnOK() { EndDialog(IDOK); }

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    m_bEnded = true;
    if (m_pImpl != nullptr && m_pImpl->pModalLoop != nullptr)
        m_pImpl->pModalLoop->quit();
}

INT_PTR CDialog::DoModal() {
    const platform::DialogTemplate* pTemplate = platform::core::findDialogTemplate(m_nIDTemplate);
    assert(pTemplate != nullptr && "no dialog template with this id among the program's resources");
    if (pTemplate == nullptr || m_pImpl != nullptr)
        return -1;

    CWnd* pOwner = AfxGetMainWnd();
    QWidget* ownerWidget = pOwner != nullptr && pOwner->m_pImpl != nullptr ? pOwner->m_pImpl->widget.data() : nullptr;

    CWnd::Impl* pImpl = platform::qt::attachImpl(this, platform::qt::WndKind::Dialog, nullptr);
    // Not a Qt child of the owner: disabling the owner below would disable the dialog with it.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if ((pTemplate->dwStyle & WS_SYSMENU) != 0)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    auto* widget = new platform::qt::WndWidget(pImpl, nullptr, flags);
    pImpl->widget = widget;
    widget->setWindowTitle(QString::fromUtf8(pTemplate->lpszCaption != nullptr ? pTemplate->lpszCaption : ""));

    const QFont font = platform::qt::templateFont(*pTemplate);
    const platform::core::BaseUnits units = platform::qt::baseUnitsOf(font);
    widget->setFont(font);
    const CSize size = platform::core::templateSize(*pTemplate, units);
    widget->setFixedSize(size.cx, size.cy);
    // The template's position counts from the owner's client area.
    QPoint origin = ownerWidget != nullptr ? ownerWidget->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
    widget->move(origin + QPoint(platform::core::dialogToPixelsX(pTemplate->x, units),
                                 platform::core::dialogToPixelsY(pTemplate->y, units)));
    pImpl->nDefaultButton = platform::qt::createTemplateControls(this, *pTemplate, font, units);
    if (ownerWidget != nullptr) {
        widget->winId();
        if (widget->windowHandle() != nullptr && ownerWidget->window()->windowHandle() != nullptr)
            widget->windowHandle()->setTransientParent(ownerWidget->window()->windowHandle());
    }
    widget->setWindowModality(Qt::ApplicationModal);

    m_bEnded = false;
    m_nModalResult = -1;
    // Guarded: the owner may be destroyed while the loop runs.
    const QPointer<QWidget> owner = ownerWidget;
    if (owner != nullptr)
        owner->setEnabled(false);
    widget->show();
    widget->activateWindow();

    QEventLoop loop;
    pImpl->pModalLoop = &loop;
    if (!m_bEnded)
        loop.exec();
    if (m_pImpl != nullptr)
        m_pImpl->pModalLoop = nullptr;

    // The owner comes back before the dialog goes, so that it can take the focus again.
    if (owner != nullptr)
        owner->setEnabled(true);
    DestroyWindow();
    return m_nModalResult;
}
