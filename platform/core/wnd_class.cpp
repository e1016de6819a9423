// Window class registration: a list of the classes registered so far, by name.
#include "platform/core/wnd_class.h"

#include <deque>

namespace platform::core {

namespace {

// A deque keeps each class, and the name string handed out, at a fixed address. UI thread only.
std::deque<WndClass>& registeredClasses() {
    static std::deque<WndClass> classes;
    return classes;
}

}  // namespace

const WndClass* findWndClass(LPCSTR lpszName) {
    if (lpszName == nullptr)
        return nullptr;
    for (const WndClass& cls : registeredClasses())
        if (cls.name == lpszName)
            return &cls;
    return nullptr;
}

}  // namespace platform::core

LPCSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon) {
    auto& classes = platform::core::registeredClasses();
    for (const auto& cls : classes)
        if (cls.nStyle == nClassStyle && cls.hCursor == hCursor && cls.hbrBackground == hbrBackground &&
            cls.hIcon == hIcon)
            return cls.name.c_str();
    classes.push_back({"WndClass" + std::to_string(classes.size() + 1), nClassStyle, hCursor, hbrBackground, hIcon});
    return classes.back().name.c_str();
}
