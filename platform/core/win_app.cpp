// The backend-free part of the application object: its registry, default virtuals and resources.
#include "platform/win_app.h"

#include <cstring>

#include "platform/core/app_state.h"
#include "platform/resource.h"

namespace platform::core {

namespace {

// UI thread only, like everything of the framework.
CWinApp* g_pApp = nullptr;
bool g_bQuitPosted = false;
int g_nQuitCode = 0;

}  // namespace

void setApplication(CWinApp* pApp) { g_pApp = pApp; }

void postQuit(int nExitCode) {
    g_bQuitPosted = true;
    g_nQuitCode = nExitCode;
}

bool takeQuit(int* pExitCode) {
    if (!g_bQuitPosted)
        return false;
    g_bQuitPosted = false;
    if (pExitCode != nullptr)
        *pExitCode = g_nQuitCode;
    return true;
}

}  // namespace platform::core

CWinApp* AfxGetApp() { return platform::core::g_pApp; }

CWnd* AfxGetMainWnd() {
    CWinApp* pApp = AfxGetApp();
    return pApp != nullptr ? static_cast<CWnd*>(pApp->m_pMainWnd) : nullptr;
}

const platform::MessageMap CWinApp::messageMap{&CCmdTarget::messageMap, nullptr, 0};

const platform::MessageMap* CWinApp::GetMessageMap() const { return &messageMap; }

BOOL CWinApp::InitInstance() { return TRUE; }

BOOL CWinApp::OnIdle(LONG lCount) { return lCount == 0 ? TRUE : FALSE; }

int CWinApp::ExitInstance() { return platform::core::g_nQuitCode; }

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    // The handle is the resource record itself; the backend makes a picture of it where one is shown.
    return reinterpret_cast<HICON>(const_cast<platform::IconResource*>(platform::findIcon(nIDResource)));
}

HCURSOR CWinApp::LoadStandardCursor(LPCSTR lpszCursorName) const {
    if (lpszCursorName == nullptr || std::strcmp(lpszCursorName, IDC_ARROW) != 0)
        return nullptr;
    return reinterpret_cast<HCURSOR>(const_cast<char*>(IDC_ARROW));
}
