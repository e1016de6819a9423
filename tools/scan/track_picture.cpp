// The picture of a track, drawn with the window's fold and column layout, written with libpng's plug-in.
#include "tools/scan/track_picture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "display/column_fold.h"
#include "display/picture.h"
#include "tempo/ranges.h"
#include "tools/scan/picture_png.h"
#include "tools/scan/plugins.h"

namespace scan {

namespace {

// Column ends are rows × 1024 in 32 bits: a file longer than this (about 13 hours) is drawn to
// this many blocks.
constexpr size_t kMostBlocks = (INT32_MAX - kLongestPeriod) / kRowScale - 1;

void put(RgbImage& image, int32_t x, int32_t y, uint32_t rgb) {
    uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
    p[0] = static_cast<uint8_t>(rgb >> 16);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb);
}

// 0x00BBGGRR, as blocks give it, to 0xRRGGBB.
uint32_t fromColour(uint32_t colour) { return (colour & 0xff) << 16 | (colour & 0xff00) | (colour >> 16 & 0xff); }

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string safeName(const std::string& input) {
    if (input == "-")
        return "stdin";
    std::string name = input.substr(input.find_last_of('/') + 1);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '_';
    if (name.empty())
        name = "track";
    // A name that starts with a dot would be hidden in the folder.
    if (name[0] == '.')
        name.insert(0, "_");
    // Room for a suffix and ".png" within a file name's 255 bytes; a UTF-8 sequence is not cut.
    if (name.size() > 240) {
        size_t end = 240;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80)
            --end;
        name.resize(end);
    }
    return name;
}

}  // namespace

int32_t columnPeriod(int32_t tempo) {
    if (tempo <= 0)
        return 0;
    // A row is one block of 1024 samples, so rows × 1024 are samples: a beat's samples, rounded.
    const int64_t nPeriod = (int64_t{60} * kSampleRate * 10 + tempo / 2) / tempo;
    return static_cast<int32_t>(std::clamp<int64_t>(nPeriod, kRowScale, kLongestPeriod));
}

