// The scanner's block cutting and search schedule, its trace and timeline lines, and the tally
// behind the default output.
#include "tools/scan/scanner.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sstream>

#include "scan_fixture.h"

namespace {

using scantest::TempDir;
using testsig::Samples;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

scan::Options With(scan::Output output, int32_t every = 1, int32_t button = 1003) {
    scan::Options o;
    o.output = output;
    o.every = every;
    o.rangeButton = button;
    o.raw = true;
    return o;
}

// The engine as the live program drives it: a search after every `every`-th block.
std::vector<std::string> ReferenceTrace(const Samples& s, int32_t every, int32_t button) {
    CTempoEngine e;
    std::vector<std::string> lines;
    for (size_t i = 0; (i + 1) * kBlockSamples <= s.size(); ++i) {
        scan::BlockState b;
        b.index = i;
        b.colour = e.AnalyseBlock(s.data() + i * kBlockSamples);
        if ((i + 1) % every == 0)
            e.FindTempo(button);
        b.lastReadout = e.m_nLastReadout;
        b.periodSmooth = e.m_nPeriodSmooth;
        lines.push_back(scan::traceLine(b));
    }
    return lines;
}

TEST(BlockRunner, FeedsWholeBlocksInOrderWhateverThePieces) {
    const Samples s = testsig::Join(testsig::ClickTrack(123, 8), testsig::Noise(517, 3000));
    for (int32_t every : {1, 4}) {
        for (int32_t button : {1003, 1005}) {
            SCOPED_TRACE(testing::Message() << "every " << every << ", button " << button);
            scan::BlockRunner runner(button, every);
            std::vector<std::string> lines;
            const size_t pieces[] = {1, 1023, 1024, 1025, 4000, 0, 333};
            for (size_t at = 0, k = 0; at < s.size(); ++k) {
                const size_t n = std::min(pieces[k % std::size(pieces)], s.size() - at);
                runner.feed(s.data() + at, n, [&](const scan::BlockState& b) { lines.push_back(scan::traceLine(b)); });
                at += n;
            }
            EXPECT_EQ(lines, ReferenceTrace(s, every, button));
            EXPECT_EQ(runner.blocks(), s.size() / kBlockSamples);
            EXPECT_EQ(runner.samples(), s.size());
        }
    }
}

TEST(Trace, LinesCarryTheStateAfterTheBlockAndItsSearch) {
    TempDir dir;
    // Three blocks of silence and a partial one, which is dropped.
    scantest::WriteBytes(dir.path("s.raw"), scantest::RawBytes(testsig::Silence(3 * kBlockSamples + 100)));
    struct Case {
        int32_t every;
        const char* lines;
    } cases[] = {
        // No candidate: best lag 25, one beat; the period glides by 1/16 of the gap per search.
        {1, "0\t000000\t1034\t20316160\n1\t000000\t1034\t20684800\n2\t000000\t1034\t21030400\n"},
        // Before the first search the readout is 0 and the period its start value.
        {3, "0\t000000\t0\t19922944\n1\t000000\t0\t19922944\n2\t000000\t1034\t20316160\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.every);
        const auto r = scantest::Scan(dir.path("s.raw"), With(scan::Output::Trace, c.every));
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.out, c.lines);
    }

    scan::BlockState b;
    b.index = 12345678901;
    b.colour = 0x000a0b;
    b.lastReadout = 1203;
    b.periodSmooth = 22000000;
    EXPECT_EQ(scan::traceLine(b), "12345678901\t000a0b\t1203\t22000000\n");

    // A file traces as the engine driven block by block, from raw bytes and from a WAV alike.
    const Samples clicks = testsig::ClickTrack(131, 4);
    scantest::WriteBytes(dir.path("c.raw"), scantest::RawBytes(clicks));
    scantest::WriteSound(dir.path("c.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, clicks);
    scan::Options fromWav = With(scan::Output::Trace);
    fromWav.raw = false;
    const auto raw = scantest::Scan(dir.path("c.raw"), With(scan::Output::Trace));
    std::string expected;
    for (const std::string& line : ReferenceTrace(clicks, 1, 1003))
        expected += line;
    EXPECT_EQ(raw.out, expected);
    EXPECT_EQ(scantest::Scan(dir.path("c.wav"), fromWav).out, raw.out);
}

// Second s shows the readout of the last block that ended by then, block s·44100/1024 − 1;
// seconds that end in the dropped partial block still count.
TEST(Timeline, OneLinePerWholeSecondWithTheReadoutShownThen) {
    TempDir dir;
    struct Case {
        const char* name;
        Samples s;
        int32_t every;
    } cases[] = {
        {"5.5 s of clicks", testsig::ClickTrack(111, 5.5), 1},
        {"exactly 2 s", testsig::ClickTrack(140, 2), 1},
        {"first search after 2.3 s", testsig::ClickTrack(99, 3), 100},
        // Block 43 straddles 1 s: its search comes too late for the first second.
        {"first search just after 1 s", testsig::ClickTrack(99, 3), 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scantest::WriteBytes(dir.path("t.raw"), scantest::RawBytes(c.s));
        const auto timeline = Lines(scantest::Scan(dir.path("t.raw"), With(scan::Output::Timeline, c.every)).out);
        const auto trace = Lines(scantest::Scan(dir.path("t.raw"), With(scan::Output::Trace, c.every)).out);
        ASSERT_EQ(timeline.size(), c.s.size() / 44100);
        for (size_t sec = 1; sec <= timeline.size(); ++sec) {
            SCOPED_TRACE(sec);
            const std::string& line = trace.at(sec * 44100 / kBlockSamples - 1);
            const int32_t readout = std::stoi(line.substr(line.find('\t', line.find('\t') + 1) + 1));
            EXPECT_EQ(timeline[sec - 1],
                      std::to_string(sec) + "\t" + (readout ? scan::readoutText(readout) : std::string("-")));
        }
    }
}

TEST(ReadoutTally, LongestShownFromTenSecondsOnAndTiesToTheFirst) {
    // Block 429 ends at 440320 samples, just short of 10 s; block 430 ends past it.
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, int32_t>> shown;
        int32_t winner;
    } cases[] = {
        {"short input counts every block", {{0, 1200}, {1, 1210}, {2, 1210}, {3, 1200}}, 1210},
        {"a tie goes to the first to reach the count", {{0, 1200}, {1, 1210}, {2, 1200}, {3, 1210}}, 1200},
        {"no search yet is not a readout", {{0, 0}, {1, 0}, {2, 0}, {3, 1034}}, 1034},
        {"nothing shown", {{0, 0}, {1, 0}}, 0},
        {"blocks before 10 s do not count once later ones exist",
         {{0, 1000}, {1, 1000}, {2, 1000}, {429, 1000}, {430, 1200}, {431, 1200}, {432, 1000}},
         1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scan::ReadoutTally t;
        for (const auto& [index, readout] : c.shown)
            t.add(index, readout);
        EXPECT_EQ(t.result(), c.winner);
    }
    EXPECT_EQ(scan::readoutText(680), "68.0");
    EXPECT_EQ(scan::readoutText(2153), "215.3");
}

// The live program's readout for a drum pattern, from a file at twice the engine's rate.
TEST(Scan, DefaultOutputIsTheTempoAndTheFile) {
    TempDir dir;
    const Samples s = testsig::ClickTrack(120, 30);
    Samples doubled;
    for (int16_t v : s)
        doubled.insert(doubled.end(), {v, v, v, v});  // stereo frames at 88200 Hz
    const std::string path = dir.path("clicks.wav");
    scantest::WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 88200, 2, doubled);
    struct Case {
        int32_t button;
        const char* tempo;
    } cases[] = {{1003, "120.0"}, {1005, "240.0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        scan::Options o;
        o.rangeButton = c.button;
        const auto r = scantest::Scan(path, o);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.out, std::string(c.tempo) + "\t" + path + "\n");
    }
}

// Lossy coding moves samples but not beats: a drum pattern keeps its tempo in Ogg and MP3.
TEST(Scan, LossyFilesKeepTheirTempo) {
    TempDir dir;
    const Samples s = testsig::ClickTrack(120, 30);
    struct Case {
        const char* name;
        int format;
    } cases[] = {
        {"clicks.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"clicks.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path(c.name);
        scantest::WriteSound(path, c.format, 44100, 1, s);
        const auto r = scantest::Scan(path, scan::Options{});
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.out, "120.0\t" + path + "\n");
    }
}

// The progress line names the files done of all, the audio, the rate and the input waited for;
// too long for the terminal, the path loses its start, a code point at a time.
TEST(ProgressText, WhatTheLineSays) {
    struct Case {
        const char* name;
        scan::ProgressFacts facts;
        size_t columns;
        std::string text;
    } cases[] = {
        {"one file of known length",
         {0, 1, 44100 * 75, 44100 * 185, 1.5, "", "a.wav"},
         0,
         "metrovo-scan: 1:15 of 3:05, 50x real time; reading a.wav"},
        {"standard input, slower than ten times",
         {0, 1, 44100 * 12, -1, 2, "", "-"},
         0,
         "metrovo-scan: 0:12, 6.0x real time; reading standard input"},
        {"a set, with the tagging's note",
         {3, 120, 44100 * 754, -1, 10, "2 tagged", "music/b.flac"},
         0,
         "metrovo-scan: 3 of 120 files, 12:34 of audio, 75x real time; 2 tagged; reading music/b.flac"},
        {"hours of audio",
         {312, 4210, 44100ull * 68531, -1, 1000, "", "b.flac"},
         0,
         "metrovo-scan: 312 of 4210 files, 19:02:11 of audio, 69x real time; reading b.flac"},
        {"a long path on a narrow terminal",
         {0, 1, 0, -1, 1, "", "/music/\xc3\xa9t\xc3\xa9/a.wav"},
         53,
         "metrovo-scan: 0:00, 0.0x real time; reading \u2026\xc3\xa9/a.wav"},
        {"no room for a name", {0, 1, 0, -1, 1, "", "a.wav"}, 36, "metrovo-scan: 0:00, 0.0x real time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan::progressText(c.facts, c.columns), c.text);
    }
}

}  // namespace
