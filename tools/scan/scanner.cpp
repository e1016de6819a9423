// Block cutting, the tally of the default output, the trace and timeline lines, and the progress line.
#include "tools/scan/scanner.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "beat/beat_grid.h"
#include "tools/scan/autorange.h"
#include "tools/scan/decoder.h"
#include "tools/scan/report.h"
#include "tools/scan/track_picture.h"

namespace scan {

namespace {

// Blocks count towards the default output once this much audio has gone through the engine.
constexpr uint64_t kSettleSamples = 10 * kSampleRate;

// Samples asked of the decoder at a time.
constexpr size_t kChunkSamples = 16 * kBlockSamples;

std::string minutesSeconds(uint64_t samples) {
    const uint64_t s = samples / kSampleRate;
    char text[40];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", s / 3600, static_cast<unsigned>(s / 60 % 60),
                      static_cast<unsigned>(s % 60));
    else
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02u", s / 60, static_cast<unsigned>(s % 60));
    return text;
}

}  // namespace

BlockState BlockRunner::runBlock() {
    BlockState s;
    s.index = m_blocks++;
    s.colour = m_engine.AnalyseBlock(m_cutter.block());
    if (m_blocks % static_cast<uint64_t>(m_every) == 0)
        m_engine.FindTempo(m_button);
    s.lastReadout = m_engine.m_nLastReadout;
    s.periodSmooth = m_engine.m_nPeriodSmooth;
    return s;
}

std::vector<int64_t> beatPeriods(const std::vector<int32_t>& readouts, int32_t tempo) {
    // The median over 8 s either side keeps a readout that flickers for a moment to another
    // reading from moving the beat; 7 s is about how long the autocorrelation takes to prefer a
    // new tempo to the one before it, each lag leaking 1/512 a block (measured: 100 to 130 BPM).
    constexpr int64_t kHalfWindow = 8, kLead = 7;
    const int64_t blocksPerSecond = kSampleRate / kBlockSamples + 1;
    const int64_t blocks = static_cast<int64_t>(readouts.size());
    const int64_t seconds = (blocks + blocksPerSecond - 1) / blocksPerSecond;
    std::vector<int32_t> median(static_cast<size_t>(seconds), 0), window;
    for (int64_t i = 0; i < seconds; ++i) {
        const int64_t centre = std::min(i + kLead, seconds - 1);
        window.clear();
        const int64_t lo = std::max<int64_t>(centre - kHalfWindow, 0) * blocksPerSecond;
        const int64_t hi = std::min((centre + kHalfWindow + 1) * blocksPerSecond, blocks);
        for (int64_t b = lo; b < hi; ++b)
            if (readouts[b] > 0)
                window.push_back(readouts[b]);
        if (window.empty())
            continue;
        std::nth_element(window.begin(), window.begin() + window.size() / 2, window.end());
        median[i] = window[window.size() / 2];
    }
    std::vector<int64_t> periods(readouts.size());
    constexpr int64_t kMinuteTime = int64_t{60} * kSampleRate * 10 * 256;  // samples × 256 × tenths
    for (int64_t b = 0; b < blocks; ++b) {
        // A range reads a tempo that leaves it at another octave; the beats stay at the tempo's
        // level: the octave of the readout nearest the tempo (a change of up to √2 keeps its own).
        // One at 4/3 or 3/4 of the tempo is the engine reading the same music at 3/2 or 2/3 of
        // it; a real change there is the onsets' to show (PlayedPeriods).
        int64_t r = median[b / blocksPerSecond] > 0 ? median[b / blocksPerSecond] : tempo;
        while (r * 1000 < int64_t{tempo} * 707)
            r *= 2;
        while (r * 707 > int64_t{tempo} * 1000)
            r /= 2;
        const auto near = [&](int64_t num, int64_t den) {
            return r * den * 100 >= tempo * num * 98 && r * den * 100 <= tempo * num * 102;
        };
        if (near(4, 3) || near(3, 4))
            r = tempo;
        periods[b] = kMinuteTime / std::max<int64_t>(r, 1);
    }
    return periods;
}

