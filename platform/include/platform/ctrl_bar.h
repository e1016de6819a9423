// Control bars: a strip of controls along a window's edge, made from a dialog template.
#pragma once

#include "platform/wnd.h"

// Bar styles. The value is the system's.
enum : DWORD {
    CBRS_BORDER_BOTTOM = 0x0800,  // a one-pixel line in the button-shadow colour along the bottom edge
};

class CControlBar : public CWnd {
public:
    // Replaces the bar style and repaints the bar.
    void SetBarStyle(DWORD dwStyle);

protected:
    // Commands the bar does not handle itself go on to its parent window.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};

class CDialogBar : public CControlBar {
public:
    // Creates the bar, hidden, as a child of pParentWnd with id nID, from dialog template
    // nIDTemplate: the template's controls in the template's font, the bar's size from the
    // template's size in that font's dialog units. nStyle is the bar style. FALSE if there is no
    // such template (a fault of the program's, asserted) or no parent window.
    BOOL Create(CWnd* pParentWnd, UINT nIDTemplate, UINT nStyle, UINT nID);

    CSize m_sizeDefault;   // the bar's size in pixels as created from its template
    CSize m_sizeControls;  // pixels from the bar's top left corner to the far edges of its controls
};
