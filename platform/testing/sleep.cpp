// Implements Sleep for tests: each call goes to the function a test set, or sleeps for real.
#include "platform/testing/sleep.h"

#include <chrono>
#include <thread>

#include "platform/sleep.h"

namespace {

void RealSleep(DWORD dwMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds)); }

platform::headless::SleepFunction g_pfnSleep = &RealSleep;

}  // namespace

void Sleep(DWORD dwMilliseconds) { g_pfnSleep(dwMilliseconds); }

void platform::headless::setSleepFunction(SleepFunction pfn) { g_pfnSleep = pfn != nullptr ? pfn : &RealSleep; }
