// Basic types of the platform face, spelled as the program spells them.
#pragma once

#include <cstdint>

using BOOL = int;
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

using UINT = unsigned int;
using WORD = uint16_t;
using DWORD = uint32_t;
using DWORD_PTR = uintptr_t;  // an integer wide enough for a pointer
using LPSTR = char*;
using LPCSTR = const char*;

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
