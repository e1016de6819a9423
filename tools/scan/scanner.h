// The scanner proper: blocks cut from an input, the engine run on them as the live program runs
// it, and the three kinds of output.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tempo/engine.h"
#include "tools/scan/options.h"
#include "tools/scan/report.h"

namespace scan {

// The engine's state after one block and after the search that followed it, if one did.
struct BlockState {
    uint64_t index = 0;        // from 0
    uint32_t colour = 0;       // 0x00BBGGRR
    int32_t lastReadout = 0;   // tenths of a BPM, 0 before the first search
    int32_t periodSmooth = 0;  // blocks × 2^20
};

// Gathers a stream of samples into whole blocks of 1024, whatever sizes it arrives in.
class BlockCutter {
public:
    // Calls onBlock() for each block the samples complete; block() holds it meanwhile.
    template <class OnBlock>
    void feed(const int16_t* samples, size_t count, OnBlock&& onBlock) {
        m_samples += count;
        while (count > 0) {
            const size_t n = std::min(count, static_cast<size_t>(kBlockSamples) - m_fill);
            std::copy_n(samples, n, m_block + m_fill);
            m_fill += n;
            samples += n;
            count -= n;
            if (m_fill == kBlockSamples) {
                m_fill = 0;
                onBlock();
            }
        }
    }
    const int16_t* block() const { return m_block; }
    uint64_t samples() const { return m_samples; }

private:
    int16_t m_block[kBlockSamples] = {};
    size_t m_fill = 0;
    uint64_t m_samples = 0;
};

// Cuts a stream of samples into blocks of 1024 and runs AnalyseBlock on each in order, with one
// FindTempo after every N-th block (after blocks N-1, 2N-1, ...), as one processing pass would.
class BlockRunner {
public:
    BlockRunner(int32_t rangeButton, int32_t every) : m_button(rangeButton), m_every(every) {}

    // Takes any number of samples; each block they complete goes to onBlock(const BlockState&).
    template <class OnBlock>
    void feed(const int16_t* samples, size_t count, OnBlock&& onBlock) {
        m_cutter.feed(samples, count, [&] { onBlock(runBlock()); });
    }

    uint64_t blocks() const { return m_blocks; }
    uint64_t samples() const { return m_cutter.samples(); }    // all fed, the partial block included
    const int16_t* block() const { return m_cutter.block(); }  // the samples of the latest block

private:
    BlockState runBlock();

    CTempoEngine m_engine;
    int32_t m_button;
    int32_t m_every;
    BlockCutter m_cutter;
    uint64_t m_blocks = 0;
};

// The automatic range's answer to quiet files. The engine's energies drop whatever a sample
// squared leaves under 16384 and its levels never fall below 1000, so a file 40 dB down shows it
// almost no onsets at all; a fixed range must read what the live program would, but the
// automatic range reads the file as if it had been recorded at a fair level. Samples pass
// through a gain that brings the loudest sample so far, looking 10 s ahead, to half of full
// scale: never below 1, so a file that reaches half scale in its first 10 s passes untouched,
// and never above 256 (48 dB), so a file of dither does not become a file of noise at full
// scale. The gain only falls, once the louder part of a file has been seen coming.
class QuietLift {
public:
    static constexpr int32_t kTarget = 16384;  // the loudest sample after the gain
    static constexpr double kMaxGain = 256;
    static constexpr size_t kAhead = 10 * kSampleRate;  // samples held to look ahead

    // Takes samples; passes the ones whose gain is known to sink(const int16_t*, size_t).
    template <class Sink>
    void feed(const int16_t* samples, size_t count, Sink&& sink) {
        if (m_through) {
            sink(samples, count);
            return;
        }
        for (size_t i = 0; i < count; ++i)
            m_peak = std::max<int32_t>(m_peak, samples[i] < 0 ? -samples[i] : samples[i]);
        m_held.insert(m_held.end(), samples, samples + count);
        if (m_peak >= kTarget) {
            // Loud enough already: what is held and all that follows go through as they are.
            m_through = true;
            emitHeld(held(), sink);
            return;
        }
        if (held() > kAhead)
            emitHeld(held() - kAhead, sink);
    }
    // The end of the input: what is still held goes out at the gain the whole file set.
    template <class Sink>
    void finish(Sink&& sink) {
        emitHeld(held(), sink);
    }

