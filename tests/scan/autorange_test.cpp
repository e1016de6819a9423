// The four ranges over one engine, the automatic range, and many files at once.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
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

// The line metrovo-scan gives for a clip the development set's generator writes to path (gen: its
// arguments after the file); no fields where the generator fails.
std::vector<std::string> ScanGenerated(const std::string& path, const std::string& gen) {
    const int made = std::system(("timeout 60 " METROVO_DEVSET_GEN " " + path + " " + gen).c_str());
    EXPECT_EQ(made, 0) << gen;
    return made == 0 ? Fields(RunScan({path}).out) : std::vector<std::string>{};
}

// Each range of the shared engine shows, block by block, what that range alone would show.
TEST(RangesRunner, EachRangeShowsWhatItWouldAlone) {
    const Samples s = testsig::Join(testsig::ClickTrack(97, 6),
                                    testsig::Join(testsig::Noise(3000, 4000), testsig::ClickTrack(171, 5)));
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

// The four ranges' searches sharing their beat averages find, over any autocorrelation, what
// each finds alone, in whatever order they run: random ones, extreme ones and the same one twice.
TEST(SearchShare, SharedSearchesFindWhatEachFindsAlone) {
    std::mt19937 random(21);
    auto share = std::make_unique<CSearchShare>();
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        CTempoEngine e;
        // Every fourth round spans what the leaky sum can hold, the others what music leaves.
        const bool extreme = round % 4 == 0;
        std::uniform_int_distribution<int32_t> value(extreme ? -99000000 : -2000, extreme ? 99000000 : 60000);
        for (int32_t& a : e.m_nAcf)
            a = value(random);
        share->Begin(e);
        for (int32_t i = 0; i < 2 * kTempoRangeCount; ++i) {
            const int32_t k = (i * 3 + round) % kTempoRangeCount;
            CTempoEngine alone = e;
            const TempoResult expected = alone.FindTempo(kTempoRanges[k].nButton);
            const TempoResult got = e.FindTempo(kTempoRanges[k].nButton, *share);
            ASSERT_EQ(got.nPeriod, expected.nPeriod) << k;
            ASSERT_EQ(e.m_nLastReadout, alone.m_nLastReadout) << k;
            ASSERT_EQ(e.m_nPeriodSmooth, alone.m_nPeriodSmooth) << k;
        }
    }
}

