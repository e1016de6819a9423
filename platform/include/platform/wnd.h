// Windows: class registration, creation, painting requests, timers, controls and destruction.
#pragma once

#include "platform/cmd_target.h"

struct HICON__;
using HICON = HICON__*;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HFONT__;
using HFONT = HFONT__*;

// Window styles. Values are our own; the low 16 bits belong to the control kinds below.
enum : DWORD {
    WS_CHILD = 0x40000000,
    WS_VISIBLE = 0x10000000,
    WS_CLIPCHILDREN = 0x02000000,
    WS_CAPTION = 0x00C00000,     // a title bar
    WS_SYSMENU = 0x00080000,     // the window menu and the close box
    WS_THICKFRAME = 0x00040000,  // resizable
    WS_GROUP = 0x00020000,       // starts a group of controls
    WS_TABSTOP = 0x00010000,
    WS_POPUP = 0x80000000,

    DS_MODALFRAME = 0x0080,  // a dialog's frame
    DS_SETFONT = 0x0040,     // the template names a font

    BS_PUSHBUTTON = 0x0000,
    BS_DEFPUSHBUTTON = 0x0001,    // the button Enter presses
    BS_AUTORADIOBUTTON = 0x0009,  // checks itself and unchecks the rest of its group
    BS_TYPEMASK = 0x000F,

    ES_READONLY = 0x0800,

    SS_LEFT = 0x0000,
    SS_ICON = 0x0003,
};

// Class styles.
enum : UINT {
    CS_VREDRAW = 0x0001,  // repaint everything when the height changes
    CS_HREDRAW = 0x0002,  // repaint everything when the width changes
};

// Show commands.
enum : int {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
};

// SetWindowPos flags.
enum : UINT {
    SWP_SHOWWINDOW = 0x0040,
};

using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// Registers a window class and returns its name for CreateEx; the same arguments give the same
// name. A null brush means the class erases nothing: the window paints every pixel itself.
LPCSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr, HBRUSH hbrBackground = nullptr,
                           HICON hIcon = nullptr);

class CWnd : public CCmdTarget {
public:
    CWnd();
    // Destroys the window if it still exists.
    ~CWnd() override;

    // Creates a top-level window (hWndParent must be null) of a class registered with
    // AfxRegisterWndClass, with the class's icon, the title and the position and size given;
    // without WS_THICKFRAME its size is fixed. WM_CREATE runs before CreateEx returns; if its
    // handler returns -1 the window is destroyed again (PostNcDestroy runs, as on any destruction)
    // and CreateEx returns FALSE. WS_VISIBLE shows the window once it is created. dwExStyle and
    // nIDorHMenu travel unused.
    BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y, int nWidth,
                  int nHeight, HWND hWndParent, UINT_PTR nIDorHMenu);

    // Sends WM_DESTROY, destroys the child windows, then sends WM_NCDESTROY: the object lets go of
    // the window (m_hWnd becomes null), and if it was the application's main window, the
    // application has none and the message loop is asked to end; last, PostNcDestroy runs.
    // Returns FALSE when there is no window.
    BOOL DestroyWindow();

    // SW_SHOWNORMAL shows the window, SW_HIDE hides it; returns whether it was visible before.
    BOOL ShowWindow(int nCmdShow);

    // Paints the invalid region now, through WM_PAINT, if the window is visible; else nothing.
    void UpdateWindow();

    // Whether nothing painted now would show: the window is minimised, hidden, or not on the
    // screen at all (unmapped). Its invalid region waits for it to show again; a window that
    // comes back from being minimised is repainted whole.
    BOOL IsIconic() const;

    // Adds lpRect (client coordinates; null: the whole client area) to the invalid region, which
    // WM_PAINT repaints later, or at once on UpdateWindow. Erasing uses the class's brush, so with
    // no brush bErase changes nothing.
    void InvalidateRect(LPCRECT lpRect, BOOL bErase = TRUE);

    // InvalidateRect for each of nCount rects at once, erasing nothing: for the many small rects
    // of one change, which one by one would cost time in the square of their number. The region
    // is kept in bands of rows, each band cut at every top and bottom of a rect that crosses it,
    // and the paint, GetPaintRects and the update of the screen each go over it rect by rect: rects
    // that share their top and bottom make the fewest, and one band costs least.
    void InvalidateRects(const RECT* pRects, size_t nCount);

    // Whether a paint writes every device pixel of its region when it writes the logical rects it
    // was given: so while each logical pixel is a whole block of device pixels. At a fractional
    // scale the region is rounded out to device pixels, and the edges of a part repainted would
    // show what the platform's buffer held before, which need not be the last picture.
    BOOL IsPixelExact() const;

    // The client area: (0, 0) to its width and height.
    void GetClientRect(LPRECT lpRect) const;

    // The smallest client area, in pixels, that a top-level window can be sized to, by the user
    // or the program; a window smaller now grows to it at once. (0, 0) lets it shrink to nothing.
    // Where the desktop may give a window its size and take none larger (a screen narrower than
    // the minimum, full screen), the minimum gives way to the screen's size.
    void SetMinClientSize(int cx, int cy);

    // Sends WM_TIMER with nIDEvent every nElapse ms, also while a modal loop runs; a second call
    // with the same id restarts it. lpfnTimer must be null. Returns nIDEvent, or 0 without window.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer);

    // Delivers the message to this window's WindowProc and returns its result.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // The child control or window with id nID, or null.
    CWnd* GetDlgItem(int nID) const;

    // Sets the text of child control nID.
    void SetDlgItemText(int nID, LPCSTR lpszString);

    // Checks radio button nIDCheck and unchecks every other button with an id from nIDFirst to
    // nIDLast. Sends no notification.
    void CheckRadioButton(int nIDFirst, int nIDLast, int nIDCheck);

    // The first checked button in id order from nIDFirst to nIDLast, or 0 if none is checked.
    int GetCheckedRadioButton(int nIDFirst, int nIDLast);

    // Hides this control's caret. A read-only field draws none in the first place.
    void HideCaret();

    // Moves and sizes the window (parent's client coordinates). pWndInsertAfter must be &wndTop:
    // the window goes above its siblings. SWP_SHOWWINDOW also shows it.
    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
    static const CWnd wndTop;

    const platform::MessageMap* GetMessageMap() const override;

    HWND m_hWnd = nullptr;  // the window, null while there is none

    struct Impl;
    Impl* m_pImpl = nullptr;  // the backend's side of the window, null while there is none

protected:
    // Looks the message up in the message map, runs WM_COMMAND through OnCommand (answering 1 if
    // it was handled), and gives everything unhandled to DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Routes a command: OnCmdMsg(LOWORD(wParam), HIWORD(wParam), ...). Returns whether it was handled.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

    // The backend's own processing: WM_CREATE succeeds, WM_CLOSE destroys the window, WM_SETFONT
    // sets a control's font, WM_PAINT paints what the window kind paints by itself.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Called after the window is gone (see DestroyWindow); the object may delete itself here.
    virtual void PostNcDestroy();

    // The default handlers that derived classes call first: creation goes on (0), a tick does nothing.
    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnTimer(UINT_PTR nIDEvent);

    static const platform::MessageMap messageMap;
};
