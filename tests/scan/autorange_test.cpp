// The four ranges over one engine, the automatic range, and many files at once.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sstream>

#include "scan_fixture.h"
#include "tools/scan/autorange.h"
#include "tools/scan/scanner.h"

namespace {

using scantest::RunScan;
using scantest::TempDir;
using testsig::Samples;

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string s; std::getline(in, s, '\t');)
        f.push_back(s);
    return f;
}

// Each range of the shared engine shows, block by block, what that range alone would show.
TEST(RangesRunner, EachRangeShowsWhatItWouldAlone) {
    const Samples s = testsig::Join(testsig::ClickTrack(97, 6), testsig::Join(testsig::Noise(3000, 4000), testsig::ClickTrack(171, 5)));
    for (int32_t every : {1, 3}) {
        SCOPED_TRACE(every);
        scan::RangesRunner all(every);
        std::vector<scan::RangesState> got;
        all.feed(s.data(), s.size(), [&](const scan::RangesState& b) { got.push_back(b); });
        for (int32_t k = 0; k < kTempoRangeCount; ++k) {
            scan::BlockRunner one(kTempoRanges[k].nButton, every);
            size_t i = 0;
            one.feed(s.data(), s.size(), [&](const scan::BlockState& b) {
                ASSERT_LT(i, got.size());
                EXPECT_EQ(got[i].colour, b.colour);
                EXPECT_EQ(got[i].lastReadout[k], b.lastReadout) << "range " << k << ", block " << i;
                EXPECT_EQ(got[i].periodSmooth[k], b.periodSmooth) << "range " << k << ", block " << i;
                ++i;
            });
            EXPECT_EQ(i, got.size());
        }
    }
}

// The file's autocorrelation of the summed onsets is the plain sum of products, however the
// ring it keeps has wrapped: checked against one computed from every block's onsets.
TEST(OnsetAcf, IsTheSumOfProductsOfTheSummedOnsets) {
    const Samples s = testsig::Join(testsig::ClickTrack(133, 18), testsig::Noise(44100 * 6, 6000, 3));
    scan::RangesRunner runner(1);
    scan::OnsetAcf acf;
    std::vector<int64_t> summed;
    runner.feed(s.data(), s.size(), [&](const scan::RangesState&) {
        const CTempoEngine& e = runner.engine();
        const int32_t slot = (e.m_nRingPos + kLags - 1) % kLags;
        summed.push_back(e.m_nOnset[0][slot] + e.m_nOnset[1][slot] + e.m_nOnset[2][slot]);
        acf.add(e);
    });
    ASSERT_GT(summed.size(), 2u * kLags);
    for (int32_t lag : {0, 1, 19, 256, kLags - 1}) {
        SCOPED_TRACE(lag);
        int64_t expected = 0;
        for (size_t i = static_cast<size_t>(lag); i < summed.size(); ++i)
            expected += summed[i] * summed[i - static_cast<size_t>(lag)];
        EXPECT_EQ(acf.at(lag), static_cast<double>(expected));
    }
}

