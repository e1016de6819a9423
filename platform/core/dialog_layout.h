// Dialog units to pixels, and a dialog template's controls placed in pixels.
#pragma once

#include <vector>

#include "platform/resource.h"

namespace platform::core {

// Pixels per 4 horizontal and per 8 vertical dialog units.
struct BaseUnits {
    int x;
    int y;
};

// The base units of a template's font, from the width in pixels of the 52 letters "A".."Z",
// "a".."z" and the font's height (ascent + descent) in pixels: x is their average width, rounded.
BaseUnits baseUnitsFromFont(int nLettersWidth, int nHeight);

// a · b / c rounded to nearest, halves away from zero.
int mulDiv(int a, int b, int c);

int dialogToPixelsX(int du, BaseUnits units);
int dialogToPixelsY(int du, BaseUnits units);

struct ControlPlacement {
    const DialogItemTemplate* pItem;
    CRect rect;  // in the dialog's client area, pixels
    int nGroup;  // controls with the same number form one group (from a WS_GROUP control to the next)
};

// The template's controls in template order, each with its rectangle and group.
std::vector<ControlPlacement> layoutTemplate(const DialogTemplate& tmpl, BaseUnits units);

// The template's own size in pixels.
CSize templateSize(const DialogTemplate& tmpl, BaseUnits units);

}  // namespace platform::core
