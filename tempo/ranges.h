// The engine's sample rate and its four tempo ranges: what the control bar, the engine and the tools share.
#pragma once

#include <cstdint>

// Every sample the engine sees is at this rate, in Hz.
inline constexpr int32_t kSampleRate = 44100;

// One tempo range: the radio button that selects it, the button's label, and the shortest beat
// period searched, in samples; the longest is just under twice that.
struct TempoRange {
    int32_t nButton;
    const char* pszLabel;
    int32_t nRangeMin;
};

// In the order of the control bar. The shortest period is one beat at the range's upper tempo.
inline constexpr TempoRange kTempoRanges[] = {
    {1002, "50..100", 60 * kSampleRate / 100},
    {1003, "75..150", 60 * kSampleRate / 150},
    {1004, "100..200", 60 * kSampleRate / 200},
    {1005, "150..300", 60 * kSampleRate / 300},
};
inline constexpr int32_t kTempoRangeCount = static_cast<int32_t>(sizeof kTempoRanges / sizeof kTempoRanges[0]);

// The range checked at start-up, "75..150", as an index into kTempoRanges.
inline constexpr int32_t kStartRange = 1;

// The buttons form one radio group of consecutive ids, first to last: the control bar checks and
// reads them as a span, and a button's index is its distance from the first.
inline constexpr int32_t kRangeButtonFirst = kTempoRanges[0].nButton;
inline constexpr int32_t kRangeButtonLast = kTempoRanges[kTempoRangeCount - 1].nButton;
static_assert(kRangeButtonLast - kRangeButtonFirst == kTempoRangeCount - 1);

// The range whose button is nButton, or nullptr when nButton is none of them.
constexpr const TempoRange* FindTempoRange(int32_t nButton) {
    return nButton >= kRangeButtonFirst && nButton <= kRangeButtonLast ? &kTempoRanges[nButton - kRangeButtonFirst]
                                                                       : nullptr;
}
