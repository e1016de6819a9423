// Implements the application object's construction and destruction, the QApplication behind it,
// and the accessors of backend.h. UI thread only. (The destructor, the class's first virtual
// function, places its virtual table here, beside the backend's Run.)
#include <QApplication>
#include <string>

#include "platform/core/app_state.h"
#include "platform/qt/backend.h"
#include "platform/qt/impl.h"
#include "platform/win_app.h"

namespace platform::qt {

void ensureApplication() {
    if (QCoreApplication::instance() != nullptr)
        return;
    // Qt keeps argc and argv for the life of the application; the title names the program.
    static std::string name;
    static char* argv[2] = {nullptr, nullptr};
    static int argc = 1;
    CWinApp* pApp = AfxGetApp();
    name = pApp != nullptr && pApp->m_pszAppName != nullptr && pApp->m_pszAppName[0] != '\0' ? pApp->m_pszAppName
                                                                                               : "application";
    argv[0] = name.data();
    new QApplication(argc, argv);
}

QWidget* widgetOf(const CWnd* pWnd) {
    return pWnd != nullptr && pWnd->m_pImpl != nullptr ? pWnd->m_pImpl->widget.data() : nullptr;
}

const QImage* imageOf(const CBitmap& bitmap) {
    return bitmap.m_pImpl != nullptr && bitmap.m_pImpl->kind == CGdiObject::Impl::Kind::Bitmap
               ? &bitmap.m_pImpl->image
               : nullptr;
}

}  // namespace platform::qt

CWinApp::CWinApp(const platform::ModuleResources& resources) {
    platform::core::setApplication(this, resources);
    m_pszAppName = platform::core::findString(AFX_IDS_APP_TITLE);
    if (m_pszAppName == nullptr)
        m_pszAppName = "";
}

CWinApp::~CWinApp() {
    if (AfxGetApp() == this)
        platform::core::setApplication(nullptr, {});
}
