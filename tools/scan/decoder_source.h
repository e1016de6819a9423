// What each decoding library gives the decoder: blocks of samples at the input's own rate and
// channel count, its length, and why it stopped short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/scan/decoder_input.h"

namespace scan {

// Rates outside this span are a damaged header rather than audio; 1000 Hz would already
// stretch one second into 44 s of output.
inline constexpr int kMinRate = 1000;
inline constexpr int kMaxRate = 768000;

// Integers are full scale at 2^(bits-1) (8-bit unsigned about 128); floats at ±1.0.
enum class SampleType { U8, S16, S32, S64, F32, F64 };

// One block of frames, valid until the next call to its source.
struct Block {
    SampleType type = SampleType::S16;
    bool planar = false;  // one array per channel, else frames interleaved in one
    size_t frames = 0;
    size_t channels = 1;
    const void* const* data = nullptr;
};

class Source {
public:
    virtual ~Source() = default;

    // The next block; no frames at the end, which damage() then says came early when it is set.
    virtual Block next() = 0;

    const std::string& damage() const { return m_damage; }
    int rate() const { return m_rate; }
    int channels() const { return m_channels; }
    // Frames handed out so far, at the input's rate.
    uint64_t decodedFrames() const { return m_decodedFrames; }
    // Samples at 44100 Hz the input should yield, or -1 when that is not known.
    int64_t expectedSamples() const { return m_expected; }
    // Whether reads should return what has arrived rather than wait to fill their count.
    virtual bool handsOutEarly() const { return false; }

protected:
    Block ended(std::string why = {}) {
        if (m_damage.empty())
            m_damage = std::move(why);
        return {};
    }

    std::string m_damage;
    int m_rate = 44100;
    int m_channels = 1;
    uint64_t m_decodedFrames = 0;
    int64_t m_expected = -1;
};

// A library's answer to an input: a source, or a reason it cannot be read; neither when the
// input is not for this library and another may try it.
struct Opening {
    std::unique_ptr<Source> source;
    std::string error;
};

// Frames read from a library at a time: the chunk of 65536 interleaved values per channel count
// that the rate conversion has always been fed, so converted files keep their samples.
size_t chunkFrames(int channels);

Opening openRaw(Input& input);
// WAV and AIFF of plain samples, 16-bit WAV at 44100 Hz read by the program itself and the rest
// through the libsndfile plug-in, opened by the first input that needs it; anything else in them
// is left for FFmpeg.
Opening openSndfile(Input& input);
Opening openSndfilePlugin(Input& input);
// Through the FFmpeg plug-in, opened by the first input that needs it; without the plug-in, an
// error saying so.
Opening openFfmpeg(Input& input);

}  // namespace scan
