// The test device's call log, as the capture tests read it.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/testing/wave_in.h"

// The calls logged after the first nFirst.
std::vector<platform::headless::CallRecord> CallsSince(size_t nFirst);

// The capture ring's release, exactly: a reset, every buffer unprepared in ring order, the close,
// each of them successful.
void ExpectRingReleased(const std::vector<platform::headless::CallRecord>& calls);
