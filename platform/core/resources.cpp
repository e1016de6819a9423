// Resource lookups by id in the module's tables.
#include "platform/resource.h"

namespace platform {

const DialogTemplate* findDialogTemplate(UINT nId) {
    const ModuleResources& res = moduleResources();
    // Table order decides between duplicate ids: the first entry wins. With nDialogs 0 the table
    // is not read.
    for (size_t i = 0; i < res.nDialogs; ++i)
        if (res.pDialogs[i].nId == nId)
            return &res.pDialogs[i];
    return nullptr;
}

// Returns the entry's text, not the entry as the other two lookups do, so a null text looks the
// same as an unknown id.
LPCSTR findString(UINT nId) {
    const ModuleResources& res = moduleResources();
    for (size_t i = 0; i < res.nStrings; ++i)
        if (res.pStrings[i].nId == nId)
            return res.pStrings[i].lpszText;
    return nullptr;
}

const IconResource* findIcon(UINT nId) {
    const ModuleResources& res = moduleResources();
    for (size_t i = 0; i < res.nIcons; ++i)
        if (res.pIcons[i].nId == nId)
            return &res.pIcons[i];
    return nullptr;
}

}  // namespace platform