// A third of the searches: after each search the sparse runner shows what a search after every N-th
// block shows after the same block, and an input too short for its first search still gets one.
TEST(RangesRunner, SparseSearchesShowWhatEverySearchShows) {
    const Samples s = testsig::Join(testsig::ClickTrack(97, 6), testsig::ClickTrack(171, 5));
    for (int32_t every : {1, 3}) {
        SCOPED_TRACE(every);
        scan::RangesRunner all(every), sparse(every, true);
        std::vector<scan::RangesState> full, half;
        all.feed(s.data(), s.size(), [&](const scan::RangesState& b) { full.push_back(b); });
        sparse.feed(s.data(), s.size(), [&](const scan::RangesState& b) { half.push_back(b); });
        ASSERT_EQ(full.size(), half.size());
        const size_t stride = scan::RangesRunner::kSparse * every;
        for (size_t i = stride - 1; i < full.size(); i += stride)
            for (int32_t k = 0; k < kTempoRangeCount; ++k)
                ASSERT_EQ(half[i].lastReadout[k], full[i].lastReadout[k]) << "block " << i << ", range " << k;
        scan::RangesState last;
        EXPECT_FALSE(sparse.searchIfNone(last));
    }
    // Between its own searches, a look shows what every N-th block's search would, and leaves
    // the runner's own readouts as they were.
    for (int32_t every : {1, 3}) {
        SCOPED_TRACE(every);
        scan::RangesRunner all(every), sparse(every, true), unlooked(every, true);
        std::vector<scan::RangesState> full, looked, plain;
        all.feed(s.data(), s.size(), [&](const scan::RangesState& b) { full.push_back(b); });
        unlooked.feed(s.data(), s.size(), [&](const scan::RangesState& b) { plain.push_back(b); });
        sparse.feed(s.data(), s.size(), [&](const scan::RangesState& b) {
            scan::RangesState seen = b;
            if ((b.index + 1) % every == 0 && !b.searched)
                sparse.peek(seen.lastReadout);
            looked.push_back(seen);
        });
        ASSERT_EQ(full.size(), looked.size());
        for (size_t i = 0; i < full.size(); ++i) {
            for (int32_t k = 0; k < kTempoRangeCount; ++k) {
                if ((i + 1) % every == 0) {
                    ASSERT_EQ(looked[i].lastReadout[k], full[i].lastReadout[k]) << "block " << i << ", range " << k;
                }
                ASSERT_EQ(looked[i].periodSmooth[k], plain[i].periodSmooth[k]) << "block " << i << ", range " << k;
            }
            ASSERT_EQ(looked[i].colour, plain[i].colour) << "block " << i;
        }
    }
    // The searches whose readouts are replaced before the tenth second need not run: the tally is
    // the same. A file that ends before the searches it was expected to need still gets one.
    const Samples longer = testsig::Join(testsig::ClickTrack(97, 9), testsig::ClickTrack(131, 6));
    auto tallied = [&](uint64_t first, size_t count) {
        scan::RangesRunner runner(1, true);
        runner.searchFrom(first);
        scan::ReadoutTally tally[kTempoRangeCount];
        auto add = [&](const scan::RangesState& b) {
            for (int32_t k = 0; k < kTempoRangeCount; ++k)
                tally[k].add(b.index, b.lastReadout[k]);
        };
        runner.feed(longer.data(), count, add);
        if (scan::RangesState last; runner.searchIfNone(last))
            add(last);
        std::vector<int32_t> got;
        for (const scan::ReadoutTally& t : tally)
            got.push_back(t.result());
        return got;
    };
    const uint64_t settled = (10 * 44100 + kBlockSamples - 1) / kBlockSamples - 1;
    EXPECT_EQ(tallied(settled + 1 - scan::RangesRunner::kSparse, longer.size()), tallied(0, longer.size()));
    const std::vector<int32_t> cut = tallied(settled + 1, 44100 * 5);
    EXPECT_EQ(std::count(cut.begin(), cut.end(), 0), 0);

    // One block and a bit: every block's search gives its reading; so does the sparse one's last.
    TempDir dir;
    const std::string path = dir.path("one.wav");
    scantest::WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsig::ClickTrack(120, 0.04));
    const std::vector<std::string> fixed = Fields(RunScan({"--verbose", "--range", "75..150", path}).out);
    const std::vector<std::string> automatic = Fields(RunScan({"--verbose", path}).out);
    ASSERT_EQ(fixed.size(), 8u);
    ASSERT_EQ(automatic.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(automatic.begin() + 2, automatic.end()),
              std::vector<std::string>(fixed.begin() + 2, fixed.end()));
}

