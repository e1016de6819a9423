// Message maps as data: a static table of {message, handler} per class, linked to its base's table.
#pragma once

#include <cstddef>

#include "platform/types.h"

class CCmdTarget;
// What WM_CREATE carries; no handler reads it, so it stays opaque and the pointer null.
struct CREATESTRUCT;
using LPCREATESTRUCT = CREATESTRUCT*;

// The messages windows receive. Values are our own.
enum : UINT {
    WM_CREATE = 1,  // the handler returns 0 to go on, -1 to fail creation
    WM_DESTROY,     // the window is being destroyed, children still exist
    WM_NCDESTROY,   // the last message a window receives
    WM_CLOSE,       // the user asked to close the window
    WM_PAINT,       // the window has an invalid region to repaint
    WM_TIMER,       // wParam: the timer id
    WM_COMMAND,     // wParam: MAKEWPARAM(id, notification code); lParam: the control's HWND or 0
    WM_SETFONT,     // wParam: HFONT; lParam: redraw when nonzero
};

// Notification codes carried in WM_COMMAND. A command (menu, accelerator, button click) is 0.
enum : WORD {
    CN_COMMAND = 0,
    BN_CLICKED = 0,
};

namespace platform {

// One handler, kept as a member of CCmdTarget in the form of its signature; the entry's adapter
// knows which form it holds.
union MessageHandler {
    void (CCmdTarget::*pfnVoid)();
    int (CCmdTarget::*pfnCreate)(LPCREATESTRUCT);
    void (CCmdTarget::*pfnTimer)(UINT_PTR);

    constexpr MessageHandler(void (CCmdTarget::*pfn)()) : pfnVoid(pfn) {}
    constexpr MessageHandler(int (CCmdTarget::*pfn)(LPCREATESTRUCT)) : pfnCreate(pfn) {}
    constexpr MessageHandler(void (CCmdTarget::*pfn)(UINT_PTR)) : pfnTimer(pfn) {}
};

// Calls an entry's handler with the message's parameters; returns the message's result.
using MessageAdapter = LRESULT (*)(CCmdTarget& target, const MessageHandler& handler, WPARAM wParam, LPARAM lParam);

struct MessageEntry {
    UINT nMessage;  // the message; WM_COMMAND for a command entry
    UINT nId;       // the command id of a WM_COMMAND entry, 0 otherwise
    MessageAdapter pfnAdapter;
    MessageHandler handler;
};

// One class's table. Each message, and for WM_COMMAND each command id, has at most one entry in
// it (asserted at lookup: a second one would never run).
struct MessageMap {
    const MessageMap* pBaseMap;  // the base class's map; null for the root
    const MessageEntry* pEntries;
    size_t nEntries;
};

// The adapters, one per handler signature.
LRESULT AdaptVoid(CCmdTarget& target, const MessageHandler& handler, WPARAM wParam, LPARAM lParam);
LRESULT AdaptCreate(CCmdTarget& target, const MessageHandler& handler, WPARAM wParam, LPARAM lParam);
LRESULT AdaptTimer(CCmdTarget& target, const MessageHandler& handler, WPARAM wParam, LPARAM lParam);

// Entries for a class's table: a message with no parameters (WM_PAINT), WM_CREATE's
// int OnCreate(LPCREATESTRUCT), WM_TIMER's void OnTimer(UINT_PTR), and a command by id.
template <class T>
constexpr MessageEntry MapMessage(UINT nMessage, void (T::*pfn)()) {
    return {nMessage, 0, &AdaptVoid, MessageHandler(static_cast<void (CCmdTarget::*)()>(pfn))};
}
template <class T>
constexpr MessageEntry MapMessage(UINT nMessage, int (T::*pfn)(LPCREATESTRUCT)) {
    return {nMessage, 0, &AdaptCreate, MessageHandler(static_cast<int (CCmdTarget::*)(LPCREATESTRUCT)>(pfn))};
}
template <class T>
constexpr MessageEntry MapMessage(UINT nMessage, void (T::*pfn)(UINT_PTR)) {
    return {nMessage, 0, &AdaptTimer, MessageHandler(static_cast<void (CCmdTarget::*)(UINT_PTR)>(pfn))};
}
template <class T>
constexpr MessageEntry MapCommand(UINT nId, void (T::*pfn)()) {
    return {WM_COMMAND, nId, &AdaptVoid, MessageHandler(static_cast<void (CCmdTarget::*)()>(pfn))};
}

}  // namespace platform
