// Fuzz target: a pattern of blocks, repeated, through the whole engine with a search every few blocks.
//
// Input: byte 0 picks the range buttons (bits 0-3: the first, bits 4-7: the one after the
// switch; fuzzcheck::ButtonFor); byte 1 the repeats of the pattern (1 + 4 · n); byte 2 the block
// of the switch (blocks · n / 256; no switch for 0); byte 3, bits 0-4: the pattern's length in
// blocks (1 + n), bits 5-7: a search after every 2^(n + 2)-th block. The rest is s16le samples,
// cut into one equal piece per pattern block, each piece played as a loop to fill its block. So a
// short input holds a gated tone or a drum beat for thousands of blocks: that is what drives the
// autocorrelation to its extremes. The search dominates the cost of a block and fuzz_find_tempo
// drives it far harder, so here it runs only as often as the glide and the switch need.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/search_checks.h"
#include "tempo/engine.h"

namespace {

using fuzzcheck::Check;

constexpr size_t kHeaderBytes = 4;
// Long enough for the leaky autocorrelation (time constant 512 blocks) to settle several times.
constexpr long kMaxBlocks = 4096;

// 511 · 3 · 254²: the leaky sum settles at 511 times the largest product sum of one block.
constexpr int32_t kAcfBound = 511 * 3 * 254 * 254;

void CheckBlock(const CTempoEngine& engine, uint32_t colour, long block) {
    Check(colour >> 24 == 0, "colour has a top byte", block, colour);
    for (int shift = 0; shift < 24; shift += 8)
        Check((colour >> shift & 0xFF) <= 254, "colour component above 254", block, colour);

    const int32_t slot = (engine.m_nRingPos + kLags - 1) % kLags;
    for (int32_t b = 0; b < kBands; ++b) {
        const int32_t onset = engine.m_nOnset[b][slot];
        Check(onset >= -254 && onset <= 254, "onset outside -254..254", block, onset);
        Check(engine.m_nLevel[b] >= kLevelFloor, "level below 1000", block, engine.m_nLevel[b]);
    }
    for (int32_t lag = 0; lag < kLags; ++lag)
        Check(engine.m_nAcf[lag] >= -kAcfBound && engine.m_nAcf[lag] <= kAcfBound,
              "autocorrelation beyond 511 · 3 · 254²", block, engine.m_nAcf[lag]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes)
        return 0;
    const int32_t firstButton = fuzzcheck::ButtonFor(data[0] & 15);
    const int32_t secondButton = fuzzcheck::ButtonFor(data[0] >> 4);
    const long repeats = 1 + 4L * data[1];
    const size_t patternBlocks = 1 + (data[3] & 31);
    const long every = 4L << (data[3] >> 5);
    const long blocks = std::min(kMaxBlocks, repeats * static_cast<long>(patternBlocks));
    const long switchBlock = data[2] ? blocks * data[2] / 256 : blocks;

    const size_t samples = (size - kHeaderBytes) / 2;
    const size_t piece = samples / patternBlocks;
    std::vector<int16_t> pattern(patternBlocks * kBlockSamples);
    for (size_t k = 0; k < patternBlocks && piece > 0; ++k) {
        const uint8_t* in = data + kHeaderBytes + 2 * k * piece;
        for (size_t i = 0; i < static_cast<size_t>(kBlockSamples); ++i) {
            const size_t at = 2 * (i % piece);
            pattern[k * kBlockSamples + i] = static_cast<int16_t>(static_cast<uint16_t>(in[at] | in[at + 1] << 8));
        }
    }

    static CTempoEngine engine, before;
    engine = CTempoEngine{};
    engine.ResetEngine();
    for (long n = 0; n < blocks; ++n) {
        const int16_t* block = &pattern[static_cast<size_t>(n) % patternBlocks * kBlockSamples];
        CheckBlock(engine, engine.AnalyseBlock(block), n);
        if ((n + 1) % every != 0)
            continue;
        const int32_t button = n < switchBlock ? firstButton : secondButton;
        before = engine;
        const TempoResult result = engine.FindTempo(button);
        fuzzcheck::CheckSearch(before, engine, result, button, n);
    }
    return 0;
}
