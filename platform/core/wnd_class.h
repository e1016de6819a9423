// Registered window classes, found again by the name AfxRegisterWndClass gave.
#pragma once

#include <string>

#include "platform/wnd.h"

namespace platform::core {

struct WndClass {
    std::string name;
    UINT nStyle;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    HICON hIcon;
};

// The class registered under this name, or null.
const WndClass* findWndClass(LPCSTR lpszName);

}  // namespace platform::core
