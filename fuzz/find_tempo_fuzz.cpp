// Fuzz target: the tempo search alone, on any autocorrelation, range buttons and smoothed period.
//
// Input: byte 0, bits 0-1: searches over the same autocorrelation, 1 + n, as passes that find no
// new block make; bits 3-4: the range before the first search; bit 5: the autocorrelation at
// full 32-bit scale, else reduced to the ±511 · 3 · 254² that audio can reach. Bytes 1-2: the
// smoothed period to start from, little-endian, spread over the span a search can settle on.
// Then one button byte per search (fuzzcheck::ButtonFor), then the autocorrelation, four bytes
// per lag, little-endian, repeated to fill the 512 lags: a short pattern is a periodic one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "fuzz/search_checks.h"
#include "tempo/engine.h"

namespace {

constexpr size_t kHeaderBytes = 3;
constexpr int32_t kAcfBound = 511 * 3 * 254 * 254;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes)
        return 0;
    const int32_t searches = 1 + (data[0] & 3);
    const int32_t startRange = data[0] >> 3 & 3;
    const bool fullScale = data[0] & 0x20;
    const uint32_t smoothSpread = data[1] | data[2] << 8;
    data += kHeaderBytes;
    size -= kHeaderBytes;
    const uint8_t* buttons = data;
    const size_t buttonBytes = std::min<size_t>(size, static_cast<size_t>(searches));
    data += buttonBytes;
    size -= buttonBytes;

    // Only what the search reads is set; the rest stays as the first run found it, which the
    // checks confirm the search never writes.
    static CTempoEngine engine;
    engine.m_nLastReadout = 0;
    engine.m_nRangeMin = kTempoRanges[startRange].nRangeMin;
    engine.m_nPeriodSmooth = static_cast<int32_t>(fuzzcheck::kShortestSmooth +
                                                  int64_t{fuzzcheck::kLongestSmooth - fuzzcheck::kShortestSmooth} *
                                                      smoothSpread / 0xFFFF);

    const size_t values = size / 4;
    if (values == 0)
        std::fill(std::begin(engine.m_nAcf), std::end(engine.m_nAcf), 0);
    for (int32_t lag = 0; lag < kLags && values > 0; ++lag) {
        const uint8_t* v = data + 4 * (static_cast<size_t>(lag) % values);
        const auto raw = static_cast<int32_t>(static_cast<uint32_t>(v[0] | v[1] << 8 | v[2] << 16) |
                                              static_cast<uint32_t>(v[3]) << 24);
        engine.m_nAcf[lag] = fullScale ? raw : raw % (kAcfBound + 1);
    }

    static CTempoEngine before;
    for (int32_t n = 0; n < searches; ++n) {
        const int32_t button = static_cast<size_t>(n) < buttonBytes ? fuzzcheck::ButtonFor(buttons[n]) : 0;
        before = engine;
        const TempoResult result = engine.FindTempo(button);
        fuzzcheck::CheckSearch(before, engine, result, button, n);
    }
    return 0;
}