RgbImage drawTrackPicture(const TrackPictureData& data) {
    RgbImage image;
    const int32_t nPeriod = columnPeriod(data.tempo);
    const size_t blocks = std::min(data.colours.size(), kMostBlocks);
    if (nPeriod == 0 || blocks == 0)
        return image;

    // Block b takes row b + 1, as the strip's first block takes the row after its start row.
    ColumnFold<LinearRows> fold{0, 0, nPeriod};
    std::vector<int32_t> ends;
    for (size_t b = 0; b < blocks; ++b) {
        if (fold.ColumnComplete()) {
            fold.OpenColumn();
            ends.push_back(fold.nEndPos);
        }
        fold.NextRow();
    }
    const auto columns = static_cast<int64_t>(ends.size());
    const bool merged = columns > kPictureMaxWidth;
    const int32_t nColumnWidth = merged ? 1
                                        : std::clamp(static_cast<int32_t>(kPictureMaxWidth / columns), 1,
                                                     kPictureMaxColumnWidth);
    image.width = merged ? kPictureMaxWidth : static_cast<int32_t>(columns) * nColumnWidth;
    image.height = kPictureHeight;
    image.pixels.assign(static_cast<size_t>(image.width) * image.height * 3, 0);

    // Each column as the window lays one out in a drawing area kFoldHeight pixels high.
    Picture area;
    area.nWidth = image.width;
    area.nHeight = kFoldHeight;
    area.nPeriod = nPeriod;
    const ColumnLayout layout(area);
    std::vector<uint32_t> column(kFoldHeight);
    int64_t drawn = -1;
    for (int32_t x = 0; x < image.width; ++x) {
        // With more beats than pixels, the columns are sampled evenly.
        const int64_t c = merged ? x * columns / kPictureMaxWidth : x / nColumnWidth;
        if (c != drawn) {
            drawn = c;
            const int32_t nFirstPos = ends[static_cast<size_t>(c)] - nPeriod;
            RowBoundary row = layout.FirstRow(nFirstPos);
            std::fill(column.begin(), column.end(), 0);
            for (int32_t i = 0; i <= layout.nRows; ++i) {
                int32_t y0 = 0, y1 = 0;
                row.Next(0, kFoldHeight, y0, y1);
                const int64_t nRow = nFirstPos / kRowScale + i;
                const uint32_t rgb = nRow >= 1 && nRow <= static_cast<int64_t>(blocks)
                                         ? fromColour(data.colours[static_cast<size_t>(nRow - 1)])
                                         : 0;
                for (int32_t y = y0; y < y1; ++y)
                    column[static_cast<size_t>(y)] = rgb;
            }
        }
        for (int32_t y = 0; y < kFoldHeight; ++y)
            put(image, x, y, column[static_cast<size_t>(y)]);
    }

    // The tempo plot: the line's tempo across its middle, the ±2 % of a steady track beside it,
    // and each second's readout from the end of the second before to its own.
    const int32_t plotTop = kFoldHeight + 1, mid = kTempoPlotHeight / 2;
    for (int32_t x = 0; x < image.width; ++x) {
        put(image, x, kFoldHeight, 0x606060);
        for (int32_t y = 0; y < kTempoPlotHeight; ++y)
            put(image, x, plotTop + y, 0x181818);
        const int32_t band = mid * 2 / kTempoPlotPercent;
        put(image, x, plotTop + mid - band, 0x383838);
        put(image, x, plotTop + mid + band, 0x383838);
        put(image, x, plotTop + mid, 0x808080);
    }
    // x of a sample position: rows × 1024 are samples, and block b's row is b + 1.
    auto xOf = [&](int64_t samples) {
        const int64_t pos = samples + kRowScale;
        const int64_t x = merged ? pos * kPictureMaxWidth / (int64_t{nPeriod} * columns) : pos * nColumnWidth / nPeriod;
        return static_cast<int32_t>(std::min<int64_t>(x, image.width));
    };
    for (size_t i = 0; i < data.seconds.size(); ++i) {
        const int32_t v = data.seconds[i];
        if (v <= 0)
            continue;
        const int64_t off = (int64_t{v} - data.tempo) * mid * 100 / (int64_t{data.tempo} * kTempoPlotPercent);
        const auto y = static_cast<int32_t>(std::clamp<int64_t>(mid - off, 0, kTempoPlotHeight - 1));
        const bool steady = std::abs(int64_t{v} - data.tempo) * 50 <= data.tempo;
        const int32_t x0 = xOf(static_cast<int64_t>(i) * kSampleRate);
        const int32_t x1 = std::max(xOf(static_cast<int64_t>(i + 1) * kSampleRate), x0 + 1);
        for (int32_t x = x0; x < std::min(x1, image.width); ++x)
            for (int32_t yy = std::max(y - 1, 0); yy <= std::min(y + 1, kTempoPlotHeight - 1); ++yy)
                put(image, x, plotTop + yy, steady ? 0x50e050 : 0xffa030);
    }
    return image;
}

std::string writePng(const RgbImage& image, const std::string& path) {
    static constexpr Plugin kPng{"metrovo-scan-png.so", "metrovo_scan_write_png", "libpng", "--picture"};
    std::string missing;
    void* entry = pluginEntry(kPng, missing);
    if (!entry)
        return missing;
    const std::string what = "cannot write the picture '" + path + "': ";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file && errno == ENOENT) {
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return "cannot make the picture folder '" + folder.string() + "': " + ec.message();
        file = std::fopen(path.c_str(), "wb");
    }
    if (!file)
        return what + errorText(errno);
    char message[64] = "";  // as long as libpng's own
    const bool written = reinterpret_cast<decltype(&metrovo_scan_write_png)>(entry)(
        image.pixels.data(), image.width, image.height, file, message, sizeof message);
    const int closed = std::fclose(file);
    const int closeError = errno;
    if (!written || closed != 0) {
        std::remove(path.c_str());
        return what + (written ? errorText(closeError) : message);
    }
    return "";
}

std::vector<std::string> picturePaths(const std::vector<std::string>& inputs, const std::string& dir) {
    const std::string folder = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    std::set<std::string> taken;
    std::vector<std::string> paths;
    for (const std::string& input : inputs) {
        const std::string name = safeName(input);
        std::string file = name + ".png";
        for (int n = 2; taken.count(file); ++n)
            file = name + "-" + std::to_string(n) + ".png";
        taken.insert(file);
        paths.push_back(folder + file);
    }
    return paths;
}

}  // namespace scan