    // The gain the loudest sample so far calls for.
    double gain() const;

private:
    template <class Sink>
    void emitHeld(size_t n, Sink& sink) {
        if (n == 0)
            return;
        int16_t* first = m_held.data() + m_start;
        if (!m_through)
            scale(first, n);
        sink(first, n);
        m_start += n;
        // What is held moves to the front only once the part sent on outweighs it, so each sample
        // is moved about once.
        if (m_start >= m_held.size() - m_start) {
            m_held.erase(m_held.begin(), m_held.begin() + static_cast<ptrdiff_t>(m_start));
            m_start = 0;
        }
    }
    void scale(int16_t* samples, size_t n) const;

    size_t held() const { return m_held.size() - m_start; }

    std::vector<int16_t> m_held;  // from m_start on: the samples not yet sent on
    size_t m_start = 0;
    int32_t m_peak = 0;
    bool m_through = false;
};

// What the four ranges showed after one block: the readout and smoothed period of each.
struct RangesState {
    uint64_t index = 0;
    uint32_t colour = 0;
    int32_t lastReadout[kTempoRangeCount] = {};   // tenths of a BPM, 0 before the first search
    int32_t periodSmooth[kTempoRangeCount] = {};  // blocks × 2^20
    bool searched = false;                        // the ranges searched after this block
};

// One engine for the per-block step, whose state no range touches, and after every
// N-th block the search, smoothing and readout of each of the four ranges over the same
// autocorrelation, each range with its own smoothed period and last readout. Range k shows
// exactly what BlockRunner(kTempoRanges[k].nButton, N) shows, at the cost of one per-block step.
class RangesRunner {
public:
    explicit RangesRunner(int32_t every);
    // Sparse: the searches after blocks kSparse·N-1, 2·kSparse·N-1, ... only. The readout of a
    // search depends on the autocorrelation and the range alone, not on the searches before it,
    // so each reading is one every-N would show; only how long it shows changes.
    static constexpr uint64_t kSparse = 3;
    RangesRunner(int32_t every, bool sparse);

    // Skips the searches after blocks before first: the caller knows their readouts will not count.
    void searchFrom(uint64_t first) { m_firstSearch = first; }

    // At the end of a sparse input that had no search (N to kSparse·N-1 blocks, or fewer than
    // searchFrom expected): a search after the last block. False when there is nothing to make up.
    bool searchIfNone(RangesState& state);

    // What a search after the latest block would read in each range, without one: the runner's
    // readouts and smoothed periods stay as they were. For a sparse runner, the readouts every
    // N-th block would show at the blocks the sparse one skips.
    void peek(int32_t (&readouts)[kTempoRangeCount]);

    template <class OnBlock>
    void feed(const int16_t* samples, size_t count, OnBlock&& onBlock) {
        m_cutter.feed(samples, count, [&] { onBlock(runBlock()); });
    }

    uint64_t blocks() const { return m_blocks; }
    uint64_t samples() const { return m_cutter.samples(); }
    // The engine after the latest block; its autocorrelation is the evidence for a range.
    const CTempoEngine& engine() const { return m_engine; }
    // The samples of the latest block.
    const int16_t* block() const { return m_cutter.block(); }

private:
    RangesState runBlock();
    void searchAll();
    void copyRanges(RangesState& s) const {
        for (int32_t k = 0; k < kTempoRangeCount; ++k) {
            s.lastReadout[k] = m_ranges[k].m_nLastReadout;
            s.periodSmooth[k] = m_ranges[k].m_nPeriodSmooth;
        }
    }

