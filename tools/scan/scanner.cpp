// Block cutting, the tally of the default output, the trace and timeline lines, and the progress line.
#include "tools/scan/scanner.h"

#include <cinttypes>
#include <vector>

#include "tools/scan/decoder.h"

namespace scan {

namespace {

// Blocks count towards the default output once this much audio has gone through the engine.
constexpr uint64_t kSettleSamples = 10 * kScanRate;

// Samples asked of the decoder at a time.
constexpr size_t kChunkSamples = 16 * kBlockSamples;

std::string minutesSeconds(uint64_t samples) {
    const uint64_t s = samples / kScanRate;
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02u", s / 60, static_cast<unsigned>(s % 60));
    return text;
}

}  // namespace

BlockState BlockRunner::runBlock() {
    BlockState s;
    s.index = m_blocks++;
    s.colour = m_engine.AnalyseBlock(m_block);
    if (m_blocks % static_cast<uint64_t>(m_every) == 0)
        m_engine.FindTempo(m_button);
    s.lastReadout = m_engine.m_nLastReadout;
    s.periodSmooth = m_engine.m_nPeriodSmooth;
    return s;
}

void ReadoutTally::Count::add(int32_t readout) {
    any = true;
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

std::string readoutText(int32_t tenths) {
    char text[24];
    std::snprintf(text, sizeof text, "%d.%d", tenths / 10, tenths % 10);
    return text;
}

std::string traceLine(const BlockState& s) {
    char line[80];
    std::snprintf(line, sizeof line, "%" PRIu64 "\t%06x\t%d\t%d\n", s.index, static_cast<unsigned>(s.colour),
                  s.lastReadout, s.periodSmooth);
    return line;
}

void Progress::start(const std::string& name, int64_t expectedSamples) {
    m_name = name;
    m_expected = expectedSamples;
    m_start = Clock::now();
    // Short inputs finish before the line would be worth reading.
    m_next = m_start + std::chrono::milliseconds(500);
}

void Progress::update(uint64_t samples) {
    if (!m_enabled)
        return;
    const Clock::time_point now = Clock::now();
    if (now < m_next)
        return;
    m_next = now + std::chrono::milliseconds(250);
    std::string line = "\rmetrovo-scan: " + m_name + ": " + minutesSeconds(samples);
    if (m_expected > 0)
        line += " of " + minutesSeconds(static_cast<uint64_t>(m_expected));
    line += "\033[K";
    std::fputs(line.c_str(), m_out);
    std::fflush(m_out);
    m_shown = true;
}

void Progress::clear() {
    if (!m_shown)
        return;
    std::fputs("\r\033[K", m_out);
    std::fflush(m_out);
    m_shown = false;
}

ScanResult scanInput(const std::string& path, const Options& options, FILE* out, Progress& progress) {
    ScanResult result;
    Decoder decoder;
    if (!decoder.open(path, options.raw)) {
        result.reason = decoder.reason();
        return result;
    }
    progress.start(path, decoder.expectedSamples());

    BlockRunner runner(options.rangeButton, options.every);
    ReadoutTally tally;
    uint64_t nextSecond = 1;
    int32_t shown = 0;
    // A second shows the readout of the last block that ended at or before it.
    auto printSecondsBefore = [&](uint64_t samples, bool inclusive) {
        while (nextSecond * kScanRate < samples || (inclusive && nextSecond * kScanRate == samples)) {
            std::fprintf(out, "%" PRIu64 "\t%s\n", nextSecond, shown ? readoutText(shown).c_str() : "-");
            ++nextSecond;
        }
    };
    auto onBlock = [&](const BlockState& s) {
        switch (options.output) {
        case Output::Trace:
            std::fputs(traceLine(s).c_str(), out);
            break;
        case Output::Timeline:
            printSecondsBefore((s.index + 1) * kBlockSamples, false);
            shown = s.lastReadout;
            break;
        case Output::Tempo:
            tally.add(s.index, s.lastReadout);
            break;
        }
    };

    std::vector<int16_t> chunk(kChunkSamples);
    for (;;) {
        const size_t n = decoder.read(chunk.data(), chunk.size());
        if (n == 0)
            break;
        runner.feed(chunk.data(), n, onBlock);
        progress.update(runner.samples());
    }
    progress.clear();

    if (decoder.failed()) {
        result.reason = decoder.reason();
        return result;
    }
    if (runner.blocks() == 0) {
        result.reason = "shorter than one block (" + std::to_string(runner.samples()) + " of " +
                        std::to_string(kBlockSamples) + " samples at 44100 Hz)";
        return result;
    }
    if (options.output == Output::Timeline)
        printSecondsBefore(runner.samples(), true);
    if (options.output == Output::Tempo) {
        const int32_t tempo = tally.result();
        if (tempo == 0) {
            result.reason = "no tempo search ran (" + std::to_string(runner.blocks()) + " blocks, a search after every " +
                            std::to_string(options.every) + ")";
            return result;
        }
        std::fprintf(out, "%s\t%s\n", readoutText(tempo).c_str(), path.c_str());
    }
    std::fflush(out);
    result.ok = true;
    return result;
}

}  // namespace scan
