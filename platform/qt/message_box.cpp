// Implements AfxMessageBox and MessageBox as modal QMessageBox dialogs.
#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "platform/msgbox.h"
#include "platform/qt/widget_access.h"
#include "platform/win_app.h"

namespace platform::qt {

namespace {

// UI thread only. Widgets need a QApplication; without one there is nothing to show.
int showBox(QWidget* owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return 0;
    const QMessageBox::Icon icon = (type & MB_ICONWARNING) ? QMessageBox::Warning : QMessageBox::NoIcon;
    QMessageBox box(icon, QString::fromUtf8(caption), QString::fromUtf8(text != nullptr ? text : ""), QMessageBox::Ok,
                    owner);
    box.exec();
    return IDOK;
}

}  // namespace

}  // namespace platform::qt

int AfxMessageBox(LPCSTR text, UINT type) {
    const CWinApp* pApp = AfxGetApp();
    return platform::qt::showBox(platform::qt::widgetOf(AfxGetMainWnd()), text,
                                 pApp != nullptr ? pApp->m_pszAppName : "", type);
}

int MessageBox(HWND, LPCSTR text, LPCSTR, UINT type) { return platform::qt::showBox(nullptr, text, "Error", type); }