// The automatic range reads each of these clicks at its own tempo, where a fixed range would
// halve or double some; with nothing to go on (silence) it keeps the default range.
TEST(AutoRange, ReadsClicksAtTheirTempoAndSilenceAsTheDefault) {
    TempDir dir;
    struct Case {
        const char* name;
        Samples s;
        const char* line;  // --verbose: tempo, range chosen, the four readings
    } cases[] = {
        {"clicks at 120", testsig::ClickTrack(120, 20), "120.0\t75..150\t60.1\t120.0\t120.0\t240.0"},
        {"silence", testsig::Silence(44100 * 3), "103.4\t75..150\t68.0\t103.4\t136.0\t215.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("c.wav");
        scantest::WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, c.s);
        const scantest::Run r = RunScan({"--verbose", path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(c.line) + "\t" + path + "\n");
        // The plain line is the tempo and the file, as for a fixed range.
        const std::vector<std::string> f = Fields(c.line);
        EXPECT_EQ(RunScan({path}).out, f[0] + "\t" + path + "\n");
        // Auto's timeline is the chosen range's, second by second.
        EXPECT_EQ(RunScan({"--timeline", path}).out, RunScan({"--timeline", "--range", f[1], path}).out);
    }
}

// A fixed range with --verbose still reads every range, and reports the one it was given.
TEST(AutoRange, VerboseWithAFixedRangeGivesThatRangesTempo) {
    TempDir dir;
    const std::string path = dir.path("c.wav");
    scantest::WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsig::ClickTrack(131, 15));
    const std::vector<std::string> all = Fields(RunScan({"--verbose", path}).out);
    ASSERT_EQ(all.size(), 7u);
    const char* ranges[] = {"50..100", "75..150", "100..200", "150..300"};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(ranges[k]);
        const std::string fixed = RunScan({"--range", ranges[k], path}).out;
        EXPECT_EQ(fixed, all[2 + k] + "\t" + path + "\n");
        const std::vector<std::string> verbose = Fields(RunScan({"--verbose", "--range", ranges[k], path}).out);
        ASSERT_EQ(verbose.size(), 7u);
        EXPECT_EQ(verbose[0], all[2 + k]);
        EXPECT_EQ(verbose[1], ranges[k]);
    }
}

// Many files at once: the same lines, errors and exit status as one after the other, whatever
// the number of threads, with the errors among the files.
TEST(Jobs, OutputAsOneAfterTheOther) {
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 9; ++i) {
        const std::string path = dir.path("f" + std::to_string(i) + ".wav");
        if (i % 4 == 1) {
            scantest::WriteBytes(path, "not audio");
        } else if (i == 6) {
            // missing
        } else {
            scantest::WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                 testsig::ClickTrack(80 + 17 * i, 4 + i % 3));
        }
        files.push_back(path);
    }
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"--verbose"}, {"--timeline"},
                                                {"--range", "100..200"}, {"--trace"}}) {
        SCOPED_TRACE(testing::PrintToString(mode));
        std::vector<std::string> args = mode;
        args.push_back("--jobs");
        args.push_back("1");
        args.insert(args.end(), files.begin(), files.end());
        const scantest::Run one = RunScan(args);
        EXPECT_EQ(one.status, 1);
        // One process per file, joined: the reference the sets must match.
        std::string out, err;
        for (const std::string& f : files) {
            std::vector<std::string> single = mode;
            single.push_back(f);
            const scantest::Run r = RunScan(single);
            out += r.out;
            err += r.err;
        }
        EXPECT_EQ(one.out, out);
        EXPECT_EQ(one.err, err);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3);
        for (const char* jobs : {"2", "3", "16"}) {
            SCOPED_TRACE(jobs);
            args[mode.size() + 1] = jobs;
            const scantest::Run many = RunScan(args);
            EXPECT_EQ(many.status, 1);
            EXPECT_EQ(many.out, one.out);
            EXPECT_EQ(many.err, one.err);
        }
    }
}

// Standard input among files: read once, in its place; with a progress line for the whole set.
TEST(Jobs, StandardInputInItsPlaceAndTheSetsProgressLine) {
    TempDir dir;
    const std::string a = dir.path("a.wav");
    scantest::WriteSound(a, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsig::ClickTrack(120, 5));
    const std::string aLine = RunScan({"--raw", a}).out;
    // Standard input keeps coming until the set's line has shown.
    const scantest::Run onTerminal = scantest::RunScanFed({"--raw", a, "-", a}, true, " of 3 files, ");
    EXPECT_EQ(onTerminal.status, 0);
    EXPECT_EQ(onTerminal.out, aLine + "103.4\t-\n" + aLine);
    EXPECT_NE(onTerminal.err.find("\rmetrovo-scan: "), std::string::npos) << onTerminal.err;
    EXPECT_NE(onTerminal.err.find(" of 3 files, "), std::string::npos) << onTerminal.err;
    ASSERT_GE(onTerminal.err.size(), 4u);
    EXPECT_EQ(onTerminal.err.substr(onTerminal.err.size() - 4), "\r\033[K");
}

}  // namespace
