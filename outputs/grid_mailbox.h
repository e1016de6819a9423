// The latest beat grid, handed from the window's thread to an output's own thread or callback.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "outputs/beat_output.h"

// A sequence lock: one writer (the window's thread) never waits, and a reader (a scheduler thread
// or the JACK process callback) never waits either: it sees a whole grid or reports that a write was
// under way. The grid is held in atomic words, so a torn read is detected, never undefined.
class CGridMailbox {
public:
    CGridMailbox() { Write(BeatGrid{}); }

    // Only one thread writes.
    void Write(const BeatGrid& grid) {
        const auto words = std::bit_cast<Words>(grid);
        const uint32_t nSeq = m_nSeq.load(std::memory_order_relaxed);
        m_nSeq.store(nSeq + 1, std::memory_order_relaxed);  // odd: a write is under way
        std::atomic_thread_fence(std::memory_order_release);
        for (size_t i = 0; i < words.size(); ++i)
            m_words[i].store(words[i], std::memory_order_relaxed);
        m_nSeq.store(nSeq + 2, std::memory_order_release);
    }

    // False when a write overlapped the read; grid is then unchanged.
    bool TryRead(BeatGrid& grid) const {
        const uint32_t nBefore = m_nSeq.load(std::memory_order_acquire);
        if (nBefore & 1u)
            return false;
        Words words{};
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = m_words[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_nSeq.load(std::memory_order_relaxed) != nBefore)
            return false;
        grid = std::bit_cast<BeatGrid>(words);
        return true;
    }

private:
    using Words = std::array<uint64_t, sizeof(BeatGrid) / 8>;
    static_assert(sizeof(Words) == sizeof(BeatGrid), "the grid fills whole words");

    std::atomic<uint32_t> m_nSeq{0};
    std::array<std::atomic<uint64_t>, std::tuple_size_v<Words>> m_words{};
};

inline int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The first beat of the grid whose anchor is nBeatNs and period nPeriodNs (> 0) strictly after
// nAfterNs; all times CLOCK_MONOTONIC nanoseconds. nParts > 1 gives the grid of 1/nParts beats.
inline int64_t FirstBeatAfter(int64_t nBeatNs, int64_t nPeriodNs, int64_t nAfterNs, int64_t nParts = 1) {
    // Part j is at nBeatNs + floor(j × nPeriodNs / nParts): stepping by a rounded part would drift.
    int64_t j = FloorDiv((nAfterNs - nBeatNs) * nParts, nPeriodNs) + 1;
    int64_t nAt = nBeatNs + FloorDiv(j * nPeriodNs, nParts);
    if (nAt <= nAfterNs)  // the floor can land on nAfterNs itself
        nAt = nBeatNs + FloorDiv(++j * nPeriodNs, nParts);
    return nAt;
}
