/*
 * Slices the headless device's call log and checks one slice. Passing CallsSince the log's length
 * from before an action yields the calls that action made, ready for ExpectRingReleased.
 */
#include "tests/support/device_calls.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "capture/capture.h"

using platform::headless::Call;
using platform::headless::CallRecord;

std::vector<CallRecord> CallsSince(size_t nFirst) {
    const std::vector<CallRecord> all = platform::headless::calls();
    // The clamp makes an nFirst beyond the log's end give an empty result.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(nFirst, all.size())), all.end()};
}

void ExpectRingReleased(const std::vector<CallRecord>& calls) {
    // Fatal, so front, back and the indexing below run only on a log of the exact length.
    ASSERT_EQ(calls.size(), 2u + kCaptureBuffers);
    EXPECT_EQ(calls.front().call, Call::Reset);
    for (int32_t i = 0; i < kCaptureBuffers; ++i) {
        EXPECT_EQ(calls[1 + i].call, Call::Unprepare) << i;
        EXPECT_EQ(calls[1 + i].header, &g_waveHdr[i]) << i;
    }
    EXPECT_EQ(calls.back().call, Call::Close);
    for (const CallRecord& call : calls)
        EXPECT_EQ(call.result, MMSYSERR_NOERROR);
}
