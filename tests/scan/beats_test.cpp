// --beats: the beat times of each file, in the JSON object and after the TSV line.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "scan_fixture.h"
#include "tests/support/signals.h"
#include "tools/scan/options.h"

namespace {

using scantest::Scan;
using scantest::TempDir;

scan::Options BeatOptions(scan::Format format) {
    scan::Options o;
    o.autoRange = true;
    o.beats = true;
    o.format = format;
    return o;
}

// The numbers of the JSON array after "key":, and whether the key was there.
bool JsonArray(const std::string& line, const std::string& key, std::vector<double>& values) {
    const size_t at = line.find("\"" + key + "\":[");
    if (at == std::string::npos)
        return false;
    const char* p = line.c_str() + at + key.size() + 4;
    while (*p != ']') {
        char* end = nullptr;
        values.push_back(std::strtod(p, &end));
        p = *end == ',' ? end + 1 : end;
    }
    return true;
}

// Each true beat, seconds, matched with the nearest found beat: how many found beats lie within
// 70 ms of one, and the largest distance of those.
struct Match {
    size_t hits = 0;
    double worstMs = 0;
};

Match MatchBeats(const std::vector<double>& found, const std::vector<double>& truth) {
    Match m;
    for (double f : found) {
        double nearest = 1e9;
        for (double t : truth)
            nearest = std::min(nearest, std::abs(f - t));
        if (nearest <= 0.070) {
            ++m.hits;
            m.worstMs = std::max(m.worstMs, nearest * 1000);
        }
    }
    return m;
}

std::vector<double> Truth(double bpm, double from, double to, double first) {
    std::vector<double> t;
    for (double b = first; b < to - 1e-9; b += 60 / bpm)
        if (b >= from)
            t.push_back(b);
    return t;
}

// Drums at bpm for seconds: a kick (a decaying 60 Hz tone) on every beat and a hat (a decaying
// noise burst) at the fraction offbeat of every beat, its peak hatPeak times the kick's.
std::vector<int16_t> KickAndHat(double bpm, double seconds, double offbeat, double hatPeak) {
    const int count = static_cast<int>(seconds * testsig::kRate);
    std::vector<double> mix(count, 0.0);
    const double beat = 60.0 / bpm * testsig::kRate;
    uint32_t seed = 12345;
    for (double b = 0; b < count; b += beat) {
        const int kick = static_cast<int>(b), hat = static_cast<int>(b + offbeat * beat);
        for (int i = 0; i < 0.15 * testsig::kRate && kick + i < count; ++i)
            mix[kick + i] += 6000 * std::exp(-i / (0.04 * testsig::kRate)) *
                             std::sin(2 * M_PI * 60 * i / testsig::kRate);
        for (int i = 0; i < 0.05 * testsig::kRate && hat + i < count; ++i) {
            seed = seed * 1664525 + 1013904223;
            const double noise = static_cast<int32_t>(seed) / 2147483648.0;
            mix[hat + i] += 6000 * hatPeak * std::exp(-i / (0.01 * testsig::kRate)) * noise;
        }
    }
    std::vector<int16_t> out(count);
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(std::clamp(mix[i], -32767.0, 32767.0));
    return out;
}

}  // namespace

// Between the kicks a hat, straight or swung, whose sharp start gathers more onset strength than
// the kick: the beats are on the kicks all the same.
TEST(ScanBeats, BeatsAreOnTheKickNotALouderOffbeat) {
    struct Case {
        const char* name;
        double offbeat;
    } cases[] = {{"straight", 0.5}, {"swung", 2.0 / 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.path("pattern.wav");
        scantest::WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, testsig::kRate, 1,
                             KickAndHat(110, 30, c.offbeat, 0.8));
        const scantest::Scanned json = Scan(path, BeatOptions(scan::Format::Json));
        ASSERT_TRUE(json.ok) << json.reason;
        std::vector<double> beats;
        ASSERT_TRUE(JsonArray(json.out, "beats", beats)) << json.out;
        ASSERT_NE(json.out.find("\"tempo\":110.0"), std::string::npos) << json.out;
        const std::vector<double> truth = Truth(110, 0, 30, 0);
        const Match m = MatchBeats(beats, truth);
        EXPECT_GE(m.hits * 10, beats.size() * 9);
        EXPECT_GE(m.hits + 2, truth.size());
        EXPECT_LE(m.worstMs, 10.0);
    }
}

