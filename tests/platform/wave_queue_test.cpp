// The header queue that the wave-in devices fill: order, gathering, dropping, reset.
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>
#include <vector>

#include "platform/core/wave_queue.h"

namespace {

using platform::core::HeaderQueue;

constexpr DWORD kBytes = 2048;

// The headers point into this object's own vectors, and a queue works on the headers by address,
// so a Buffers must stay in place, uncopied, while a queue uses it.
struct Buffers {
    std::array<std::vector<char>, 3> memory;
    std::array<WAVEHDR, 3> headers;
    Buffers() {
        for (size_t i = 0; i < headers.size(); ++i) {
            // Filled with a non-zero byte, so silence that was really written differs from memory
            // nobody touched.
            memory[i].assign(kBytes, '\x55');
            headers[i].lpData = memory[i].data();
            headers[i].dwBufferLength = kBytes;
        }
    }
};

std::vector<char> Stream(size_t bytes) {
    std::vector<char> data(bytes);
    // i * 7 alone repeats every 256 bytes, which would make all 2048-byte blocks equal; i / 251
    // adds 8 or 9 from one block to the next, so audio in the wrong header shows.
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    return data;
}

TEST(HeaderQueue, FillsHeadersInQueueOrderWhateverTheFragmentSize) {
    // Sizes just around 2048 cross header borders at shifting offsets; 5000 fills two headers and
    // part of the third in one call; 8192 exceeds the whole 6244-byte stream.
    const size_t kFragments[] = {1, 2, 3, 1000, 2047, 2048, 2049, 5000, 8192};
    const std::vector<char> stream = Stream(3 * kBytes + 100);
    for (const size_t fragment : kFragments) {
        SCOPED_TRACE("fragments of " + std::to_string(fragment));
        Buffers b;
        HeaderQueue queue;
        for (WAVEHDR& h : b.headers)
            queue.add(&h);

        size_t kept = 0;
        for (size_t at = 0; at < stream.size(); at += fragment) {
            const size_t n = std::min(fragment, stream.size() - at);
            // feed returns the bytes it stored: with fragments of 5000 it gives 5000, then 1144 of
            // the remaining 1244.
            kept += queue.feed(stream.data() + at, n);
            // A header is done exactly when all its bytes are in, never earlier.
            for (size_t i = 0; i < b.headers.size(); ++i)
                EXPECT_EQ(bool(b.headers[i].dwFlags & WHDR_DONE), at + n >= (i + 1) * kBytes) << "header " << i;
        }
        EXPECT_EQ(kept, 3 * kBytes) << "what arrives with nothing queued is dropped";
        EXPECT_TRUE(queue.empty());
        for (size_t i = 0; i < b.headers.size(); ++i) {
            EXPECT_EQ(b.headers[i].dwBytesRecorded, kBytes);
            EXPECT_TRUE(std::equal(b.memory[i].begin(), b.memory[i].end(), stream.begin() + i * kBytes)) << i;
        }
    }
}

TEST(HeaderQueue, RecordsAHoleAsSilenceAndKeepsLaterAudioInPlace) {
    Buffers b;
    HeaderQueue queue;
    queue.add(&b.headers[0]);
    const std::vector<char> stream = Stream(kBytes);
    queue.feed(stream.data(), 100);
    // A null pointer with a length stands for a hole: 200 zero bytes are recorded, so the next
    // audio lands at offset 300.
    queue.feed(nullptr, 200);
    queue.feed(stream.data() + 300, kBytes - 300);
    ASSERT_TRUE(b.headers[0].dwFlags & WHDR_DONE);
    for (size_t i = 0; i < kBytes; ++i)
        ASSERT_EQ(b.memory[0][i], (i >= 100 && i < 300) ? 0 : stream[i]) << i;
}

TEST(HeaderQueue, ResetMarksEveryQueuedHeaderDoneWithWhatItHolds) {
    Buffers b;
    HeaderQueue queue;
    for (WAVEHDR& h : b.headers)
        queue.add(&h);
    const std::vector<char> stream = Stream(kBytes + 10);
    // 2058 bytes fill the first header, put 10 in the second and leave the third untouched.
    queue.feed(stream.data(), stream.size());
    queue.markAllDone();
    EXPECT_TRUE(queue.empty());
    const DWORD expected[] = {kBytes, 10, 0};
    for (size_t i = 0; i < b.headers.size(); ++i) {
        EXPECT_TRUE(b.headers[i].dwFlags & WHDR_DONE) << i;
        EXPECT_EQ(b.headers[i].dwBytesRecorded, expected[i]) << i;
    }

    // Queued again, a header starts empty and the next audio goes to its beginning.
    b.headers[1].dwFlags = WHDR_DONE;
    queue.add(&b.headers[1]);
    EXPECT_FALSE(b.headers[1].dwFlags & WHDR_DONE);
    EXPECT_EQ(b.headers[1].dwBytesRecorded, 0u);
    // Byte 0 must be overwritten: the 10 bytes left from before came from offset 2048 of the
    // stream and differ from its start.
    queue.feed(stream.data(), kBytes);
    EXPECT_TRUE(std::equal(b.memory[1].begin(), b.memory[1].end(), stream.begin()));
}

}  // namespace