    CTempoEngine m_engine;
    int32_t m_every;
    std::unique_ptr<CSearchShare> m_share = std::make_unique<CSearchShare>();
    bool m_sparse = false;
    bool m_searched = false;
    uint64_t m_firstSearch = 0;  // block index
    CRangeState m_ranges[kTempoRangeCount];
    BlockCutter m_cutter;
    uint64_t m_blocks = 0;
};

// The beat period to follow at each block, samples × 256, from one range's readout after each
// block (0 before its first search) and the tempo the file's line shows, tenths of a BPM. The
// readout of each second is the median of those around it, and it is taken from a few seconds
// later: the autocorrelation needs that long to take up a new tempo, and the file is all there.
// Each is brought to the octave nearest the tempo, and one at 4/3 or 3/4 of it (the same music
// read at another level) is the tempo's.
std::vector<int64_t> beatPeriods(const std::vector<int32_t>& readouts, int32_t tempo);

// Which readout was shown for the most blocks once 10 s of audio had been analysed, or over all
// blocks when there are not that many; a tie goes to the value that reached the count first.
class ReadoutTally {
public:
    // The readout shown after block `index`; 0 (no search yet) is not a readout and is not counted.
    void add(uint64_t index, int32_t readout);
    // The winner, or 0 when nothing was shown.
    int32_t result() const;

private:
    struct Count {
        std::map<int32_t, uint64_t> blocks;
        int32_t best = 0;
        uint64_t bestBlocks = 0;
        uint64_t total = 0;
        bool any = false;
        void add(int32_t readout);
    };
    Count m_all, m_late;
};

// The readout field's text of a readout in tenths of a BPM (FormatReadout), without the leading
// spaces.
std::string readoutText(int32_t tenths);

// Why an input that holds samples but not one whole block gives no tempo.
std::string shortBlockReason(uint64_t samples);

// One line of --trace output, newline included.
std::string traceLine(const BlockState& s);

// What the progress line says: "3 of 120 files, 12:34 of audio, 41x real time; NOTE; reading NAME"
// for a set, "0:12 of 3:05, 41x real time; reading NAME" for one input; within columns (0: no
// bound), the name losing its start first.
struct ProgressFacts {
    size_t done = 0, files = 1;
    uint64_t samples = 0;   // scanned so far, of the set or of the one input
    int64_t expected = -1;  // the one input's length in samples, when known
    double seconds = 0;     // since the scan began
    std::string note, name;
};
std::string progressText(const ProgressFacts& facts, size_t columns);

// The progress line on a terminal, rewritten in place while a scan takes a while: the scanning
// threads report their samples and finished files, and one thread, the one that writes the
// lines, names the input it waits for and draws.
class ProgressLine {
public:
    ProgressLine(FILE* out, bool enabled, size_t files, std::function<std::string()> note = {})
        : m_out(out), m_enabled(enabled), m_files(files), m_note(std::move(note)) {}
    void addSamples(uint64_t n) { m_samples.fetch_add(n, std::memory_order_relaxed); }
    void fileDone() { m_done.fetch_add(1, std::memory_order_relaxed); }
    // The drawing thread's input; expectedSamples -1 when unknown (and always for a set).
    void reading(const std::string& name, int64_t expectedSamples);
    // Draws the line if it is due: not in the first half second, then every quarter.
    void draw();
    void clear();

private:
    using Clock = std::chrono::steady_clock;
    FILE* m_out;
    bool m_enabled;
    bool m_shown = false;
    size_t m_files;
    std::function<std::string()> m_note;
    std::atomic<uint64_t> m_samples{0};
    std::atomic<size_t> m_done{0};
    std::string m_name;
    int64_t m_expected = -1;
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_next = m_start + std::chrono::milliseconds(500);
};

// One input's part in a progress line: it reports the samples scanned; drawn, when the scan
// of that input is the whole run, or left to the thread that writes a set's lines. Made
// without a line, it reports nothing.
class Progress {
public:
    Progress() = default;
    Progress(ProgressLine& line, bool draws) : m_line(&line), m_draws(draws) {}
    void start(const std::string& name, int64_t expectedSamples);
    void update(uint64_t samples);
    void clear();

private:
    ProgressLine* m_line = nullptr;
    bool m_draws = false;
    uint64_t m_reported = 0;
};

struct ScanResult {
    bool ok = false;
    std::string reason;  // why not, for "metrovo-scan: <file>: <reason>"
    // Set when the input could not be decoded to its end and what came before was scanned:
    // "decoding stopped at 12.3 s: <why>", for the same kind of line; reading.warning holds it too.
    std::string warning;
    FileReading reading;  // what was read, when ok; a fixed range without --verbose, --format
                          // json or --write-tags reads only its own range and leaves the confidence 0
    std::string note;     // a line about a file scanned, for "metrovo-scan: <file>: <note>"
};

// Scans one input ("-" is standard input) and writes its lines to out; with --format json, a
// file that could not be scanned still has its line, with the reason.
ScanResult scanInput(const std::string& path, const Options& options, FILE* out, Progress& progress);

// What a scan of many files does with each: by default scans it; --write-tags tags it too.
struct FileHandler {
    std::function<ScanResult(const std::string& path, const Options&, FILE* out, Progress&)> scan = scanInput;
    std::function<std::string()> progressNote;  // appended to the progress line, when given
};

// Scans every input of options.files with options.jobs threads (0: one per core) and writes
// each one's lines to out and its error, warning or note line to err, in the order of the files,
// exactly as one handler.scan after the other would. Returns the exit status: 0, or 1 when an
// input failed or was decoded only in part.
int scanAll(const Options& options, FILE* out, FILE* err, bool progressShown, const FileHandler& handler = {});

}  // namespace scan
