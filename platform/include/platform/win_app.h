// The application object: start-up and exit hooks, idle processing, resources, the main window.
#pragma once

#include "platform/resource.h"
#include "platform/wnd.h"

// The standard cursor a window class can name.
inline constexpr LPCSTR IDC_ARROW = "arrow";

class CWinApp : public CCmdTarget {
public:
    // Becomes the application object (there is one at a time), with the program's resources: the
    // dialog templates, strings and icons the framework looks up by id, copied as a table of
    // pointers (what they point at must outlive the object). The title is string AFX_IDS_APP_TITLE.
    explicit CWinApp(const platform::ModuleResources& resources);
    ~CWinApp() override;

    // Reads the program's arguments (argv[0] is the program) before the toolkit or any window
    // exists; a negative result goes on to start-up, any other ends the program at once with that
    // exit code. The base takes no arguments and returns -1.
    virtual int ParseCommandLine(int argc, char* argv[]);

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

    // The backend reads these two where it needs them: the title captions the application's
    // message boxes, and the main window owns them.
    LPCSTR m_pszAppName;             // the title
    CWnd* m_pMainWnd = nullptr;      // null until start-up sets it, and again once it is destroyed
    int m_nCmdShow = SW_SHOWNORMAL;  // how the program was asked to show its window

protected:
    static const platform::MessageMap messageMap;
};

// The application object, or null if there is none.
CWinApp* AfxGetApp();

// The application's main window, or null.
CWnd* AfxGetMainWnd();
