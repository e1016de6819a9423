// Control of the testing backend's Sleep, which a test can replace to record or drive the idle loop.
#pragma once

#include "platform/types.h"

namespace platform::headless {

// Where Sleep goes: a test's recorder, or with null the real sleep, as the program's. UI thread only.
using SleepFunction = void (*)(DWORD dwMilliseconds);
void setSleepFunction(SleepFunction pfn);

}  // namespace platform::headless