// The drum pattern from 0.4 s on: every beat of the file is found, to a few milliseconds, from the
// first (which offline is as good as any) to the last; the TSV lines give the same times.
TEST(ScanBeats, FindsEveryBeatOfADrumPattern) {
    TempDir dir;
    const std::string path = dir.path("drums.wav");
    const int lead = static_cast<int>(0.4 * testsig::kRate);
    scantest::WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, testsig::kRate, 1,
                         testsig::Join(testsig::Silence(lead), testsig::ClickTrack(120, 30)));
    const scantest::Scanned json = Scan(path, BeatOptions(scan::Format::Json));
    ASSERT_TRUE(json.ok) << json.reason;
    std::vector<double> beats;
    ASSERT_TRUE(JsonArray(json.out, "beats", beats)) << json.out;
    const std::vector<double> truth = Truth(120, 0, 30.4, 0.4);
    const Match m = MatchBeats(beats, truth);
    EXPECT_EQ(m.hits, beats.size());
    EXPECT_GE(m.hits, truth.size() - 1);
    EXPECT_LE(m.worstMs, 5.0);
    ASSERT_FALSE(beats.empty());
    EXPECT_NEAR(beats.front(), 0.4, 0.005);
    const size_t first = json.out.find("\"first_beat\":");
    ASSERT_NE(first, std::string::npos) << json.out;
    EXPECT_EQ(std::strtod(json.out.c_str() + first + 13, nullptr), beats.front());

    const scantest::Scanned tsv = Scan(path, BeatOptions(scan::Format::Tsv));
    ASSERT_TRUE(tsv.ok) << tsv.reason;
    std::string expected = "120.0\t" + path + "\n";
    for (size_t i = 0; i < beats.size(); ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "\t%.3f\n", beats[i]);
        expected += line;
    }
    EXPECT_EQ(tsv.out, expected);
}

// A tempo change half way: the beats follow it from the first beat of the new tempo on, at each
// part's tempo and phase.
TEST(ScanBeats, FollowsATempoChange) {
    TempDir dir;
    const std::string path = dir.path("change.wav");
    scantest::WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, testsig::kRate, 1,
                         testsig::Join(testsig::ClickTrack(100, 30), testsig::ClickTrack(130, 30)));
    const scantest::Scanned json = Scan(path, BeatOptions(scan::Format::Json));
    ASSERT_TRUE(json.ok) << json.reason;
    std::vector<double> beats;
    ASSERT_TRUE(JsonArray(json.out, "beats", beats)) << json.out;
    struct Part {
        double bpm, from, to, first;
    } parts[] = {{100, 0, 29.7, 0}, {130, 29.7, 60, 30}};
    for (const Part& p : parts) {
        SCOPED_TRACE(p.bpm);
        std::vector<double> found;
        std::copy_if(beats.begin(), beats.end(), std::back_inserter(found),
                     [&](double b) { return b >= p.from && b < p.to; });
        const std::vector<double> truth = Truth(p.bpm, p.from, p.to, p.first);
        const Match m = MatchBeats(found, truth);
        EXPECT_EQ(m.hits, found.size());
        EXPECT_GE(m.hits + 1, truth.size());
        EXPECT_LE(m.worstMs, 10.0);
    }
}

// No tempo, no beats: an empty list and no first beat, in a line that otherwise reads as ever.
TEST(ScanBeats, NoTempoGivesNoBeats) {
    TempDir dir;
    const std::string path = dir.path("noise.wav");
    scantest::WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, testsig::kRate, 1,
                         testsig::Noise(20 * testsig::kRate, 3000));
    const scantest::Scanned json = Scan(path, BeatOptions(scan::Format::Json));
    ASSERT_TRUE(json.ok) << json.reason;
    EXPECT_NE(json.out.find("\"tempo\":null"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"beats\":[],\"first_beat\":null"), std::string::npos) << json.out;
    const scantest::Scanned tsv = Scan(path, BeatOptions(scan::Format::Tsv));
    EXPECT_EQ(tsv.out, "-\t" + path + "\n");
}