void ReadoutTally::Count::add(int32_t readout) {
    any = true;
    ++total;
    const uint64_t n = ++blocks[readout];
    // Strictly more: on a tie the value that got there first keeps the lead.
    if (n > bestBlocks) {
        bestBlocks = n;
        best = readout;
    }
}

void ReadoutTally::add(uint64_t index, int32_t readout) {
    if (readout == 0)
        return;
    m_all.add(readout);
    if ((index + 1) * kBlockSamples >= kSettleSamples)
        m_late.add(readout);
}

int32_t ReadoutTally::result() const { return m_late.any ? m_late.best : m_all.best; }

RangesRunner::RangesRunner(int32_t every) : m_every(every) {}

RangesRunner::RangesRunner(int32_t every, bool sparse) : RangesRunner(every) { m_sparse = sparse; }

void RangesRunner::searchAll() {
    m_searched = true;
    m_share->Begin(m_engine);
    // The range form writes nothing of the engine: each range, with its own smoothed period and
    // last readout, reads as if it had been the only one.
    for (int32_t k = 0; k < kTempoRangeCount; ++k)
        m_engine.FindTempo(kTempoRanges[k].nRangeMin, m_ranges[k], *m_share);
}

RangesState RangesRunner::runBlock() {
    RangesState s;
    s.index = m_blocks++;
    s.colour = m_engine.AnalyseBlock(m_cutter.block());
    const uint64_t every = static_cast<uint64_t>(m_every);
    s.searched = m_blocks % (m_sparse ? kSparse * every : every) == 0 && s.index >= m_firstSearch;
    if (s.searched)
        searchAll();
    copyRanges(s);
    return s;
}

void RangesRunner::peek(int32_t (&readouts)[kTempoRangeCount]) {
    // A copy of each range's state: the look changes nothing the next search starts from.
    m_share->Begin(m_engine);
    for (int32_t k = 0; k < kTempoRangeCount; ++k) {
        CRangeState range = m_ranges[k];
        m_engine.FindTempo(kTempoRanges[k].nRangeMin, range, *m_share);
        readouts[k] = range.m_nLastReadout;
    }
}

bool RangesRunner::searchIfNone(RangesState& s) {
    if (!m_sparse || m_searched || m_blocks < static_cast<uint64_t>(m_every))
        return false;
    searchAll();
    s.index = m_blocks - 1;
    copyRanges(s);
    s.searched = true;
    return true;
}

double QuietLift::gain() const {
    if (m_peak == 0)
        return 1;
    return std::clamp(static_cast<double>(kTarget) / m_peak, 1.0, kMaxGain);
}

void QuietLift::scale(int16_t* samples, size_t n) const {
    const double g = gain();
    if (g == 1)
        return;
    // The loudest sample so far lands at kTarget; a louder one ahead lowers the gain before it
    // comes out, so nothing here can pass full scale but the clamp is the bound's own proof.
    for (size_t i = 0; i < n; ++i)
        samples[i] = static_cast<int16_t>(std::clamp<long>(std::lround(samples[i] * g), -32768, 32767));
}

std::string readoutText(int32_t tenths) {
    char text[kReadoutTextSize];
    FormatReadout(tenths, text);
    const char* start = text;
    while (*start == ' ')
        ++start;
    return start;
}

std::string traceLine(const BlockState& s) {
    char line[80];
    std::snprintf(line, sizeof line, "%" PRIu64 "\t%06x\t%d\t%d\n", s.index, static_cast<unsigned>(s.colour),
                  s.lastReadout, s.periodSmooth);
    return line;
}

