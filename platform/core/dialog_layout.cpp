// Dialog units to pixels, as a dialog manager converts them, and template layout.
#include "platform/core/dialog_layout.h"

#include <cstdint>

#include "platform/wnd.h"

namespace platform::core {

BaseUnits baseUnitsFromFont(int nLettersWidth, int nHeight) {
    // Average over 26 letter pairs, then halve with rounding: the dialog manager's rule.
    return BaseUnits{(nLettersWidth / 26 + 1) / 2, nHeight};
}

int mulDiv(int a, int b, int c) {
    const int64_t product = static_cast<int64_t>(a) * b;
    int64_t quotient = product / c;
    const int64_t remainder = product % c;
    // Division truncated toward zero; a remainder of half the divisor or more rounds away from it.
    if (2 * (remainder < 0 ? -remainder : remainder) >= (c < 0 ? -static_cast<int64_t>(c) : c))
        quotient += (product < 0) != (c < 0) ? -1 : 1;
    return static_cast<int>(quotient);
}

int dialogToPixelsX(int du, BaseUnits units) { return mulDiv(du, units.x, 4); }

int dialogToPixelsY(int du, BaseUnits units) { return mulDiv(du, units.y, 8); }

std::vector<ControlPlacement> layoutTemplate(const DialogTemplate& tmpl, BaseUnits units) {
    std::vector<ControlPlacement> placements;
    placements.reserve(tmpl.nItems);
    int nGroup = 0;
    for (size_t i = 0; i < tmpl.nItems; ++i) {
        const DialogItemTemplate& item = tmpl.pItems[i];
        if (i > 0 && (item.dwStyle & WS_GROUP) != 0)
            ++nGroup;
        // Position and size convert separately, so equal sizes stay equal wherever they sit.
        const int x = dialogToPixelsX(item.x, units);
        const int y = dialogToPixelsY(item.y, units);
        const CRect rect(x, y, x + dialogToPixelsX(item.cx, units), y + dialogToPixelsY(item.cy, units));
        placements.push_back(ControlPlacement{&item, rect, nGroup});
    }
    return placements;
}

CSize templateSize(const DialogTemplate& tmpl, BaseUnits units) {
    return CSize(dialogToPixelsX(tmpl.cx, units), dialogToPixelsY(tmpl.cy, units));
}

}  // namespace platform::core
