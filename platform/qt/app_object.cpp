// Implements the application object's construction and destruction, and the accessors of
// widget_access.h. UI thread only. (The destructor, the class's first virtual
// function, places its virtual table here, beside the backend's Run.)
#include "platform/core/app_state.h"
#include "platform/qt/impl.h"
#include "platform/qt/widget_access.h"
#include "platform/win_app.h"

namespace platform::qt {

QWidget* widgetOf(const CWnd* pWnd) {
    return pWnd != nullptr && pWnd->m_pImpl != nullptr ? pWnd->m_pImpl->widget.data() : nullptr;
}

const QImage* imageOf(const CBitmap& bitmap) {
    return bitmap.m_pImpl != nullptr && bitmap.m_pImpl->kind == CGdiObject::Impl::Kind::Bitmap ? &bitmap.m_pImpl->image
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
