// The application object: start-up and exit hooks, idle processing, resources, the main window.
#pragma once

#include "platform/wnd.h"

// The standard cursor a window class can name.
inline constexpr LPCSTR IDC_ARROW = "arrow";

namespace platform {

// The application's main window. Assigning it also tells the backend, which owns the
// application's message boxes to it.
class MainWndSlot {
public:
    MainWndSlot& operator=(CWnd* pWnd);
    operator CWnd*() const { return m_pWnd; }
    CWnd* operator->() const { return m_pWnd; }
    // So that static_cast<CDerivedWnd*>(m_pMainWnd) reads as it would on a plain pointer.
    template <class T>
    explicit operator T*() const { return static_cast<T*>(m_pWnd); }

private:
    CWnd* m_pWnd = nullptr;
};

}  // namespace platform

class CWinApp : public CCmdTarget {
public:
    // Becomes the application object (there is one at a time). With no name, the application's
    // title is string AFX_IDS_APP_TITLE; the title captions the application's message boxes.
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    ~CWinApp() override;

    // Start-up; FALSE makes the program end. The base does nothing and returns TRUE.
    virtual BOOL InitInstance();

    // Idle processing while the message queue is empty; nonzero asks for another call. The base
    // asks for more only for lCount 0.
    virtual BOOL OnIdle(LONG lCount);

    // Exit processing; returns the program's exit code: the one the message loop ended with.
    virtual int ExitInstance();

    // The message loop: delivers messages, calls OnIdle while none is pending, and ends when the
    // main window is destroyed; then returns ExitInstance().
    virtual int Run();

    // Icon nIDResource of the module's resources, or null.
    HICON LoadIcon(UINT nIDResource) const;

    // The standard cursor named (IDC_ARROW), or null.
    HCURSOR LoadStandardCursor(LPCSTR lpszCursorName) const;

    const platform::MessageMap* GetMessageMap() const override;

    LPCSTR m_pszAppName;                   // the title
    int m_nCmdShow = SW_SHOWNORMAL;        // how the program was asked to show its window
    platform::MainWndSlot m_pMainWnd;      // null until start-up sets it, and again once it is destroyed

protected:
    static const platform::MessageMap messageMap;
};

// The application object, or null if there is none.
CWinApp* AfxGetApp();

// The application's main window, or null.
CWnd* AfxGetMainWnd();
