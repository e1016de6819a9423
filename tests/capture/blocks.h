// Blocks that name their index, for following audio through the capture ring.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture.h"

// A block that names its index in its first two samples and differs from every other block.
inline std::vector<int16_t> Block(uint32_t index) {
    std::vector<int16_t> samples(kCaptureBufferBytes / 2);
    samples[0] = static_cast<int16_t>(index & 0x7FFF);
    samples[1] = static_cast<int16_t>(index >> 15);
    uint32_t x = index * 2654435761u + 1;
    for (size_t j = 2; j < samples.size(); ++j) {
        x = x * 1664525u + 1013904223u;
        samples[j] = static_cast<int16_t>(x >> 16);
    }
    return samples;
}

inline uint32_t IndexOf(const int16_t* samples) {
    return static_cast<uint32_t>(static_cast<uint16_t>(samples[0])) |
           (static_cast<uint32_t>(static_cast<uint16_t>(samples[1])) << 15);
}

inline bool IsBlock(const int16_t* samples, uint32_t index) {
    const std::vector<int16_t> expected = Block(index);
    return std::equal(expected.begin(), expected.end(), samples);
}

// Drains every done buffer as the processing pass does; returns the block indices in order.
inline std::vector<uint32_t> DrainBlocks(HWAVEIN hWaveIn) {
    std::vector<uint32_t> indices;
    while (const int16_t* samples = NextBlock(hWaveIn)) {
        const uint32_t index = IndexOf(samples);
        EXPECT_TRUE(IsBlock(samples, index)) << "block " << index << " came out altered";
        indices.push_back(index);
        ReturnBlock(hWaveIn);
    }
    return indices;
}