std::string progressText(const ProgressFacts& f, size_t columns) {
    std::string line = "metrovo-scan: ";
    if (f.files > 1)
        line += std::to_string(f.done) + " of " + std::to_string(f.files) + " files, " + minutesSeconds(f.samples) +
                " of audio";
    else
        line += minutesSeconds(f.samples) +
                (f.expected > 0 ? " of " + minutesSeconds(static_cast<uint64_t>(f.expected)) : "");
    if (f.seconds > 0) {
        const double rate = static_cast<double>(f.samples) / kSampleRate / f.seconds;
        char text[32];
        std::snprintf(text, sizeof text, rate < 10 ? ", %.1fx real time" : ", %.0fx real time", rate);
        line += text;
    }
    if (!f.note.empty())
        line += "; " + f.note;
    if (f.name.empty())
        return line;
    line += "; reading ";
    // A line longer than the terminal wraps, and the carriage return then rewrites only its last
    // row; the end of a path names the file, so its start goes. Columns count code points.
    const std::string name = f.name == "-" ? "standard input" : f.name;
    const auto width = [](std::string_view t) {
        return static_cast<size_t>(std::count_if(t.begin(), t.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    const size_t used = width(line), room = columns > used + 1 ? columns - used - 1 : 0;
    if (columns == 0 || width(name) <= room)
        return line + name;
    if (room < 2)
        return line.substr(0, line.size() - std::string("; reading ").size());
    size_t cut = name.size(), kept = 0;
    while (cut > 0 && kept < room - 1) {
        --cut;
        if ((name[cut] & 0xC0) != 0x80)
            ++kept;
    }
    return line + "\u2026" + name.substr(cut);
}

void ProgressLine::reading(const std::string& name, int64_t expectedSamples) {
    m_name = name;
    m_expected = expectedSamples;
}

void ProgressLine::draw() {
    if (!m_enabled)
        return;
    const Clock::time_point now = Clock::now();
    if (now < m_next)
        return;
    m_next = now + std::chrono::milliseconds(250);
    ProgressFacts f;
    f.done = m_done.load(std::memory_order_relaxed);
    f.files = m_files;
    f.samples = m_samples.load(std::memory_order_relaxed);
    f.expected = m_files > 1 ? -1 : m_expected;
    f.seconds = std::chrono::duration<double>(now - m_start).count();
    if (m_note)
        f.note = m_note();
    f.name = m_name;
    winsize size{};
    const size_t columns = ioctl(fileno(m_out), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    std::fputs(("\r" + progressText(f, columns) + "\033[K").c_str(), m_out);
    std::fflush(m_out);
    m_shown = true;
}

// Wipes a line that is showing, so that what follows starts on a clean line.
void ProgressLine::clear() {
    if (!m_shown)
        return;
    std::fputs("\r\033[K", m_out);
    std::fflush(m_out);
    m_shown = false;
}

void Progress::start(const std::string& name, int64_t expectedSamples) {
    if (m_line && m_draws)
        m_line->reading(name, expectedSamples);
}

void Progress::update(uint64_t samples) {
    if (!m_line)
        return;
    m_line->addSamples(samples - m_reported);
    m_reported = samples;
    if (m_draws)
        m_line->draw();
}

void Progress::clear() {
    if (m_line && m_draws)
        m_line->clear();
}

std::string shortBlockReason(uint64_t samples) {
    return "shorter than one block (" + std::to_string(samples) + " of " + std::to_string(kBlockSamples) +
           " samples at " + std::to_string(kSampleRate) + " Hz)";
}

namespace {

// The whole seconds of audio as the blocks pass them, for the timeline: a second shows the
// readout of the last block that ended at or before it.
class WholeSeconds {
public:
    // Calls each(second) for every second not yet passed that ends before samples, or at it when
    // inclusive (the input's end: no block that ends there is still to come).
    template <class Each>
    void passed(uint64_t samples, bool inclusive, Each&& each) {
        while (m_next * kSampleRate < samples || (inclusive && m_next * kSampleRate == samples))
            each(m_next++);
    }

private:
    uint64_t m_next = 1;
};

// The lowest and highest readout one range showed at the whole seconds from the tenth on, or at
// every second of a shorter file; 0 (no search yet) is not a readout.
class ReadoutSpan {
public:
    void add(uint64_t second, int32_t readout) {
        if (readout == 0)
            return;
        m_all.add(readout);
        if (second * kSampleRate >= kSettleSamples)
            m_late.add(readout);
    }
    void result(int32_t (&span)[2]) const {
        const Bounds& b = m_late.lo ? m_late : m_all;
        span[0] = b.lo;
        span[1] = b.hi;
    }

private:
    struct Bounds {
        int32_t lo = 0, hi = 0;
        void add(int32_t v) {
            lo = lo ? std::min(lo, v) : v;
            hi = std::max(hi, v);
        }
    };
    Bounds m_all, m_late;
};

std::string noSearchReason(uint64_t blocks, int32_t every) {
    return "no tempo search ran (" + std::to_string(blocks) + " blocks, a search after every " + std::to_string(every) +
           ")";
}

// --beats: what a scan keeps of every block, and the beats it gives once the file is read.
struct BeatEvidence {
    COnsetSteps onsets;
    std::vector<int32_t> strength;                    // every step's onset strength
    std::vector<int32_t> bass;                        // its bass view's part
    std::vector<int32_t> readouts[kTempoRangeCount];  // each range's readout after every block

    void reserve(int64_t expectedSamples, int32_t ranges) {
        if (expectedSamples <= 0)
            return;
        const size_t blocks = static_cast<size_t>(expectedSamples / kBlockSamples + 1);
        strength.reserve(blocks * kStepsPerBlock);
        bass.reserve(blocks * kStepsPerBlock);
        for (int32_t k = 0; k < ranges; ++k)
            readouts[k].reserve(blocks);
    }
    void addBlock(const int16_t* samples) {
        int32_t steps[kStepsPerBlock], low[kStepsPerBlock];
        onsets.FeedBlock(samples, steps, low);
        strength.insert(strength.end(), std::begin(steps), std::end(steps));
        bass.insert(bass.end(), std::begin(low), std::end(low));
    }
    // The beats at the reading's tempo in its range, milliseconds; none for no tempo.
    void beatsOf(FileReading& reading) const {
        reading.hasBeats = true;
        if (reading.range < 0 || reading.tempo <= 0)
            return;
        const std::vector<int64_t> periods = PlayedPeriods(
            strength, beatPeriods(readouts[reading.range], reading.tempo),
            int64_t{60} * kSampleRate * 10 * kBeatTimeScale / reading.tempo);
        for (int64_t t : FindBeats(strength, periods, bass))
            reading.beats.push_back((t * 1000 + int64_t{128} * kSampleRate) / (int64_t{256} * kSampleRate));
    }
};

// Feeds the whole input to runner; false, with the reason in result, when it could not be read to
// its end or held no whole block. With lift, the samples go through it on their way.
template <class Runner, class OnBlock>
bool feedAll(Decoder& decoder, Runner& runner, OnBlock& onBlock, Progress& progress, ScanResult& result,
             QuietLift* lift = nullptr) {
    std::vector<int16_t> chunk(kChunkSamples);
    auto toRunner = [&](const int16_t* s, size_t n) { runner.feed(s, n, onBlock); };
    for (;;) {
        const size_t n = decoder.read(chunk.data(), chunk.size());
        if (n == 0)
            break;
        if (lift)
            lift->feed(chunk.data(), n, toRunner);
        else
            toRunner(chunk.data(), n);
        progress.update(runner.samples());
    }
    if (lift)
        lift->finish(toRunner);
    progress.clear();

    result.warning = result.reading.warning = decoder.warning();
    result.reading.seconds = decoder.decodedSeconds();
    if (runner.blocks() == 0) {
        // Damage before the first block says more than the block that never came.
        result.reason = result.warning.empty() ? shortBlockReason(runner.samples()) : result.warning;
        result.warning.clear();
        result.reading.warning.clear();
        return false;
    }
    return true;
}

// All four ranges over the same samples: the automatic range, and --verbose with any range.
ScanResult scanRanges(Decoder& decoder, const std::string& path, const Options& options, FILE* out,
                      Progress& progress) {
    ScanResult result;
    // The automatic range's one line per file is the tally of the four ranges' readings, and a
    // third of the searches give the same tally: measured on every clip of the development set,
    // each auto reading and each "no tempo" stays as it was (a fourth changes one). The timeline
    // and a range given keep every search: they show the readings second by second, or as the
    // live program would.
    const bool sparse = options.autoRange && options.output == Output::Tempo;
    RangesRunner runner(options.every, sparse);
    const int64_t expected = decoder.expectedSamples();
    if (sparse && expected >= static_cast<int64_t>(kSettleSamples)) {
        // The line counts only the readouts shown from the tenth second on when the file gets
        // there: a search whose readout is replaced before then need not run. Should a file end
        // sooner than it said, the searches it had, or one at its end, give its reading.
        const uint64_t settled = (kSettleSamples + kBlockSamples - 1) / kBlockSamples - 1;
        const uint64_t stride = RangesRunner::kSparse * static_cast<uint64_t>(options.every);
        runner.searchFrom(settled + 1 > stride ? settled + 1 - stride : 0);
    }
    ReadoutTally tally[kTempoRangeCount];
    OnsetAcf acf;
    // The timeline waits for the choice, which needs the whole file: each second keeps what all
    // four ranges showed then. The span of the line is that of the timeline's readouts.
    const bool timeline = options.output == Output::Timeline;
    const bool picture = !options.pictureDir.empty();
    const bool spanShown = options.format == Format::Json || options.verbose || picture;
    std::vector<uint32_t> colours;
    if (picture && expected > 0)
        colours.reserve(static_cast<size_t>(expected) / kBlockSamples);
    std::vector<std::array<int32_t, kTempoRangeCount>> seconds;
    int32_t shown[kTempoRangeCount] = {};
    ReadoutSpan spans[kTempoRangeCount];
    WholeSeconds passed;
    auto keep = [&](uint64_t second) {
        if (timeline || picture)
            seconds.push_back(std::to_array(shown));
        for (int32_t k = 0; k < kTempoRangeCount; ++k)
            spans[k].add(second, shown[k]);
    };
    BeatEvidence beats;
    beats.reserve(expected, options.beats ? kTempoRangeCount : 0);
    const uint64_t every = static_cast<uint64_t>(options.every);
    auto onBlock = [&](const RangesState& s) {
        if (picture)
            colours.push_back(s.colour);
        // The choice of range weighs how the onsets fall between the beats of each level.
        beats.addBlock(runner.block());
        if (options.beats) {
            for (int32_t k = 0; k < kTempoRangeCount; ++k)
                beats.readouts[k].push_back(s.lastReadout[k]);
        }
        if (timeline || spanShown) {
            const uint64_t end = (s.index + 1) * kBlockSamples;
            passed.passed(end, false, keep);
            // What every N-th block's search shows: a sparse runner's own search, or, where it
            // skips one whose readout a whole second will show, a look at what it would read.
            if (s.searched || !sparse)
                std::copy(std::begin(s.lastReadout), std::end(s.lastReadout), shown);
            else if ((s.index + 1) % every == 0 &&
                     (end + kSampleRate - 1) / kSampleRate * kSampleRate < end + every * kBlockSamples)
                runner.peek(shown);
        }
        for (int32_t k = 0; k < kTempoRangeCount; ++k)
            tally[k].add(s.index, s.lastReadout[k]);
        acf.add(runner.engine());
        acf.addReadouts(s.lastReadout);
    };

    // Only the automatic range lifts a quiet file; a range given reads what the live program would.
    QuietLift lift;
    if (!feedAll(decoder, runner, onBlock, progress, result, options.autoRange ? &lift : nullptr))
        return result;
    if (RangesState last; runner.searchIfNone(last))
        for (int32_t k = 0; k < kTempoRangeCount; ++k)
            tally[k].add(last.index, last.lastReadout[k]);
    RangeReadings readings;
    for (int32_t k = 0; k < kTempoRangeCount; ++k)
        readings.readout[k] = tally[k].result();
    if (readings.readout[kStartRange] == 0 && options.output != Output::Timeline) {
        // Every range searches after the same blocks: none has a reading when this one has none.
        result.reason = noSearchReason(runner.blocks(), options.every);
        return result;
    }
    // Whether there is a beat is the file's, whichever range is read: without one the automatic
    // range shows no tempo, and a range given still shows its reading, with a confidence of 0.
    std::vector<int32_t> passedOver;
    const int32_t automatic = chooseRange(readings, acf, beats.strength, beats.bass, &passedOver);
    const Weighing weighing = weighReadings(readings, acf, automatic, passedOver);
    const TempoRange* given = FindTempoRange(options.rangeButton);
    FileReading& reading = result.reading;
    std::copy(std::begin(readings.readout), std::end(readings.readout), reading.readings);
    if (!options.autoRange)
        reading.range = given ? static_cast<int32_t>(given - kTempoRanges) : kStartRange;
    else if (weighing.beat)
        reading.range = automatic;
    if (timeline || spanShown)
        passed.passed(runner.samples(), true, keep);
    if (reading.range >= 0) {
        reading.tempo = readings.readout[reading.range];
        reading.confidence = confidenceOf(weighing, reading.tempo, &reading.alternatives);
        spans[reading.range].result(reading.span);
    }
    if (options.beats)
        beats.beatsOf(reading);

    if (timeline) {
        for (size_t i = 0; i < seconds.size(); ++i) {
            const int32_t v = reading.range >= 0 ? seconds[i][reading.range] : 0;
            std::fprintf(out, "%zu\t%s\n", i + 1, v ? readoutText(v).c_str() : "-");
        }
    } else if (options.format == Format::Json) {
        std::fputs(jsonLine(reading, path).c_str(), out);
    } else {
        std::fputs(tsvLine(reading, path, options.verbose).c_str(), out);
        if (options.beats)
            std::fputs(tsvBeatLines(reading).c_str(), out);
    }
    std::fflush(out);
    result.ok = true;
    if (picture) {
        // A file without a beat is drawn at what the window would show: the start range's reading.
        const int32_t range = reading.range >= 0 ? reading.range : kStartRange;
        TrackPictureData data;
        data.colours = std::move(colours);
        data.tempo = readings.readout[range];
        for (const auto& second : seconds)
            data.seconds.push_back(second[range]);
        const auto where = options.pictures.find(path);
        const std::string file = where != options.pictures.end() ? where->second
                                                                 : picturePaths({path}, options.pictureDir)[0];
        const RgbImage image = drawTrackPicture(data);
        if (const std::string error = image.width > 0 ? writePng(image, file) : ""; !error.empty())
            result.warning = result.warning.empty() ? error : result.warning + "; " + error;
    }
    return result;
}

}  // namespace

namespace {

ScanResult scanOne(const std::string& path, const Options& options, FILE* out, Progress& progress) {
    ScanResult result;
    Decoder decoder;
    if (!decoder.open(path, options.raw)) {
        result.reason = decoder.reason();
        return result;
    }
    progress.start(path, decoder.expectedSamples());
    // Tags want the confidence, which only the four ranges together give.
    if (options.autoRange || options.verbose || options.format == Format::Json || options.tags.write ||
        !options.pictureDir.empty())
        return scanRanges(decoder, path, options, out, progress);

    BlockRunner runner(options.rangeButton, options.every);
    ReadoutTally tally;
    const TempoRange* given = FindTempoRange(options.rangeButton);
    const int32_t range = given ? static_cast<int32_t>(given - kTempoRanges) : kStartRange;
    BeatEvidence beats;
    if (options.beats)
        beats.reserve(decoder.expectedSamples(), 0);
    int32_t shown = 0;
    WholeSeconds passed;
    auto print = [&](uint64_t second) {
        std::fprintf(out, "%" PRIu64 "\t%s\n", second, shown ? readoutText(shown).c_str() : "-");
    };
    auto onBlock = [&](const BlockState& s) {
        switch (options.output) {
        case Output::Trace:
            std::fputs(traceLine(s).c_str(), out);
            break;
        case Output::Timeline:
            passed.passed((s.index + 1) * kBlockSamples, false, print);
            shown = s.lastReadout;
            break;
        case Output::Tempo:
            tally.add(s.index, s.lastReadout);
            if (options.beats) {
                beats.addBlock(runner.block());
                beats.readouts[range].push_back(s.lastReadout);
            }
            break;
        }
    };

    if (!feedAll(decoder, runner, onBlock, progress, result))
        return result;
    if (options.output == Output::Timeline)
        passed.passed(runner.samples(), true, print);
    if (options.output == Output::Tempo) {
        const int32_t tempo = tally.result();
        if (tempo == 0) {
            result.reason = noSearchReason(runner.blocks(), options.every);
            return result;
        }
        FileReading& reading = result.reading;
        reading.range = range;
        reading.tempo = reading.readings[reading.range] = tempo;
        std::fputs(tsvLine(reading, path, false).c_str(), out);
        if (options.beats) {
            beats.beatsOf(reading);
            std::fputs(tsvBeatLines(reading).c_str(), out);
        }
    }
    std::fflush(out);
    result.ok = true;
    return result;
}

}  // namespace

ScanResult scanInput(const std::string& path, const Options& options, FILE* out, Progress& progress) {
    ScanResult result = scanOne(path, options, out, progress);
    if (!result.ok && options.format == Format::Json) {
        std::fputs(jsonLine(result.reading, path, result.reason).c_str(), out);
        std::fflush(out);
    }
    return result;
}

}  // namespace scan

namespace scan {

namespace {

// One input's part of a scan of many: its lines and its error, kept until its turn to be written.
struct Job {
    std::string out;
    ScanResult result;
    bool done = false;
};

void scanJob(const std::string& path, const Options& options, const FileHandler& handler, ProgressLine& line,
             Job& job) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    if (!out) {
        job.result.reason = "out of memory";
        return;
    }
    Progress progress(line, false);
    job.result = handler.scan(path, options, out, progress);
    std::fclose(out);
    job.out.assign(buf, size);
    std::free(buf);
}

}  // namespace

int scanAll(const Options& options, FILE* out, FILE* err, bool progressShown, const FileHandler& handler) {
    const size_t files = options.files.size();
    size_t threads = options.jobs > 0 ? static_cast<size_t>(options.jobs) : std::thread::hardware_concurrency();
    threads = std::clamp<size_t>(threads, 1, std::max<size_t>(files, 1));
    // Inputs done but not yet written wait in memory; a window of them bounds how much.
    const size_t window = 4 * threads;

    ProgressLine line(err, progressShown, files, handler.progressNote);
    std::vector<Job> jobs(files);
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0, written = 0;

    auto worker = [&] {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return next >= files || next < written + window; });
                if (next >= files)
                    return;
                i = next++;
            }
            Job job;
            scanJob(options.files[i], options, handler, line, job);
            line.fileDone();
            {
                const std::lock_guard<std::mutex> lock(mutex);
                jobs[i] = std::move(job);
                jobs[i].done = true;
            }
            changed.notify_all();
        }
    };
    std::vector<std::jthread> pool;
    for (size_t t = 0; t < threads; ++t)
        pool.emplace_back(worker);

    int status = 0;
    for (size_t i = 0; i < files; ++i) {
        Job job;
        line.reading(options.files[i], -1);
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Woken by every input that finishes, or a quarter second on: the line stays current.
            while (!jobs[i].done) {
                changed.wait_for(lock, std::chrono::milliseconds(250));
                if (jobs[i].done)
                    break;
                lock.unlock();
                line.draw();
                lock.lock();
            }
            job = std::move(jobs[i]);
            jobs[i] = Job{};
            written = i + 1;
        }
        changed.notify_all();
        line.clear();
        std::fwrite(job.out.data(), 1, job.out.size(), out);
        if (!job.result.ok || !job.result.warning.empty()) {
            std::fflush(out);
            std::fprintf(err, "metrovo-scan: %s: %s\n", options.files[i].c_str(),
                         (job.result.ok ? job.result.warning : job.result.reason).c_str());
            status = 1;
        } else if (!job.result.note.empty()) {
            std::fflush(out);
            std::fprintf(err, "metrovo-scan: %s: %s\n", options.files[i].c_str(), job.result.note.c_str());
        }
    }
    return status;
}

}  // namespace scan
