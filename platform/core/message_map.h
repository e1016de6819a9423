// Message-map lookup: walks a class's table, then its base classes' tables.
#pragma once

#include "platform/msg_map.h"

namespace platform::core {

// The first entry for nMessage (and, for WM_COMMAND, command nId) in pMap or a base map; null if none.
const MessageEntry* findMessageEntry(const MessageMap* pMap, UINT nMessage, UINT nId);

}  // namespace platform::core
