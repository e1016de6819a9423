// Implements CWnd (creation, messages, painting requests, timers, controls, destruction) and the
// widget that turns Qt's events into messages. UI thread only.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScreen>
#include <QTimerEvent>
#include <QWindow>
#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/core/app_state.h"
#include "platform/core/message_map.h"
#include "platform/core/wnd_class.h"
#include "platform/ctrl_bar.h"
#include "platform/dialog.h"
#include "platform/qt/impl.h"
#include "platform/qt/widget_access.h"
#include "platform/win_app.h"

namespace platform::qt {

WndWidget::WndWidget(CWnd::Impl* pImpl, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_pImpl(pImpl) {}

void WndWidget::paintEvent(QPaintEvent* event) {
    if (m_pImpl == nullptr)
        return;
    // The region painted now is valid again, whatever the handler draws.
    m_pImpl->invalid -= event->region();
    m_pImpl->bPainting = true;
    m_pImpl->painting = event->region();
    m_pImpl->pWnd->SendMessage(WM_PAINT);
    // The handler may have destroyed the window; the widget outlives that until deferred deletion.
    if (m_pImpl != nullptr) {
        m_pImpl->bPainting = false;
        m_pImpl->painting = QRegion();
    }
}

void WndWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (m_pImpl == nullptr || event->type() != QEvent::WindowStateChange)
        return;
    // Back from being minimised, the whole window is repainted, as the system does it; what
    // was invalidated meanwhile could not be painted.
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    if (change->oldState().testFlag(Qt::WindowMinimized) && !isMinimized()) {
        m_pImpl->invalid += rect();
        update();
    }
}

void WndWidget::timerEvent(QTimerEvent* event) {
    if (m_pImpl == nullptr)
        return;
    for (const auto& [nIDEvent, nQtId] : m_pImpl->timers) {
        if (nQtId == event->timerId()) {
            m_pImpl->pWnd->SendMessage(WM_TIMER, nIDEvent);
            return;
        }
    }
}

void WndWidget::queuePaint() {
    if (m_pImpl == nullptr || m_pImpl->bPaintQueued)
        return;
    m_pImpl->bPaintQueued = true;
    // Posted to the widget, the call goes when the widget goes.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_pImpl == nullptr)
                return;
            m_pImpl->bPaintQueued = false;
            if (!m_pImpl->invalid.isEmpty())
                update(m_pImpl->invalid);
        },
        Qt::QueuedConnection);
}

bool WndWidget::ownsTimer(int nQtId) const {
    if (m_pImpl == nullptr)
        return false;
    for (const auto& entry : m_pImpl->timers) {
        if (entry.second == nQtId)
            return true;
    }
    return false;
}

void WndWidget::closeEvent(QCloseEvent* event) {
    // The window closes through WM_CLOSE; Qt must not hide it on its own.
    event->ignore();
    if (m_pImpl != nullptr)
        m_pImpl->pWnd->SendMessage(WM_CLOSE);
}

void WndWidget::keyPressEvent(QKeyEvent* event) {
    if (m_pImpl == nullptr || m_pImpl->kind != WndKind::Dialog) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_pImpl->nDefaultButton != 0) {
        m_pImpl->pWnd->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(m_pImpl->nDefaultButton), BN_CLICKED));
    } else if (key == Qt::Key_Escape) {
        m_pImpl->pWnd->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
    } else {
        QWidget::keyPressEvent(event);
    }
}

CWnd::Impl* attachImpl(CWnd* pWnd, WndKind kind, CWnd* pParent) {
    auto* pImpl = new CWnd::Impl;
    pImpl->pWnd = pWnd;
    pImpl->kind = kind;
    pImpl->pParent = pParent;
    if (pParent != nullptr && pParent->m_pImpl != nullptr)
        pParent->m_pImpl->children.push_back(pWnd);
    pWnd->m_pImpl = pImpl;
    pWnd->m_hWnd = toHwnd(pImpl);
    return pImpl;
}

namespace {

Qt::WindowFlags topLevelFlags(DWORD dwStyle) {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    if ((dwStyle & WS_CAPTION) == WS_CAPTION)
        flags |= Qt::WindowTitleHint;
    if ((dwStyle & WS_SYSMENU) != 0)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    return flags;
}

}  // namespace

}  // namespace platform::qt

using platform::qt::WndKind;
using platform::qt::WndWidget;

