// The basic types of the platform face, spelled as the program spells them: integers, handles,
// message parameters, rectangles and sizes.
#pragma once

#include <cstdint>

using BOOL = int;
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

using BYTE = uint8_t;
using WORD = uint16_t;
using UINT = unsigned int;
using DWORD = uint32_t;
using LONG = int32_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;   // timer ids and other values that may carry a pointer
using DWORD_PTR = uintptr_t;  // an integer wide enough for a pointer
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;

// Message parameters and results.
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// A window; null means none. The framework backend decides what it points at.
struct HWND__;
using HWND = HWND__*;

// A movable memory block; null means none.
struct HGLOBAL__;
using HGLOBAL = HGLOBAL__*;

// The standard buttons of dialogs and message boxes, as ids and as the results of closing them.
enum : int {
    IDOK = 1,
    IDCANCEL = 2,
};

// A rectangle in pixels; right and bottom lie just outside it.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

struct SIZE {
    LONG cx;
    LONG cy;
};

// RECT with the framework's conveniences.
class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

class CSize : public SIZE {
public:
    CSize() : SIZE{0, 0} {}
    CSize(LONG x, LONG y) : SIZE{x, y} {}
};

// The two halves of a WM_COMMAND wParam: the id and the notification code.
constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(lo) | (static_cast<WPARAM>(hi) << 16); }
