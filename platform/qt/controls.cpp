// Implements the controls of dialog templates (buttons, radio groups, edit fields, texts, icons),
// the template font with its dialog base units, and icons from icon resources. UI thread only.
#include <QButtonGroup>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

#include "platform/core/app_state.h"
#include "platform/qt/impl.h"

namespace platform::qt {

namespace {

// Sends a button's click to the window that holds it, as WM_COMMAND with the button's id.
void notifyClicks(QAbstractButton* button, CWnd* pControl, CWnd* pParent) {
    pControl->m_pImpl->connections.push_back(
        QObject::connect(button, &QAbstractButton::clicked, button, [pControl, pParent]() {
            if (pControl->m_pImpl == nullptr || pParent->m_pImpl == nullptr)
                return;
            pParent->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(pControl->m_pImpl->nId), BN_CLICKED),
                                 reinterpret_cast<LPARAM>(pControl->m_hWnd));
        }));
}

QWidget* makeControl(const DialogItemTemplate& item, CWnd* pControl, CWnd* pParent, QWidget* parentWidget,
                     std::map<int, QButtonGroup*>& radioGroups, int nGroup) {
    const QString text = QString::fromUtf8(item.lpszText != nullptr ? item.lpszText : "");
    switch (item.kind) {
    case ControlKind::Button: {
        QAbstractButton* button = nullptr;
        if ((item.dwStyle & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
            auto* radio = new QRadioButton(text, parentWidget);
            // A button group overrides Qt's grouping of all radio buttons of one parent, so the
            // template's groups decide. Auto-exclusive stays on: assistive technology reads a
            // checkable button without it as a check box.
            QButtonGroup*& group = radioGroups[nGroup];
            if (group == nullptr)
                group = new QButtonGroup(parentWidget);
            group->addButton(radio);
            button = radio;
        } else {
            button = new QPushButton(text, parentWidget);
        }
        notifyClicks(button, pControl, pParent);
        return button;
    }
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(text, parentWidget);
        // Without WS_BORDER, which no template of the program gives, a field has no frame.
        edit->setFrame(false);
        if ((item.dwStyle & ES_READONLY) != 0) {
            edit->setReadOnly(true);
            // A read-only field sits on the button face, as texts do, not on the white of input.
            QPalette palette = edit->palette();
            palette.setColor(QPalette::Base, palette.color(QPalette::Button));
            edit->setPalette(palette);
        }
        return edit;
    }
    case ControlKind::Static: {
        auto* label = new QLabel(parentWidget);
        if ((item.dwStyle & SS_ICON) == SS_ICON) {
            // An icon control shows the icon at the standard icon size, from its top left.
            label->setPixmap(iconFromResource(item.nIconId).pixmap(32, 32));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        } else {
            label->setText(text);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        }
        return label;
    }
    }
    return nullptr;
}

}  // namespace

QFont templateFont(const DialogTemplate& tmpl) {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(tmpl.nPointSize);
    return font;
}

platform::core::BaseUnits baseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int nLetters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return platform::core::baseUnitsFromFont(nLetters, metrics.height());
}

UINT createTemplateControls(CWnd* pParent, const DialogTemplate& tmpl, const QFont& font,
                            platform::core::BaseUnits units) {
    QWidget* parentWidget = pParent->m_pImpl->widget;
    std::map<int, QButtonGroup*> radioGroups;
    UINT nDefaultButton = 0;
    for (const platform::core::ControlPlacement& placement : platform::core::layoutTemplate(tmpl, units)) {
        const DialogItemTemplate& item = *placement.pItem;
        auto control = std::make_unique<CWnd>();
        CWnd* pControl = control.get();
        CWnd::Impl* pImpl = attachImpl(pControl, WndKind::Control, pParent);
        pImpl->nId = item.nId;
        pParent->m_pImpl->ownedControls.push_back(std::move(control));

        QWidget* widget = makeControl(item, pControl, pParent, parentWidget, radioGroups, placement.nGroup);
        pImpl->widget = widget;
        widget->setFont(font);
        widget->setGeometry(placement.rect.left, placement.rect.top, placement.rect.Width(), placement.rect.Height());
        if (item.kind != ControlKind::Static)
            widget->setFocusPolicy((item.dwStyle & WS_TABSTOP) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
        if (item.lpszAccessibleName != nullptr)
            widget->setAccessibleName(QString::fromUtf8(item.lpszAccessibleName));
        if (item.kind == ControlKind::Button && (item.dwStyle & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            static_cast<QPushButton*>(widget)->setDefault(true);
            nDefaultButton = item.nId;
        }
        widget->show();
    }
    return nDefaultButton;
}

QIcon iconFromResource(UINT nIconId) {
    const IconResource* pIcon = core::findIcon(nIconId);
    return iconFromHandle(reinterpret_cast<HICON>(const_cast<IconResource*>(pIcon)));
}

QIcon iconFromHandle(HICON hIcon) {
    QIcon icon;
    const auto* pIcon = reinterpret_cast<const IconResource*>(hIcon);
    if (pIcon == nullptr)
        return icon;
    for (size_t i = 0; i < pIcon->nImages; ++i) {
        QPixmap pixmap;
        if (pixmap.loadFromData(pIcon->pImages[i].pData, static_cast<uint>(pIcon->pImages[i].nSize), "PNG"))
            icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace platform::qt