// The file's autocorrelation of the summed onsets, and of each band's, is the plain sum of
// products, however the ring it keeps has wrapped: checked against one computed from every
// block's onsets.
TEST(OnsetAcf, IsTheSumOfProductsOfTheSummedOnsets) {
    const Samples s = testsig::Join(testsig::ClickTrack(133, 18), testsig::Noise(44100 * 6, 6000, 3));
    scan::RangesRunner runner(1);
    scan::OnsetAcf acf;
    std::vector<int64_t> summed, bands[kBands];
    runner.feed(s.data(), s.size(), [&](const scan::RangesState&) {
        const CTempoEngine& e = runner.engine();
        const int32_t slot = (e.m_nRingPos + kLags - 1) % kLags;
        summed.push_back(e.m_nOnset[0][slot] + e.m_nOnset[1][slot] + e.m_nOnset[2][slot]);
        for (int32_t b = 0; b < kBands; ++b)
            bands[b].push_back(e.m_nOnset[b][slot]);
        acf.add(e);
    });
    ASSERT_GT(summed.size(), 2u * kLags);
    const auto products = [](const std::vector<int64_t>& x, int32_t lag) {
        int64_t sum = 0;
        for (size_t i = static_cast<size_t>(lag); i < x.size(); ++i)
            sum += x[i] * x[i - static_cast<size_t>(lag)];
        return static_cast<double>(sum);
    };
    for (int32_t lag : {0, 1, 19, 256, kLags - 1}) {
        SCOPED_TRACE(lag);
        EXPECT_EQ(acf.at(lag), products(summed, lag));
        // Each band's own, asked in any order and twice.
        for (int32_t b = kBands - 1; b >= 0; --b) {
            EXPECT_EQ(acf.bandAt(b, lag), products(bands[b], lag)) << "band " << b;
            EXPECT_EQ(acf.bandAt(b, lag), products(bands[b], lag)) << "band " << b;
        }
    }
    // A stretch pairs only the blocks inside it: the two parts of a file cut at points one after
    // the other, the first grown from cut to cut.
    const auto expectStretch = [&](const scan::OnsetAcf& part, size_t begin, size_t end) {
        EXPECT_EQ(part.blocks(), end - begin);
        const auto inside = [&](const std::vector<int64_t>& x) {
            return std::vector<int64_t>(x.begin() + static_cast<ptrdiff_t>(begin),
                                        x.begin() + static_cast<ptrdiff_t>(end));
        };
        for (int32_t lag : {0, 1, 19, 256, kLags - 1}) {
            SCOPED_TRACE(lag);
            EXPECT_EQ(part.at(lag), products(inside(summed), lag));
            for (int32_t b = 0; b < kBands; ++b)
                EXPECT_EQ(part.bandAt(b, lag), products(inside(bands[b]), lag)) << "band " << b;
        }
    };
    scan::OnsetAcf first;
    for (size_t cut : {200, 450, 700}) {
        SCOPED_TRACE(cut);
        first.growTo(acf, cut);
        expectStretch(first, 0, cut);
        expectStretch(acf.restAfter(first), cut, summed.size());
    }
}

// The automatic range reads each of these clicks at its own tempo, where a fixed range would
// halve or double some; silence shows no beat, and no tempo, in every output.
TEST(AutoRange, ReadsClicksAtTheirTempoAndSilenceAsNone) {
    TempDir dir;
    struct Case {
        const char* name;
        Samples s;
        const char* line;  // --verbose: tempo, range chosen, the four readings, the span
    } cases[] = {
        {"clicks at 120", testsig::ClickTrack(120, 20),
         "120.0\t75..150\t60.1\t120.0\t120.0\t240.0\tsteady 119.9..120.2"},
        {"silence", testsig::Silence(44100 * 3), "-\t-\t68.0\t103.4\t136.0\t215.3\t-"},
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
        // Auto's timeline is the chosen range's, second by second; with no tempo, none.
        if (f[1] == "-")
            EXPECT_EQ(RunScan({"--timeline", path}).out, "1\t-\n2\t-\n3\t-\n");
        else
            EXPECT_EQ(RunScan({"--timeline", path}).out, RunScan({"--timeline", "--range", f[1], path}).out);
    }
}

// A strong, regular beat at 200..300 BPM is a beat even when only 150..300 reads it: the
// slower ranges, with no level of it within their bounds, each read something else. Clips of the
// development set, made by its generator with its settings.
TEST(AutoRange, FastClicksAndPatternsReadWithATempo) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* gen;  // the generator's arguments after the file
        double bpm;
        const char* tempo;  // the reading, or "" for any level of bpm: itself, half or a third
    } cases[] = {
        {"clicks at 274 (other ranges 55.0, 78.3, 195.8)", "click beep 274.340 30 1933399686", 274.34, "274.3"},
        {"clicks at 238 (other ranges 68.0, 102.0, 170.0)", "click wood 237.883 20 1172370806", 237.883, "237.9"},
        {"a kick on every beat at 287", "pattern four 287.415 20 1377", 287.415, ""},
        {"a kick on every beat at 215", "pattern four 214.577 20 88", 214.577, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("fast.wav");
        const std::vector<std::string> f = ScanGenerated(path, c.gen);
        ASSERT_EQ(f.size(), 2u);
        if (*c.tempo) {
            EXPECT_EQ(f[0], c.tempo);
            continue;
        }
        ASSERT_NE(f[0], "-");
        const double got = std::stod(f[0]);
        EXPECT_TRUE(std::abs(got - c.bpm) <= 0.04 * c.bpm || std::abs(2 * got - c.bpm) <= 0.04 * c.bpm ||
                    std::abs(3 * got - c.bpm) <= 0.04 * c.bpm)
            << got;
    }
}

