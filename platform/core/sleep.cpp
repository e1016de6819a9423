// Implements Sleep for programs; tests link the testing backend's instead.
#include "platform/sleep.h"

#include <chrono>
#include <thread>

void Sleep(DWORD dwMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds)); }
