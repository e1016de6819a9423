// Pausing the calling thread.
#pragma once

#include "platform/types.h"

// Blocks the calling thread for at least dwMilliseconds ms.
void Sleep(DWORD dwMilliseconds);
