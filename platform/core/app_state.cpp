// The framework's process-wide state: the application object, its resources, the end request.
#include "platform/core/app_state.h"

namespace platform::core {

namespace {

CWinApp* g_pApp = nullptr;
ModuleResources g_resources{};
// Kept apart from the code because 0 is a valid exit code and cannot stand for no request.
bool g_bQuitPosted = false;
int g_nQuitCode = 0;

// The entry with id nId of a resource table, or null.
template <class T>
const T* findById(const T* pTable, size_t nCount, UINT nId) {
    // The first of duplicate ids wins; a count of 0 gives null without reading pTable, which may
    // then be null.
    for (size_t i = 0; i < nCount; ++i)
        if (pTable[i].nId == nId)
            return &pTable[i];
    return nullptr;
}

}  // namespace

void setApplication(CWinApp* pApp, const ModuleResources& resources) {
    g_pApp = pApp;
    g_resources = resources;
}

CWinApp* application() { return g_pApp; }

// A second request before takeQuit replaces the code: postQuit(1), then postQuit(2), gives one
// true takeQuit, with 2.
void postQuit(int nExitCode) {
    g_bQuitPosted = true;
    g_nQuitCode = nExitCode;
}

bool takeQuit(int* pExitCode) {
    if (!g_bQuitPosted)
        return false;
    // Only the flag is cleared; the code stays, so quitCode() still answers after the request is
    // taken.
    g_bQuitPosted = false;
    if (pExitCode != nullptr)
        *pExitCode = g_nQuitCode;
    return true;
}

int quitCode() { return g_nQuitCode; }

const DialogTemplate* findDialogTemplate(UINT nId) { return findById(g_resources.pDialogs, g_resources.nDialogs, nId); }

LPCSTR findString(UINT nId) {
    const StringResource* pString = findById(g_resources.pStrings, g_resources.nStrings, nId);
    return pString != nullptr ? pString->lpszText : nullptr;
}

const IconResource* findIcon(UINT nId) { return findById(g_resources.pIcons, g_resources.nIcons, nId); }

}  // namespace platform::core