// Music whose tempo changes half way has a beat at each tempo, though at either one its onsets
// recur over half the file only: it reads with a tempo, a level of the first or of the second.
TEST(AutoRange, TempoChangeReadsWithATempo) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* gen;  // the generator's arguments after the file
        double first, second;
    } cases[] = {
        {"half time, 86 to 118 BPM", "pattern half 86 30 1 118 15", 86, 118},
        {"half time, 80 to 110 BPM", "pattern half 80 30 1 110 15", 80, 110},
        {"kick and snare on the half notes, 80 to 110 BPM", "pattern sparse 80 30 2 110 15", 80, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("change.wav");
        const std::vector<std::string> f = ScanGenerated(path, c.gen);
        ASSERT_EQ(f.size(), 2u);
        ASSERT_NE(f[0], "-");
        const double got = std::stod(f[0]);
        bool level = false;
        for (double bpm : {c.first, c.second})
            for (double factor : {0.5, 1.0, 2.0})
                level = level || std::abs(got - factor * bpm) <= 0.04 * factor * bpm;
        EXPECT_TRUE(level) << got;
    }
}

// The automatic range reads the level the music marks: slow clicks at their own tempo, where
// every other beat of twice it would be silent; fast clicks at theirs, not at every second or
// third click, whose comb is as strong and whose tempo the prior likes better; fast rock and a
// fast waltz at their quarter, not at the half bar or the bar; music at the common tempi neither
// doubled nor halved.
TEST(AutoRange, ReadsTheLevelTheMusicMarks) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* gen;    // the generator's arguments after the file
        const char* tempo;  // the reading
    } cases[] = {
        {"clicks at 57", "click wood 57.151 20 11", "57.1"},
        {"clicks at 50", "click beep 50.149 20 12", "50.2"},
        {"clicks at 285 (95 before)", "click wood 284.974 20 11", "285.0"},
        {"clicks at 281 (140.9 before)", "click beep 281.4 20 7", "281.5"},
        {"clicks at 250 (83.4 before)", "click beep 250 20 14", "250.1"},
        {"clicks at 236 with a noise burst between (118.4 before)", "click thump 236.5 20 8", "236.5"},
        {"fast rock at 190", "pattern rock 190 20 21", "190.0"},
        {"a waltz at 174", "pattern waltz 174 20 24", "173.9"},
        {"rock at 121", "pattern rock 121.2 20 9", "121.2"},
        {"a kick on every beat at 124", "pattern four 124.4 20 11", "124.5"},
        {"half time at 124", "pattern half 124.349 20 5", "124.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("level.wav");
        const std::vector<std::string> f = ScanGenerated(path, c.gen);
        ASSERT_EQ(f.size(), 2u);
        EXPECT_EQ(f[0], c.tempo);
        // The level read is the likeliest: no alternative outscores its confidence.
        const std::string json = RunScan({"--format", "json", path}).out;
        const size_t at = json.find("\"confidence\":");
        ASSERT_NE(at, std::string::npos) << json;
        const double confidence = std::stod(json.substr(at + 13));
        for (size_t score = json.find("\"score\":"); score != std::string::npos;
             score = json.find("\"score\":", score + 1))
            EXPECT_LT(std::stod(json.substr(score + 8)), confidence) << json;
    }
}

