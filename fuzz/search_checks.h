// What a tempo search promises, checked by both engine fuzz targets after every search.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tempo/engine.h"

namespace fuzzcheck {

[[noreturn]] inline void Fail(const char* what, long step, long value) {
    std::fprintf(stderr, "engine promise broken: %s (step %ld, value %ld)\n", what, step, value);
    std::abort();
}

inline void Check(bool ok, const char* what, long step, long value) {
    if (!ok)
        Fail(what, step, value);
}

// The span of beat periods a search can settle on, blocks × 2^20: from the lowest lag of
// "150..300" taken as one beat, 8 blocks, to just under twice the longest range minimum,
// 2 · 26460 samples or 51.7 blocks. A smoothed period that starts inside stays inside.
inline constexpr int32_t kShortestSmooth = kTempoRanges[kTempoRangeCount - 1].nRangeMin / kBlockSamples *
                                           kPeriodSmoothScale;
inline constexpr int32_t kLongestSmooth = 2 * kTempoRanges[0].nRangeMin * (kPeriodSmoothScale / kBlockSamples);

// The button a selector byte names: the four ranges, no button (0), the ids on either side of
// the group and the ends of the 32-bit range. Only the four may change the range.
inline int32_t ButtonFor(uint8_t selector) {
    switch (selector & 7) {
    case 4:
        return 0;
    case 5:
        return kRangeButtonFirst - 1;
    case 6:
        return kRangeButtonLast + 1;
    case 7:
        return selector & 8 ? INT32_MIN : INT32_MAX;
    default:
        return kTempoRanges[selector & 3].nButton;
    }
}

// One search's promises. before is the engine as the search found it, after and result what it
// left; button is the one it was given.
inline void CheckSearch(const CTempoEngine& before, const CTempoEngine& after, const TempoResult& result,
                        int32_t button, long step) {
    // The range: the button's when it names one, else the one before.
    const TempoRange* checked = FindTempoRange(button);
    const int32_t range = checked ? checked->nRangeMin : before.m_nRangeMin;
    Check(after.m_nRangeMin == range, "range minimum not the checked button's", step, after.m_nRangeMin);

    // The search reads the autocorrelation and writes only the range, the smoothed period and the
    // last readout: the scanner runs four ranges over one engine on that promise.
    CTempoEngine rest = before;
    rest.m_nRangeMin = after.m_nRangeMin;
    rest.m_nPeriodSmooth = after.m_nPeriodSmooth;
    rest.m_nLastReadout = after.m_nLastReadout;
    Check(std::memcmp(&rest, &after, sizeof rest) == 0, "search wrote state beyond its three fields", step, 0);

    // A beat period within the range: at least the lowest lag as one beat, below twice the range
    // minimum; in tenths of a BPM, from the range's lower tempo up to that lag's one-beat reading.
    const int32_t readout = after.m_nLastReadout;
    Check(readout >= ReadoutForPeriod(2 * range), "readout below the range's lower tempo", step, readout);
    Check(readout <= ReadoutForPeriod(range / kBlockSamples * kBlockSamples),
          "readout above the lowest lag's one-beat tempo", step, readout);

    // The smoothed period moves a sixteenth of the way to a result inside the range, low up to
    // (not including) high; truncating division keeps that order.
    const int32_t low = range / kBlockSamples * kPeriodSmoothScale;
    const int32_t high = 2 * range * (kPeriodSmoothScale / kBlockSamples);
    const int32_t from = before.m_nPeriodSmooth, to = after.m_nPeriodSmooth;
    Check(to - from <= (high - from) / 16 && from - to <= (from - low) / 16, "smoothed period moved off the range",
          step, to);
    Check(result.nPeriod == to / (kPeriodSmoothScale / kPeriodRowScale), "display period not the smoothed one", step,
          result.nPeriod);

    // Text exactly when the readout changed, in the field's format: "ddd.d", spaces for leading zeros.
    Check(result.bNewText == (readout != before.m_nLastReadout), "text not given exactly on a change", step, readout);
    if (!result.bNewText)
        return;
    const char* t = result.szText;
    Check(std::strlen(t) == 5 && t[3] == '.' && t[4] >= '0' && t[4] <= '9', "readout text not ddd.d", step, readout);
    int32_t whole = 0;
    bool leading = true;
    for (int i = 0; i < 3; ++i) {
        const bool digit = t[i] >= '0' && t[i] <= '9';
        Check(digit || (leading && t[i] == ' ' && i < 2), "readout text not right aligned", step, readout);
        leading = leading && !digit;
        whole = digit ? whole * 10 + (t[i] - '0') : whole;
    }
    Check(whole * 10 + (t[4] - '0') == readout, "readout text says another value", step, readout);
}

}  // namespace fuzzcheck