const CWnd CWnd::wndTop;

CWnd::CWnd() = default;

CWnd::~CWnd() {
    if (m_pImpl != nullptr)
        DestroyWindow();
}

BOOL CWnd::CreateEx(DWORD, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y, int nWidth,
                    int nHeight, [[maybe_unused]] HWND hWndParent, UINT_PTR) {
    assert(hWndParent == nullptr && "CreateEx makes top-level windows only");
    const platform::core::WndClass* pClass = platform::core::findWndClass(lpszClassName);
    if (pClass == nullptr || m_pImpl != nullptr)
        return FALSE;

    CWnd::Impl* pImpl = platform::qt::attachImpl(this, WndKind::Window, nullptr);
    auto* widget = new WndWidget(pImpl, nullptr, platform::qt::topLevelFlags(dwStyle));
    pImpl->widget = widget;
    // No background brush: nothing erases, every pixel comes from WM_PAINT.
    widget->setAttribute(Qt::WA_OpaquePaintEvent);
    widget->setAttribute(Qt::WA_NoSystemBackground);
    // Without the redraw styles only newly uncovered parts repaint after a resize.
    if ((pClass->nStyle & (CS_HREDRAW | CS_VREDRAW)) != (CS_HREDRAW | CS_VREDRAW))
        widget->setAttribute(Qt::WA_StaticContents);
    if (pClass->hCursor != nullptr)
        widget->setCursor(Qt::ArrowCursor);
    widget->setWindowTitle(QString::fromUtf8(lpszWindowName != nullptr ? lpszWindowName : ""));
    widget->setWindowIcon(platform::qt::iconFromHandle(pClass->hIcon));
    // The size is the window's; it has no frame of its own, a window manager adds one around it.
    widget->move(x, y);
    widget->resize(nWidth, nHeight);

    if (SendMessage(WM_CREATE) == -1) {
        DestroyWindow();
        return FALSE;
    }
    if (m_pImpl == nullptr)
        return FALSE;
    if ((dwStyle & WS_THICKFRAME) == 0)
        widget->setFixedSize(widget->size());
    if ((dwStyle & WS_VISIBLE) != 0)
        widget->show();
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    CWnd::Impl* pImpl = m_pImpl;
    if (pImpl == nullptr || pImpl->bDestroying)
        return FALSE;
    pImpl->bDestroying = true;
    if (pImpl->widget != nullptr && QCoreApplication::instance() != nullptr)
        pImpl->widget->hide();

    SendMessage(WM_DESTROY);
    // Children go before the window's last message, so none outlives its parent's object.
    const std::vector<CWnd*> children = pImpl->children;
    for (CWnd* pChild : children)
        pChild->DestroyWindow();
    SendMessage(WM_NCDESTROY);

    // The framework's own processing of the last message.
    if (CWinApp* pApp = AfxGetApp(); pApp != nullptr && pApp->m_pMainWnd == this) {
        pApp->m_pMainWnd = nullptr;
        platform::core::postQuit(0);
    }
    if (pImpl->pParent != nullptr && pImpl->pParent->m_pImpl != nullptr) {
        auto& siblings = pImpl->pParent->m_pImpl->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    if (QWidget* widget = pImpl->widget.data(); widget != nullptr && QCoreApplication::instance() != nullptr) {
        for (const auto& timer : pImpl->timers)
            widget->killTimer(timer.second);
        if (auto* wndWidget = dynamic_cast<WndWidget*>(widget))
            wndWidget->detach();
        // Until deferred deletion a click could still reach a handler of a window that is gone.
        for (const QMetaObject::Connection& connection : pImpl->connections)
            QObject::disconnect(connection);
        // Deferred: the window may be going away from inside one of its own event handlers.
        widget->deleteLater();
    }
    m_pImpl = nullptr;
    m_hWnd = nullptr;
    delete pImpl;
    PostNcDestroy();
    return TRUE;
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    if (m_pImpl == nullptr || m_pImpl->widget == nullptr)
        return FALSE;
    const BOOL bWasVisible = m_pImpl->widget->isVisible() ? TRUE : FALSE;
    if (nCmdShow == SW_HIDE)
        m_pImpl->widget->hide();
    else
        m_pImpl->widget->show();
    return bWasVisible;
}

void CWnd::UpdateWindow() {
    if (m_pImpl == nullptr || m_pImpl->widget == nullptr || m_pImpl->invalid.isEmpty())
        return;
    if (m_pImpl->widget->isVisible())
        m_pImpl->widget->repaint(m_pImpl->invalid);
}

BOOL CWnd::IsIconic() const {
    const QWidget* widget = m_pImpl != nullptr ? m_pImpl->widget.data() : nullptr;
    if (widget == nullptr || !widget->isVisible() || widget->window()->isMinimized())
        return TRUE;
    const QWindow* window = widget->window()->windowHandle();
    return window == nullptr || !window->isExposed() ? TRUE : FALSE;
}

void CWnd::InvalidateRect(LPCRECT lpRect, BOOL) {
    if (m_pImpl == nullptr || m_pImpl->widget == nullptr)
        return;
    QWidget* widget = m_pImpl->widget;
    const QRect all = widget->rect();
    const QRect rect = lpRect != nullptr ? QRect(lpRect->left, lpRect->top, lpRect->right - lpRect->left,
                                                 lpRect->bottom - lpRect->top)
                                               .intersected(all)
                                         : all;
    if (rect.isEmpty())
        return;
    m_pImpl->invalid += rect;
    // The system sends WM_PAINT only while something is invalid, so an UpdateWindow before the
    // next turn of the loop leaves no paint to come. Asked of the toolkit at once, the paint
    // request would still arrive after UpdateWindow had painted, and find nothing to do: one
    // more message, and one more turn of the loop, for every scroll step.
    if (auto* wndWidget = dynamic_cast<platform::qt::WndWidget*>(widget))
        wndWidget->queuePaint();
    else
        widget->update(rect);
}

namespace platform::qt {

QRegion regionOf(const RECT* pRects, size_t nCount, const QRect& bounds) {
    std::vector<QRect> rects;
    rects.reserve(nCount);
    std::vector<int> edges;  // every top and every bottom (excluded), where a band may begin
    edges.reserve(2 * nCount);
    for (size_t i = 0; i < nCount; ++i) {
        const RECT& r = pRects[i];
        const QRect rect = QRect(r.left, r.top, r.right - r.left, r.bottom - r.top).intersected(bounds);
        if (rect.isEmpty())
            continue;
        rects.push_back(rect);
        edges.push_back(rect.top());
        edges.push_back(rect.bottom() + 1);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    // The toolkit's own form, made in one go: bands from top to bottom, each band's rects left to
    // right, none touching. Many rects at many heights would take long this way; so would rects
    // that overlap: both are left to the unions.
    if (rects.empty() || edges.size() * rects.size() > 1u << 16)
        return {};
    std::sort(rects.begin(), rects.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
    std::vector<QRect> banded;
    size_t nBand = 0;  // where the band before the current one begins in banded
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        const int y0 = edges[i];
        const int y1 = edges[i + 1];
        const size_t nBegin = banded.size();
        for (const QRect& rect : rects) {
            if (rect.top() > y0 || rect.bottom() + 1 < y1)
                continue;
            if (banded.size() > nBegin && banded.back().right() >= rect.left() - 1) {
                if (banded.back().right() >= rect.left())
                    return {};  // overlapping
                banded.back().setRight(rect.right());
            } else {
                banded.push_back(QRect(rect.left(), y0, rect.width(), y1 - y0));
            }
        }
        // A band that repeats the one above it, and touches it, lengthens it.
        const size_t nInBand = banded.size() - nBegin;
        if (nInBand != 0 && nBegin - nBand == nInBand && banded[nBand].bottom() + 1 == y0 &&
            std::equal(banded.begin() + static_cast<std::ptrdiff_t>(nBand),
                       banded.begin() + static_cast<std::ptrdiff_t>(nBegin),
                       banded.begin() + static_cast<std::ptrdiff_t>(nBegin),
                       [](const QRect& a, const QRect& b) { return a.left() == b.left() && a.right() == b.right(); })) {
            for (size_t k = nBand; k < nBegin; ++k)
                banded[k].setBottom(y1 - 1);
            banded.resize(nBegin);
        } else if (nInBand != 0) {
            nBand = nBegin;
        }
    }
    QRegion region;
    region.setRects(banded.data(), static_cast<int>(banded.size()));
    return region;
}

}  // namespace platform::qt

void CWnd::InvalidateRects(const RECT* pRects, size_t nCount) {
    if (m_pImpl == nullptr || m_pImpl->widget == nullptr || nCount == 0)
        return;
    QWidget* widget = m_pImpl->widget;
    const QRect all = widget->rect();
    QRegion region = platform::qt::regionOf(pRects, nCount, all);
    if (region.isEmpty()) {
        // Each union costs the rects of both regions: merged in pairs, n rects cost n log n.
        std::vector<QRegion> regions;
        regions.reserve(nCount);
        for (size_t i = 0; i < nCount; ++i) {
            const RECT& r = pRects[i];
            const QRect rect = QRect(r.left, r.top, r.right - r.left, r.bottom - r.top).intersected(all);
            if (!rect.isEmpty())
                regions.emplace_back(rect);
        }
        if (regions.empty())
            return;
        for (size_t nStep = 1; nStep < regions.size(); nStep *= 2) {
            for (size_t i = 0; i + nStep < regions.size(); i += 2 * nStep)
                regions[i] += regions[i + nStep];
        }
        region = regions[0];
    }
    m_pImpl->invalid += region;
    if (auto* wndWidget = dynamic_cast<platform::qt::WndWidget*>(widget))
        wndWidget->queuePaint();
    else
        widget->update(region);
}

BOOL CWnd::IsPixelExact() const {
    const QWidget* widget = m_pImpl != nullptr ? m_pImpl->widget.data() : nullptr;
    if (widget == nullptr)
        return FALSE;
    const qreal ratio = widget->devicePixelRatioF();
    return ratio >= 1 && ratio == std::floor(ratio) ? TRUE : FALSE;
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    const QWidget* widget = m_pImpl != nullptr ? m_pImpl->widget.data() : nullptr;
    *lpRect = RECT{0, 0, widget != nullptr ? widget->width() : 0, widget != nullptr ? widget->height() : 0};
}

namespace {

// The minimum as asked, but on Wayland never above the size of the window's screen. A compositor
// there may give a window its size (full screen, maximised, a kiosk) and end the connection of a
// client whose window comes out larger, while the toolkit keeps a window at its minimum whatever
// it is told: on a screen narrower than the minimum that would end the program.
void applyMinSize(QWidget* widget, QSize size) {
    static const bool bMustFit = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (const QScreen* screen = widget->screen(); bMustFit && screen != nullptr)
        size = size.boundedTo(screen->availableSize());
    widget->setMinimumSize(size);
}

}  // namespace

void CWnd::SetMinClientSize(int cx, int cy) {
    if (m_pImpl == nullptr || m_pImpl->widget == nullptr)
        return;
    QWidget* widget = m_pImpl->widget;
    // A window moved to another screen is bounded by that one; the connection goes with the window.
    if (QWindow* window = widget->windowHandle(); window != nullptr && !m_pImpl->sizeMin.isValid()) {
        CWnd::Impl* pImpl = m_pImpl;
        m_pImpl->connections.push_back(QObject::connect(window, &QWindow::screenChanged, widget,
                                                        [pImpl] { applyMinSize(pImpl->widget, pImpl->sizeMin); }));
    }
    m_pImpl->sizeMin = QSize(cx, cy);
    applyMinSize(widget, m_pImpl->sizeMin);
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC) {
    if (m_pImpl == nullptr || m_pImpl->widget == nullptr)
        return 0;
    QWidget* widget = m_pImpl->widget;
    auto found = m_pImpl->timers.find(nIDEvent);
    if (found != m_pImpl->timers.end()) {
        widget->killTimer(found->second);
        m_pImpl->timers.erase(found);
    }
    const int nQtId = widget->startTimer(static_cast<int>(nElapse));
    if (nQtId == 0)
        return 0;
    m_pImpl->timers[nIDEvent] = nQtId;
    return nIDEvent;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) { return WindowProc(message, wParam, lParam); }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A handled command answers 1, so that whoever passed it on learns that it was handled.
    if (message == WM_COMMAND)
        return OnCommand(wParam, lParam) ? 1 : DefWindowProc(message, wParam, lParam);
    const platform::MessageEntry* pEntry = platform::core::findMessageEntry(GetMessageMap(), message, 0);
    if (pEntry != nullptr)
        return pEntry->pfnAdapter(*this, pEntry->handler, wParam, lParam);
    return DefWindowProc(message, wParam, lParam);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) { return OnCmdMsg(LOWORD(wParam), HIWORD(wParam), nullptr, nullptr); }

int CWnd::OnCreate(LPCREATESTRUCT) { return 0; }

void CWnd::OnTimer(UINT_PTR) {}

void CWnd::PostNcDestroy() {}

CWnd* CWnd::GetDlgItem(int nID) const {
    if (m_pImpl == nullptr)
        return nullptr;
    for (CWnd* pChild : m_pImpl->children)
        if (pChild->m_pImpl != nullptr && pChild->m_pImpl->nId == static_cast<UINT>(nID))
            return pChild;
    return nullptr;
}

void CWnd::SetDlgItemText(int nID, LPCSTR lpszString) {
    CWnd* pItem = GetDlgItem(nID);
    if (pItem == nullptr || pItem->m_pImpl->widget == nullptr)
        return;
    const QString text = QString::fromUtf8(lpszString != nullptr ? lpszString : "");
    QWidget* widget = pItem->m_pImpl->widget;
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(text);
}

namespace {

QAbstractButton* buttonOf(const CWnd* pWnd) {
    if (pWnd == nullptr || pWnd->m_pImpl == nullptr)
        return nullptr;
    return qobject_cast<QAbstractButton*>(pWnd->m_pImpl->widget.data());
}

}  // namespace

void CWnd::CheckRadioButton(int nIDFirst, int nIDLast, int nIDCheck) {
    if (m_pImpl == nullptr)
        return;
    for (CWnd* pChild : m_pImpl->children) {
        QAbstractButton* button = buttonOf(pChild);
        const int nId = static_cast<int>(pChild->m_pImpl->nId);
        if (button == nullptr || nId < nIDFirst || nId > nIDLast)
            continue;
        // An exclusive group refuses to uncheck its checked button; this call may leave none checked.
        QButtonGroup* group = button->group();
        const bool bExclusive = group != nullptr && group->exclusive();
        if (bExclusive)
            group->setExclusive(false);
        button->setChecked(nId == nIDCheck);
        if (bExclusive)
            group->setExclusive(true);
    }
}

int CWnd::GetCheckedRadioButton(int nIDFirst, int nIDLast) {
    for (int nId = nIDFirst; nId <= nIDLast; ++nId) {
        QAbstractButton* button = buttonOf(GetDlgItem(nId));
        if (button != nullptr && button->isChecked())
            return nId;
    }
    return 0;
}

// A read-only QLineEdit, the only control the program hides a caret in, draws none.
void CWnd::HideCaret() {}

BOOL CWnd::SetWindowPos(const CWnd*, int x, int y, int cx, int cy, UINT nFlags) {
    if (m_pImpl == nullptr || m_pImpl->widget == nullptr)
        return FALSE;
    QWidget* widget = m_pImpl->widget;
    widget->setGeometry(x, y, cx, cy);
    widget->raise();
    if ((nFlags & SWP_SHOWWINDOW) != 0)
        widget->show();
    return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pImpl == nullptr)
        return 0;
    switch (message) {
    case WM_CLOSE:
        // A dialog's close box is its cancel button; any other window goes away.
        if (m_pImpl->kind == WndKind::Dialog)
            SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
        else
            DestroyWindow();
        return 0;
    case WM_SETFONT:
        if (QWidget* widget = m_pImpl->widget; widget != nullptr) {
            if (auto* pFont = reinterpret_cast<CGdiObject::Impl*>(wParam))
                widget->setFont(pFont->font);
            if (lParam != 0)
                widget->update();
        }
        return 0;
    case WM_PAINT:
        if (m_pImpl->bPainting && (m_pImpl->kind == WndKind::Bar || m_pImpl->kind == WndKind::Dialog)) {
            // Bars and dialogs paint the button face; a bar with CBRS_BORDER_BOTTOM adds its line.
            QWidget* widget = m_pImpl->widget;
            QPainter painter(widget);
            painter.fillRect(widget->rect(), widget->palette().color(QPalette::Button));
            if (m_pImpl->kind == WndKind::Bar && (m_pImpl->dwBarStyle & CBRS_BORDER_BOTTOM) != 0) {
                painter.fillRect(QRect(0, widget->height() - 1, widget->width(), 1),
                                 widget->palette().color(QPalette::Dark));
            }
        }
        return 0;
    default:
        return 0;
    }
}
