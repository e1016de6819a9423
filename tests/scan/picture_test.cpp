// --picture: each track's picture read back from its PNG, its columns and its tempo plot.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>

#include <algorithm>
#include <fstream>

#include "scan_fixture.h"
#include "tools/scan/track_picture.h"

namespace {

using scantest::TempDir;

struct Png {
    bool ok = false;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int32_t x, int32_t y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
    int32_t brightness(int32_t x, int32_t y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return p[0] + p[1] + p[2];
    }
};

Png ReadPng(const std::string& path) {
    Png png;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return png;
    image.format = PNG_FORMAT_RGB;
    png.width = static_cast<int32_t>(image.width);
    png.height = static_cast<int32_t>(image.height);
    png.rgb.resize(PNG_IMAGE_SIZE(image));
    png.ok = png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr) != 0;
    return png;
}

// The pixel row of each column's brightest pixel in the folded part: where its beat's onset lies.
std::vector<int32_t> OnsetRows(const Png& png, int32_t columnWidth) {
    std::vector<int32_t> rows;
    for (int32_t x = columnWidth / 2; x < png.width; x += columnWidth) {
        int32_t best = 0;
        for (int32_t y = 1; y < scan::kFoldHeight; ++y)
            if (png.brightness(x, y) > png.brightness(x, best))
                best = y;
        rows.push_back(best);
    }
    return rows;
}

// The line's tempo in tenths of a BPM from the default output.
int32_t LineTempo(const std::string& out) { return static_cast<int32_t>(std::stod(out) * 10 + 0.5); }

// Columns per beat at the line's tempo, as the picture lays them out.
int32_t ColumnWidth(int32_t tempo, double seconds) {
    const auto columns = static_cast<int32_t>(seconds * 44100 / scan::columnPeriod(tempo));
    return std::clamp(scan::kPictureMaxWidth / columns, 1, scan::kPictureMaxColumnWidth);
}

struct Scanned {
    int32_t tempo = 0;
    Png png;
};

Scanned ScanPicture(const TempDir& dir, const std::string& name, const testsig::Samples& samples) {
    const std::string wav = dir.path(name + ".wav");
    scantest::WriteSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, samples);
    const scantest::Run run = scantest::RunScan({"--picture", dir.path("pictures"), wav});
    EXPECT_EQ(run.status, 0) << run.err;
    Scanned s;
    if (run.status != 0)
        return s;
    s.tempo = LineTempo(run.out);
    s.png = ReadPng(dir.path("pictures/" + name + ".wav.png"));
    EXPECT_TRUE(s.png.ok);
    return s;
}

TEST(TrackPicture, ClickTrackOnsetsLineUpAcrossColumns) {
    TempDir dir;
    const Scanned s = ScanPicture(dir, "click", testsig::ClickTrack(120, 40));
    ASSERT_TRUE(s.png.ok);
    EXPECT_EQ(s.tempo, 1200);
    ASSERT_EQ(s.png.height, scan::kPictureHeight);
    const int32_t width = ColumnWidth(s.tempo, 40);
    const std::vector<int32_t> rows = OnsetRows(s.png, width);
    // One column a beat, the whole file: 80 beats.
    EXPECT_NEAR(static_cast<double>(rows.size()), 80, 1);
    // A column of 21.5 rows on 200 pixels: a row is about 9 pixels; every onset within one of them.
    const auto [lo, hi] = std::minmax_element(rows.begin() + 2, rows.end() - 1);
    EXPECT_LE(*hi - *lo, 10) << "onset rows from " << *lo << " to " << *hi;
    // The tempo plot: every second's readout on the line's tempo, the middle row.
    const int32_t mid = scan::kFoldHeight + 1 + scan::kTempoPlotHeight / 2;
    for (int32_t x = s.png.width / 4; x < s.png.width; x += width)
        EXPECT_EQ(s.png.at(x, mid), 0x50e050u) << "x " << x;
}

