// Sleep, with a replaceable target so that tests can record sleeps instead of sleeping.
#include "platform/sleep.h"

#include <chrono>
#include <thread>

namespace {

void RealSleep(DWORD dwMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds)); }

platform::SleepFunction g_pfnSleep = &RealSleep;

}  // namespace

void Sleep(DWORD dwMilliseconds) { g_pfnSleep(dwMilliseconds); }

void platform::setSleepFunction(SleepFunction pfn) { g_pfnSleep = pfn != nullptr ? pfn : &RealSleep; }
