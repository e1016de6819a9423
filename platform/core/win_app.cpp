// The backend-free part of the application object: its default virtuals and resources.
#include "platform/win_app.h"

#include <cstring>

#include "platform/core/app_state.h"

CWinApp* AfxGetApp() { return platform::core::application(); }

CWnd* AfxGetMainWnd() {
    CWinApp* pApp = AfxGetApp();
    return pApp != nullptr ? pApp->m_pMainWnd : nullptr;
}

const platform::MessageMap CWinApp::messageMap{&CCmdTarget::messageMap, nullptr, 0};

const platform::MessageMap* CWinApp::GetMessageMap() const { return &messageMap; }

int CWinApp::ParseCommandLine(int, char*[]) { return -1; }

BOOL CWinApp::InitInstance() { return TRUE; }

BOOL CWinApp::OnIdle(LONG lCount) { return lCount == 0 ? TRUE : FALSE; }

int CWinApp::ExitInstance() { return platform::core::quitCode(); }

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    // The handle is the resource record itself; the backend makes a picture of it where one is shown.
    return reinterpret_cast<HICON>(const_cast<platform::IconResource*>(platform::core::findIcon(nIDResource)));
}

HCURSOR CWinApp::LoadStandardCursor(LPCSTR lpszCursorName) const {
    if (lpszCursorName == nullptr || std::strcmp(lpszCursorName, IDC_ARROW) != 0)
        return nullptr;
    return reinterpret_cast<HCURSOR>(const_cast<char*>(IDC_ARROW));
}
