// Modal message boxes: the application's own and the plain platform box.
#pragma once

#include "platform/types.h"

enum : UINT {
    MB_OK = 0x0,             // one OK button
    MB_ICONWARNING = 0x100,  // the warning icon
};

// Shows text in a modal box captioned with the application title, owned by the main window
// when there is one; returns the button that closed it, or 0 when no box can be shown.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK);

// Shows text in a modal box with no owner window, captioned "Error" (the program passes null for
// both); returns the button that closed it, or 0 when no box can be shown.
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