// A fixed range with --verbose still reads every range, and reports the one it was given.
TEST(AutoRange, VerboseWithAFixedRangeGivesThatRangesTempo) {
    TempDir dir;
    const std::string path = dir.path("c.wav");
    scantest::WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsig::ClickTrack(131, 15));
    const std::vector<std::string> all = Fields(RunScan({"--verbose", path}).out);
    ASSERT_EQ(all.size(), 8u);
    const char* ranges[] = {"50..100", "75..150", "100..200", "150..300"};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(ranges[k]);
        const std::string fixed = RunScan({"--range", ranges[k], path}).out;
        EXPECT_EQ(fixed, all[2 + k] + "\t" + path + "\n");
        const std::vector<std::string> verbose = Fields(RunScan({"--verbose", "--range", ranges[k], path}).out);
        ASSERT_EQ(verbose.size(), 8u);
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
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, {"--verbose"}, {"--timeline"}, {"--range", "100..200"}, {"--trace"}}) {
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

// Clicks of one tempo whose beat period glides from `from` to `to` BPM, four beats at a time.
Samples Drift(double from, double to, double seconds) {
    Samples s;
    for (double t = 0; t < seconds;) {
        const double bpm = from + (to - from) * t / seconds;
        const Samples bar = testsig::ClickTrack(bpm, 4 * 60 / bpm);
        s.insert(s.end(), bar.begin(), bar.end());
        t += 4 * 60 / bpm;
    }
    return s;
}

// A file whose tempo holds is steady; one whose tempo changes or drifts is not, and its span
// is the lowest and highest of its timeline from the tenth second on, read in the JSON line
// (whose automatic range skips searches the timeline keeps) and in the verbose one alike.
TEST(AutoRange, SteadyOrNotAndTheTempoSpan) {
    TempDir dir;
    struct Case {
        const char* name;
        Samples s;
        const char* steady;  // the JSON value; the span is checked against the timeline
        int32_t within[2];   // tenths of a BPM the span must hold, from the music: 0 for none
    } cases[] = {
        {"clicks at 131", testsig::ClickTrack(131, 30), "true", {1310, 1310}},
        {"100, then 126 from 20 s",
         testsig::Join(testsig::ClickTrack(100, 20), testsig::ClickTrack(126, 20)),
         "false",
         {1010, 1250}},
        // 116 BPM at the tenth second; the engine's readout follows a second or two behind.
        {"a drift from 112 to 128 over 40 s", Drift(112, 128, 40), "false", {1160, 1240}},
        {"silence", testsig::Silence(44100 * 12), "null", {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("c.wav");
        scantest::WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, c.s);
        int32_t lo = 0, hi = 0;
        std::istringstream timeline(RunScan({"--timeline", path}).out);
        for (std::string line; std::getline(timeline, line);) {
            const std::vector<std::string> f = Fields(line);
            ASSERT_EQ(f.size(), 2u);
            if (std::stoi(f[0]) < 10 || f[1] == "-")
                continue;
            const int32_t v = static_cast<int32_t>(std::lround(std::stod(f[1]) * 10));
            lo = lo ? std::min(lo, v) : v;
            hi = std::max(hi, v);
        }
        const std::string json = RunScan({"--format", "json", path}).out;
        const std::vector<std::string> verbose = Fields(RunScan({"--verbose", path}).out);
        ASSERT_EQ(verbose.size(), 8u);
        const std::string steady = std::string(",\"steady\":") + c.steady + ",\"tempo_span\":";
        ASSERT_NE(json.find(steady), std::string::npos) << json;
        if (std::string(c.steady) == "null") {
            EXPECT_NE(json.find(steady + "null,"), std::string::npos) << json;
            EXPECT_EQ(verbose[6], "-");
            continue;
        }
        const std::string span = scan::readoutText(lo) + ".." + scan::readoutText(hi);
        EXPECT_NE(json.find(steady + "[" + scan::readoutText(lo) + "," + scan::readoutText(hi) + "],"),
                  std::string::npos)
            << json;
        EXPECT_EQ(verbose[6], (std::string(c.steady) == "true" ? "steady " : "varies ") + span);
        // What the span says of the music itself.
        EXPECT_LE(lo, c.within[0]) << span;
        EXPECT_GE(hi, c.within[1]) << span;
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
    EXPECT_EQ(onTerminal.out, aLine + "-\t-\n" + aLine);
    EXPECT_NE(onTerminal.err.find("\rmetrovo-scan: "), std::string::npos) << onTerminal.err;
    // The writer waits for standard input, the second of the three.
    EXPECT_NE(onTerminal.err.find(" of 3 files, "), std::string::npos) << onTerminal.err;
    EXPECT_NE(onTerminal.err.find("x real time; reading standard input\033[K"), std::string::npos) << onTerminal.err;
    ASSERT_GE(onTerminal.err.size(), 4u);
    EXPECT_EQ(onTerminal.err.substr(onTerminal.err.size() - 4), "\r\033[K");
}

}  // namespace

namespace {

// Three seconds of each sound at amplitude, then the sound until seconds.
Samples Chord(int count, double amplitude) {
    Samples s(static_cast<size_t>(count));
    const Samples a = testsig::Sine(count, 261.63, amplitude / 3), b = testsig::Sine(count, 329.63, amplitude / 3),
                  c = testsig::Sine(count, 392.0, amplitude / 3);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(a[i] + b[i] + c[i]);
    return s;
}

// The reading of --range R, as the live program would show it, from the samples themselves.
std::string FixedReading(const Samples& s, int32_t button) {
    scan::BlockRunner runner(button, 1);
    scan::ReadoutTally tally;
    runner.feed(s.data(), s.size(), [&](const scan::BlockState& b) { tally.add(b.index, b.lastReadout); });
    return scan::readoutText(tally.result());
}

}  // namespace

// What shows no beat reads as no tempo in the automatic range, and the file counts as scanned;
// a range given still shows the live program's reading.
TEST(AutoRange, NoTempoWithoutABeat) {
    TempDir dir;
    constexpr int kCount = 44100 * 20;
    struct Case {
        const char* name;
        Samples s;
    } cases[] = {
        {"white noise", testsig::Noise(kCount, 8000)},
        {"quiet noise", testsig::Noise(kCount, 40, 5)},
        {"a steady 440 Hz tone", testsig::Sine(kCount, 440, 20000)},
        {"a steady 110 Hz tone", testsig::Sine(kCount, 110, 20000)},
        {"a steady chord", Chord(kCount, 24000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("n.wav");
        scantest::WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, c.s);
        const scantest::Run r = RunScan({path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "-\t" + path + "\n");
        const std::string json = RunScan({"--format", "json", path}).out;
        EXPECT_NE(json.find("\"tempo\":null,\"range\":null,"), std::string::npos) << json;
        EXPECT_NE(json.find("\"confidence\":0.000,\"alternatives\":[],"), std::string::npos) << json;
        EXPECT_EQ(RunScan({"--range", "75..150", path}).out, FixedReading(c.s, 1003) + "\t" + path + "\n");
    }
}

// Speech has no beat, in any voice or language, slow or fast: what the speech synthesiser says
// reads as no tempo, so --write-tags leaves it alone.
TEST(AutoRange, SpeechReadsAsNoTempo) {
    TempDir dir;
    const std::string english =
        "The committee met again on Tuesday afternoon to go over the figures for the new library wing. "
        "Several members asked why the heating costs had risen so sharply since the spring, and the treasurer "
        "explained that the old boiler had been replaced twice. After a long discussion about the reading room, "
        "the chairman suggested that they visit the site together next month.";
    const std::string german =
        "Der Ausschuss traf sich am Dienstag wieder, um die Zahlen f\u00fcr den neuen Fl\u00fcgel der Bibliothek "
        "durchzugehen. Mehrere Mitglieder fragten, warum die Heizkosten seit dem Fr\u00fchjahr so stark gestiegen "
        "seien, und der Kassenwart erkl\u00e4rte, dass der alte Kessel zweimal ersetzt worden war.";
    // Lists read aloud, one word at the synthesiser's even pace: an even pulse, but no band's
    // onsets recur at it as an instrument's would.
    const std::string months = [] {
        std::string once =
            "January. February. March. April. May. June. July. August. September. October. November. "
            "December. ";
        return once + once + once + once;
    }();
    const std::string shopping = [] {
        std::string once =
            "apples, bread, milk, eggs, cheese, butter, flour, sugar, rice, beans, onions, carrots, "
            "potatoes, tomatoes, lettuce, oranges, bananas, grapes. ";
        return once + once + once + once;
    }();
    struct Case {
        const char* voice;
        int wpm;
        const std::string& text;
    } cases[] = {{"en-us", 175, english},
                 {"en-gb+f3", 300, english},
                 {"de", 150, german},
                 {"en-us", 175, months},
                 {"en-us", 175, shopping}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.voice) + " at " + std::to_string(c.wpm));
        const std::string path = dir.path("said.wav"), textPath = dir.path("said.txt");
        scantest::WriteBytes(textPath, c.text);
        ASSERT_EQ(std::system(("timeout 60 espeak-ng -v " + std::string(c.voice) + " -s " + std::to_string(c.wpm) +
                               " -w " + path + " -f " + textPath)
                                  .c_str()),
                  0);
        const scantest::Run r = RunScan({"--format", "json", path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\"tempo\":null,"), std::string::npos) << r.out;
    }
}

// A file 40 dB down reads in the automatic range what the file itself reads; a range given
// reads the quiet samples as the live program would.
TEST(AutoRange, QuietFileReadsAsTheLoudOne) {
    TempDir dir;
    const Samples loud = testsig::Join(testsig::ClickTrack(126, 12), testsig::ClickTrack(126, 12, 9));
    Samples quiet = loud;
    for (int16_t& x : quiet)
        x = static_cast<int16_t>(std::lround(x / 100.0));
    const std::string loudPath = dir.path("loud.wav"), quietPath = dir.path("quiet.wav");
    scantest::WriteSound(loudPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, loud);
    scantest::WriteSound(quietPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, quiet);
    const std::vector<std::string> loudLine = Fields(RunScan({"--verbose", loudPath}).out);
    const std::vector<std::string> quietLine = Fields(RunScan({"--verbose", quietPath}).out);
    ASSERT_EQ(loudLine.size(), 8u);
    ASSERT_EQ(quietLine.size(), 8u);
    EXPECT_EQ(loudLine[0], "126.0");
    EXPECT_EQ(std::vector<std::string>(quietLine.begin(), quietLine.end() - 1),
              std::vector<std::string>(loudLine.begin(), loudLine.end() - 1));
    for (const TempoRange& range : kTempoRanges) {
        SCOPED_TRACE(range.pszLabel);
        const std::string live = FixedReading(quiet, range.nButton);
        EXPECT_EQ(RunScan({"--range", range.pszLabel, quietPath}).out, live + "\t" + quietPath + "\n");
        EXPECT_EQ(Fields(RunScan({"--verbose", "--range", range.pszLabel, quietPath}).out)[0], live);
    }
}

// The gain stage of the automatic range: loud input untouched, quiet input lifted to half scale,
// and a loud part lowers the gain 10 s before it comes.
TEST(QuietLift, LiftsOnlyWhatIsQuietAndLooksAhead) {
    auto run = [](const Samples& in, size_t chunk) {
        scan::QuietLift lift;
        Samples out;
        auto sink = [&](const int16_t* s, size_t n) { out.insert(out.end(), s, s + n); };
        for (size_t i = 0; i < in.size(); i += chunk)
            lift.feed(in.data() + i, std::min(chunk, in.size() - i), sink);
        lift.finish(sink);
        return out;
    };
    const Samples loud = testsig::Sine(44100 * 3, 50, 16384);
    EXPECT_EQ(run(loud, 4096), loud);

    auto peakOf = [](const Samples& s, size_t n) {
        int32_t peak = 0;
        for (size_t i = 0; i < n; ++i)
            peak = std::max<int32_t>(peak, std::abs(s[i]));
        return peak;
    };
    const Samples quiet = testsig::Sine(44100 * 3, 50, 128);
    const Samples lifted = run(quiet, 1000);
    ASSERT_EQ(lifted.size(), quiet.size());
    const double gain = 16384.0 / peakOf(quiet, quiet.size());
    for (size_t i = 0; i < quiet.size(); ++i)
        ASSERT_EQ(lifted[i], std::lround(quiet[i] * gain)) << i;

    // 20 s quiet, then one sample at 20000: what comes from 10 s before it on is at gain 1.
    Samples late = testsig::Sine(44100 * 20, 50, 100);
    late.push_back(20000);
    const Samples out = run(late, 16384);
    ASSERT_EQ(out.size(), late.size());
    const size_t ahead = scan::QuietLift::kAhead;
    EXPECT_EQ(out[1000], std::lround(late[1000] * 16384.0 / peakOf(late, late.size() - 1)));
    for (size_t i = late.size() - 1 - ahead; i < late.size(); ++i)
        ASSERT_EQ(out[i], late[i]) << i;
}
