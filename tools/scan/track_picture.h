// The picture of one track: its blocks folded into columns of one beat period as the window folds
// them, the whole file from left to right, over a plot of the tempo second by second; as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scan {

inline constexpr int32_t kPictureMaxWidth = 2000;     // pixels; more beats than this share them
inline constexpr int32_t kPictureMaxColumnWidth = 8;  // pixels a beat takes at most
inline constexpr int32_t kFoldHeight = 200;           // pixels of the folded columns
inline constexpr int32_t kTempoPlotHeight = 61;       // pixels of the tempo plot, the line's tempo in its middle
inline constexpr int32_t kPictureHeight = kFoldHeight + 1 + kTempoPlotHeight;  // a grey line between them
// The tempo plot spans the line's tempo ± 10 %; faster or slower readings sit on its edge.
inline constexpr int32_t kTempoPlotPercent = 10;

// What a track's picture is drawn from.
struct TrackPictureData {
    std::vector<uint32_t> colours;  // each block's colour, 0x00BBGGRR, in order
    std::vector<int32_t> seconds;   // the readout at each whole second from 1, tenths of a BPM, 0 for none
    int32_t tempo = 0;              // the line's tempo, tenths of a BPM: the columns' period
};

// An 8-bit RGB image, rows top to bottom.
struct RgbImage {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // width × height × 3
};

// The period of a column at a tempo, rows × 1024 (a row is one block), within what the window shows.
int32_t columnPeriod(int32_t tempo);

// The picture; empty (width 0) without a tempo or a block.
RgbImage drawTrackPicture(const TrackPictureData& data);

// Writes image as a PNG file at path, making its folder when it is missing; the reason when it
// cannot, "" when written.
std::string writePng(const RgbImage& image, const std::string& path);

// The picture file of each input, in order: DIR/<the input's name, made safe>.png, the names
// that would collide told apart by "-2", "-3", ...; standard input ("-") is "stdin".
std::vector<std::string> picturePaths(const std::vector<std::string>& inputs, const std::string& dir);

}  // namespace scan
