// Resources as data: dialog templates in dialog units, strings and icons, looked up by id.
#pragma once

#include <cstddef>

#include "platform/types.h"

// Ids the framework itself gives meaning to.
enum : UINT {
    AFX_IDS_APP_TITLE = 57344,  // string: the application title
    ID_APP_ABOUT = 57664,       // command: show the about box
    IDC_STATIC = 0xFFFF,        // a control nobody addresses
};

namespace platform {

enum class ControlKind {
    Button,  // push or radio button, by style
    Edit,    // a one-line text field
    Static,  // a text, or with SS_ICON an icon
};

// One control of a dialog template. Positions and sizes are in dialog units of the template's font.
struct DialogItemTemplate {
    ControlKind kind;
    DWORD dwStyle;  // WS_*, BS_*, ES_*, SS_* bits
    short x, y, cx, cy;
    UINT nId;
    LPCSTR lpszText;            // the control's text; "" for none
    UINT nIconId;               // the icon of an SS_ICON control
    LPCSTR lpszAccessibleName;  // what assistive technology reads for the control; null: its text
};

struct DialogTemplate {
    UINT nId;
    DWORD dwStyle;       // WS_CHILD for a bar, WS_POPUP | WS_CAPTION | DS_MODALFRAME for a dialog
    short x, y, cx, cy;  // dialog units
    LPCSTR lpszCaption;
    WORD nPointSize;  // the font, the desktop's sans-serif face, which also sets the size of a dialog unit
    const DialogItemTemplate* pItems;
    size_t nItems;
};

struct StringResource {
    UINT nId;
    LPCSTR lpszText;
};

// One rendering of an icon, as PNG bytes.
struct IconImage {
    const unsigned char* pData;
    size_t nSize;
};

struct IconResource {
    UINT nId;
    const IconImage* pImages;
    size_t nImages;
};

// The program's resources, which it hands to the framework with its application object.
struct ModuleResources {
    const DialogTemplate* pDialogs;
    size_t nDialogs;
    const StringResource* pStrings;
    size_t nStrings;
    const IconResource* pIcons;
    size_t nIcons;
};

}  // namespace platform
