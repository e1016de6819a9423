// Message-map lookup, the handler adapters and command handling of CCmdTarget.
#include "platform/core/message_map.h"

#include <cassert>

#include "platform/cmd_target.h"
#include "platform/wnd.h"

namespace platform {

LRESULT AdaptVoid(CCmdTarget& target, const MessageHandler& handler, WPARAM, LPARAM) {
    (target.*handler.pfnVoid)();
    return 0;
}

LRESULT AdaptCreate(CCmdTarget& target, const MessageHandler& handler, WPARAM, LPARAM lParam) {
    return (target.*handler.pfnCreate)(reinterpret_cast<LPCREATESTRUCT>(lParam));
}

LRESULT AdaptTimer(CCmdTarget& target, const MessageHandler& handler, WPARAM wParam, LPARAM) {
    (target.*handler.pfnTimer)(static_cast<UINT_PTR>(wParam));
    return 0;
}

namespace core {

namespace {

// Whether two entries of one table answer the same message (the same command, for WM_COMMAND).
[[maybe_unused]] bool hasDuplicateEntry(const MessageMap& map) {
    for (size_t i = 0; i < map.nEntries; ++i)
        for (size_t j = i + 1; j < map.nEntries; ++j)
            if (map.pEntries[i].nMessage == map.pEntries[j].nMessage &&
                (map.pEntries[i].nMessage != WM_COMMAND || map.pEntries[i].nId == map.pEntries[j].nId))
                return true;
    return false;
}

}  // namespace

const MessageEntry* findMessageEntry(const MessageMap* pMap, UINT nMessage, UINT nId) {
    // A derived class's entry hides its base's entry for the same message: search nearest first.
    for (; pMap != nullptr; pMap = pMap->pBaseMap) {
        // Within one table a second entry would never run: the first one found always answers.
        assert(!hasDuplicateEntry(*pMap) && "a message map has two entries for one message");
        for (size_t i = 0; i < pMap->nEntries; ++i) {
            const MessageEntry& entry = pMap->pEntries[i];
            if (entry.nMessage == nMessage && (nMessage != WM_COMMAND || entry.nId == nId))
                return &entry;
        }
    }
    return nullptr;
}

}  // namespace core
}  // namespace platform

const platform::MessageMap CCmdTarget::messageMap{nullptr, nullptr, 0};

const platform::MessageMap* CCmdTarget::GetMessageMap() const { return &messageMap; }

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void*, AFX_CMDHANDLERINFO*) {
    // Only plain commands (and button clicks, which share code 0) have entries.
    if (nCode != CN_COMMAND)
        return FALSE;
    const platform::MessageEntry* pEntry = platform::core::findMessageEntry(GetMessageMap(), WM_COMMAND, nID);
    if (pEntry == nullptr)
        return FALSE;
    pEntry->pfnAdapter(*this, pEntry->handler, 0, 0);
    return TRUE;
}

const platform::MessageMap CWnd::messageMap{&CCmdTarget::messageMap, nullptr, 0};

const platform::MessageMap* CWnd::GetMessageMap() const { return &messageMap; }
