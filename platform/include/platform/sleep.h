// Pausing the calling thread.
#pragma once

#include "platform/types.h"

// Blocks the calling thread for at least dwMilliseconds ms.
void Sleep(DWORD dwMilliseconds);

namespace platform {

// Where Sleep goes; tests put a recorder here. Null restores the real sleep. UI thread only.
using SleepFunction = void (*)(DWORD dwMilliseconds);
void setSleepFunction(SleepFunction pfn);

}  // namespace platform
