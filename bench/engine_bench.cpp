// Speed of the tempo engine on music-like input: the per-block step, the search, and both together.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>

#include "bench/music.h"
#include "tempo/engine.h"

namespace {

constexpr double kBlockSeconds = static_cast<double>(kBlockSamples) / kSampleRate;

// One minute of the track, shared by every benchmark; blocks are taken from it round and round.
const std::vector<int16_t>& Music() {
    static const std::vector<int16_t> s = benchmusic::MonoSamples(benchmusic::MakeTrack(60, 124));
    return s;
}

class Blocks {
public:
    const int16_t* next() {
        const std::vector<int16_t>& s = Music();
        if ((m_at + 1) * kBlockSamples > s.size())
            m_at = 0;
        return s.data() + kBlockSamples * m_at++;
    }

private:
    size_t m_at = 0;
};

// Seconds of audio per second of work: how many times faster than real time.
void ReportRealTime(benchmark::State& state) {
    state.counters["x_realtime"] = benchmark::Counter(kBlockSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AnalyseBlock(benchmark::State& state) {
    CTempoEngine e;
    Blocks blocks;
    for (auto _ : state)
        benchmark::DoNotOptimize(e.AnalyseBlock(blocks.next()));
    ReportRealTime(state);
}
BENCHMARK(BM_AnalyseBlock);

// The search over an autocorrelation that 30 s of music have built, for each range button.
void BM_FindTempo(benchmark::State& state) {
    CTempoEngine e;
    Blocks blocks;
    for (int i = 0; i < 30 * kSampleRate / kBlockSamples; ++i)
        e.AnalyseBlock(blocks.next());
    const int32_t button = static_cast<int32_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(e.FindTempo(button));
}
BENCHMARK(BM_FindTempo)->DenseRange(kRangeButtonFirst, kRangeButtonLast);

// The automatic range's load: the four ranges searched over one autocorrelation, each on its own
// and sharing what their searches have in common.
void BM_FourRanges(benchmark::State& state) {
    CTempoEngine e;
    Blocks blocks;
    for (int i = 0; i < 30 * kSampleRate / kBlockSamples; ++i)
        e.AnalyseBlock(blocks.next());
    const bool shared = state.range(0) != 0;
    auto share = std::make_unique<CSearchShare>();
    for (auto _ : state) {
        e.AnalyseBlock(blocks.next());
        if (shared)
            share->Begin(e);
        for (const TempoRange& r : kTempoRanges)
            benchmark::DoNotOptimize(shared ? e.FindTempo(r.nButton, *share) : e.FindTempo(r.nButton));
    }
    ReportRealTime(state);
}
BENCHMARK(BM_FourRanges)->Arg(0)->Arg(1);

// The scanner's default load: one block and one search per iteration.
void BM_BlockAndSearch(benchmark::State& state) {
    CTempoEngine e;
    Blocks blocks;
    for (auto _ : state) {
        benchmark::DoNotOptimize(e.AnalyseBlock(blocks.next()));
        benchmark::DoNotOptimize(e.FindTempo(kTempoRanges[kStartRange].nButton));
    }
    ReportRealTime(state);
}
BENCHMARK(BM_BlockAndSearch);

}  // namespace

BENCHMARK_MAIN();
