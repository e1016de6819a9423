// Fuzz target: arbitrary bytes as samples through the tempo engine, a search after every block.
//
// Input: byte 0 picks the range buttons (bits 0-1: the first, 1002 + n; bits 2-4: the one after
// the switch, 1002 + n, or from 4 up no button at all, which keeps the range), byte 1 the number
// of blocks (1 + 4 · n), byte 2 the block of the switch (blocks · n / 256; no switch for 0). The
// rest is s16le samples played as a loop, so a short input can hold a gated tone for a thousand
// blocks: that is what drives the autocorrelation to its extremes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tempo/engine.h"

namespace {

// 511 · 3 · 254²: the leaky sum settles at 511 times the largest product sum of one block.
constexpr int32_t kAcfBound = 511 * 3 * 254 * 254;

// Display period bounds, blocks × 2^20: the shortest result is the lowest lag of "150..300"
// with one beat, 8 blocks; every result is shorter than twice the longest range minimum,
// 2 · 26460 samples, 51.7 blocks.
constexpr int32_t kShortestSmooth = 8 * 1048576;
constexpr int32_t kLongestSmooth = 52 * 1048576;

[[noreturn]] void Fail(const char* what, long block, long value) {
    std::fprintf(stderr, "engine promise broken: %s (block %ld, value %ld)\n", what, block, value);
    std::abort();
}

void Check(bool ok, const char* what, long block, long value) {
    if (!ok)
        Fail(what, block, value);
}

int32_t ButtonFor(uint32_t selector) { return selector < 4 ? kRangeButtonFirst + static_cast<int32_t>(selector) : 0; }

// The readout of a range, tenths of a BPM: never below its lower tempo (a period of twice the
// range minimum), never above the one-beat reading of its lowest lag.
void CheckReadout(const CTempoEngine& e, long block) {
    int32_t lower = 0;
    switch (e.m_nRangeMin) {
    case 26460: lower = 500; break;
    case 17640: lower = 750; break;
    case 13230: lower = 1000; break;
    case 8820: lower = 1500; break;
    default: Fail("range minimum not one of the four", block, e.m_nRangeMin);
    }
    const int32_t upper = ReadoutForPeriod(e.m_nRangeMin / 1024 * 1024);
    Check(e.m_nLastReadout >= lower, "readout below the range's lower tempo", block, e.m_nLastReadout);
    Check(e.m_nLastReadout <= upper, "readout above the lowest lag's one-beat tempo", block, e.m_nLastReadout);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const int32_t firstButton = ButtonFor(data[0] & 3);
    const int32_t secondButton = ButtonFor(data[0] >> 2 & 7);
    const long blocks = 1 + 4L * data[1];
    const long switchBlock = data[2] ? blocks * data[2] / 256 : blocks;

    std::vector<int16_t> loop((size - 3) / 2);
    for (size_t i = 0; i < loop.size(); ++i)
        loop[i] = static_cast<int16_t>(static_cast<uint16_t>(data[3 + 2 * i] | data[4 + 2 * i] << 8));
    if (loop.empty())
        loop.push_back(0);

    static CTempoEngine engine;
    engine = CTempoEngine{};
    engine.ResetEngine();

    int16_t block[kBlockSamples];
    size_t at = 0;
    for (long n = 0; n < blocks; ++n) {
        for (int16_t& s : block) {
            s = loop[at];
            at = at + 1 == loop.size() ? 0 : at + 1;
        }
        const uint32_t colour = engine.AnalyseBlock(block);
        Check(colour >> 24 == 0, "colour has a top byte", n, colour);
        for (int shift = 0; shift < 24; shift += 8)
            Check((colour >> shift & 0xFF) <= 254, "colour component above 254", n, colour);

        const int32_t slot = (engine.m_nRingPos + kLags - 1) % kLags;
        for (int32_t b = 0; b < kBands; ++b) {
            const int32_t onset = engine.m_nOnset[b][slot];
            Check(onset >= -254 && onset <= 254, "onset outside -254..254", n, onset);
            Check(engine.m_nLevel[b] >= kLevelFloor, "level below 1000", n, engine.m_nLevel[b]);
        }
        for (int32_t lag = 0; lag < kLags; ++lag)
            Check(engine.m_nAcf[lag] >= -kAcfBound && engine.m_nAcf[lag] <= kAcfBound,
                  "autocorrelation beyond 511 · 3 · 254²", n, engine.m_nAcf[lag]);

        const TempoResult r = engine.FindTempo(n < switchBlock ? firstButton : secondButton);
        CheckReadout(engine, n);
        Check(engine.m_nPeriodSmooth >= kShortestSmooth && engine.m_nPeriodSmooth <= kLongestSmooth,
              "smoothed period outside 8..52 blocks", n, engine.m_nPeriodSmooth);
        Check(!r.bNewText || std::strlen(r.szText) == 5, "readout text not five characters", n,
              static_cast<long>(std::strlen(r.szText)));
    }
    return 0;
}
