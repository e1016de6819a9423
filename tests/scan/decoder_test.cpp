// Decoding to 16-bit mono at 44100 Hz: formats, mixing, rounding and clipping, rate conversion, raw.
#include "tools/scan/decoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "scan_fixture.h"

namespace {

using scantest::DecodeAll;
using scantest::TempDir;

// A file that is not audio gives its descriptor back once: the number, which the next open
// gets, stays with whoever has it after the decoder has gone.
TEST(Decoder, RefusedFileClosesItsDescriptorOnce) {
    TempDir dir;
    scantest::WriteBytes(dir.path("notes.txt"), "tempo 120, four on the floor\n");
    scantest::WriteBytes(dir.path("other"), "x");
    auto decoder = std::make_unique<scan::Decoder>();
    ASSERT_FALSE(decoder->open(dir.path("notes.txt"), false));
    const int other = ::open(dir.path("other").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    decoder.reset();
    EXPECT_GE(::fcntl(other, F_GETFD), 0) << "the decoder closed a descriptor it no longer had";
    ::close(other);
}

TEST(Decoder, LosslessFilesAtTheEngineRateGiveTheirSamplesExactly) {
    TempDir dir;
    const testsig::Samples s = testsig::Noise(5000, 32767, 11);
    struct Case {
        const char* name;
        int format;
    } cases[] = {
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scantest::WriteSound(dir.path(c.name), c.format, 44100, 1, s);
        const auto d = DecodeAll(dir.path(c.name), false);
        ASSERT_TRUE(d.ok) << d.reason;
        EXPECT_EQ(d.samples, s);
    }
    scantest::WriteBytes(dir.path("a.raw"), scantest::RawBytes(s));
    EXPECT_EQ(DecodeAll(dir.path("a.raw"), true).samples, s);
}

TEST(Decoder, ChannelsAreAveragedAndRoundedHalfAwayFromZero) {
    TempDir dir;
    struct Case {
        const char* name;
        int channels;
        std::vector<int16_t> frames, mono;
    } cases[] = {
        {"stereo", 2,
         {1000, 3000, 1, 2, -1, -2, 32767, 32767, -32768, -32768, 32767, -32768, 5, -5},
         {2000, 2, -2, 32767, -32768, -1, 0}},
        {"three channels", 3, {3, 3, 4, -9, 0, 0, 30000, 30000, 30001}, {3, -3, 30000}},
    };
    // 16-bit files are mixed in integers, 24-bit ones in floating point: both must agree.
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_24}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", format " << std::hex << format);
            scantest::WriteSound(dir.path("m.wav"), format, 44100, c.channels, c.frames);
            EXPECT_EQ(DecodeAll(dir.path("m.wav"), false).samples, c.mono);
        }
    }
}

TEST(Decoder, FloatSamplesAreRoundedAndClipped) {
    TempDir dir;
    const float lsb = 1.0f / 32768;
    scantest::WriteFloatWav(dir.path("f.wav"), 44100, 1,
                            {0.5f, -0.25f, 1.5f, -1.5f, 1.0f, -1.0f, 0.99999f, 0.5f * lsb, -0.5f * lsb, 1.4f * lsb,
                             -1.6f * lsb, 40000.0f});
    EXPECT_EQ(DecodeAll(dir.path("f.wav"), false).samples,
              (std::vector<int16_t>{16384, -8192, 32767, -32768, 32767, -32768, 32767, 1, -1, 1, -2, 32767}));
    EXPECT_EQ(scan::toSample16(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(scan::toSample16(-std::numeric_limits<double>::infinity()), -32768);
}

// A 1 kHz tone at another rate comes out as the same tone at 44100 Hz, in step and of the same length.
TEST(Decoder, OtherRatesAreConvertedTo44100) {
    TempDir dir;
    for (int rate : {8000, 22050, 48000, 96000}) {
        SCOPED_TRACE(rate);
        std::vector<int16_t> tone(2 * rate);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<int16_t>(std::lround(10000 * std::sin(2 * std::numbers::pi * 1000 * i / rate)));
        scantest::WriteSound(dir.path("t.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, tone);
        const auto d = DecodeAll(dir.path("t.wav"), false);
        ASSERT_TRUE(d.ok) << d.reason;
        EXPECT_NEAR(static_cast<double>(d.samples.size()), 88200, 1);
        double worst = 0;
        for (size_t i = 2000; i < 86000 && i < d.samples.size(); ++i)
            worst = std::max(worst, std::abs(d.samples[i] - 10000 * std::sin(2 * std::numbers::pi * 1000 * i / 44100)));
        EXPECT_LT(worst, 3);
    }
}

TEST(Decoder, RawIsLittleEndianAndDropsAnOddByte) {
    TempDir dir;
    scantest::WriteBytes(dir.path("r.raw"), std::string("\x01\x80\xff\x7f\x00\x80\x34", 7));
    const auto d = DecodeAll(dir.path("r.raw"), true);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.samples, (std::vector<int16_t>{-32767, 32767, -32768}));
}

}  // namespace