TEST(TrackPicture, TempoChangeSlantsTheRowsAfterIt) {
    TempDir dir;
    // 120 BPM for 36 s, then 132: the line reads 120, and the later beats come early each column.
    const Scanned s = ScanPicture(dir, "change",
                                  testsig::Join(testsig::ClickTrack(120, 36), testsig::ClickTrack(132, 14)));
    ASSERT_TRUE(s.png.ok);
    EXPECT_EQ(s.tempo, 1200);
    const int32_t width = ColumnWidth(s.tempo, 50);
    const std::vector<int32_t> rows = OnsetRows(s.png, width);
    ASSERT_GE(rows.size(), 95u);
    // Before the change (columns 2..70) the rows stay; after it (from column 74) each beat is a
    // tenth of a period earlier, about 20 pixels a column, wrapping at the column's top.
    const auto [lo, hi] = std::minmax_element(rows.begin() + 2, rows.begin() + 70);
    EXPECT_LE(*hi - *lo, 10);
    int32_t slanting = 0;
    for (size_t c = 75; c + 1 < rows.size(); ++c) {
        const int32_t step = (rows[c] - rows[c - 1] + scan::kFoldHeight) % scan::kFoldHeight;
        slanting += step > scan::kFoldHeight / 2 && step < scan::kFoldHeight - 10;
    }
    EXPECT_GE(slanting, static_cast<int32_t>(rows.size()) - 80) << "columns whose onset moved up";
    // The plot leaves the steady band after the change.
    const int32_t plotTop = scan::kFoldHeight + 1;
    bool offBand = false;
    for (int32_t y = plotTop; y < plotTop + scan::kTempoPlotHeight; ++y)
        offBand |= s.png.at(s.png.width - 2, y) == 0xffa030u;
    EXPECT_TRUE(offBand);
}

TEST(TrackPicture, LongFilesAreSampledIntoTheWidthCap) {
    // 3000 beats of 20 blocks; the last tenth of the blocks red, the rest blue.
    scan::TrackPictureData data;
    data.tempo = 26460000 / (20 * 1024);
    const int32_t period = scan::columnPeriod(data.tempo);
    const size_t blocks = static_cast<size_t>(3000) * period / 1024;
    for (size_t b = 0; b < blocks; ++b)
        data.colours.push_back(b < blocks * 9 / 10 ? 0xff0000u : 0x0000ffu);
    const scan::RgbImage image = scan::drawTrackPicture(data);
    ASSERT_EQ(image.width, scan::kPictureMaxWidth);
    ASSERT_EQ(image.height, scan::kPictureHeight);
    auto red = [&](int32_t x) { return image.pixels[(static_cast<size_t>(100) * image.width + x) * 3] == 0xff; };
    EXPECT_FALSE(red(0));
    EXPECT_FALSE(red(scan::kPictureMaxWidth * 9 / 10 - 5));
    EXPECT_TRUE(red(scan::kPictureMaxWidth * 9 / 10 + 5));
    EXPECT_TRUE(red(scan::kPictureMaxWidth - 1));
}

TEST(TrackPicture, NamesAreSafeAndDistinct) {
    const std::vector<std::string> paths = scan::picturePaths(
        {"a/x.wav", "b/x.wav", "x.wav-2", "-", ".hidden", "c/line\nbreak.wav"}, "out/");
    const std::vector<std::string> expected = {"out/x.wav.png", "out/x.wav-2.png",  "out/x.wav-2-2.png",
                                               "out/stdin.png", "out/_.hidden.png", "out/line_break.wav.png"};
    EXPECT_EQ(paths, expected);
}

TEST(TrackPicture, AFolderThatCannotBeMadeFailsEachFileAndTheRestGoOn) {
    TempDir dir;
    const std::string a = dir.path("a.wav"), b = dir.path("b.wav"), blocker = dir.path("blocker");
    scantest::WriteSound(a, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsig::ClickTrack(120, 12));
    scantest::WriteSound(b, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsig::ClickTrack(100, 12));
    std::ofstream(blocker) << "a file";

    // A folder below a file cannot be made: one line for each file, the tempo lines still written.
    const scantest::Run bad = scantest::RunScan({"--picture", blocker + "/pictures", a, b});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(std::count(bad.out.begin(), bad.out.end(), '\n'), 2) << bad.out;
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 2) << bad.err;
    EXPECT_NE(bad.err.find(a + ": cannot write the picture '" + blocker + "/pictures/a.wav.png': Not a directory"),
              std::string::npos)
        << bad.err;

    // A missing folder is made, nested too.
    const scantest::Run good = scantest::RunScan({"--picture", dir.path("new/pictures"), a, b});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(ReadPng(dir.path("new/pictures/a.wav.png")).ok);
    EXPECT_TRUE(ReadPng(dir.path("new/pictures/b.wav.png")).ok);
}

}  // namespace
