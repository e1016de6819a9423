// Decoding to 16-bit mono at 44100 Hz: formats, mixing, rounding and clipping, rate conversion,
// raw, and pipes read as streams.
#include "tools/scan/decoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numbers>
#include <thread>
#include <utility>

#include "scan_fixture.h"

namespace {

using scantest::Convert;
using scantest::DecodeAll;
using scantest::Ffmpeg;
using scantest::StereoTrack;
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
        {"stereo",
         2,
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
    scantest::WriteFloatWav(
        dir.path("f.wav"), 44100, 1,
        {0.5f, -0.25f, 1.5f, -1.5f, 1.0f, -1.0f, 0.99999f, 0.5f * lsb, -0.5f * lsb, 1.4f * lsb, -1.6f * lsb, 40000.0f});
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

double Tempo(const std::string& path) {
    scan::Options o;
    o.autoRange = true;
    const scantest::Scanned r = scantest::Scan(path, o);
    EXPECT_TRUE(r.ok) << path << ": " << r.reason;
    return std::atof(r.out.c_str());
}

TEST(Decoder, LosslessFormatsGiveTheSamplesOfTheirWavSource) {
    TempDir dir;
    const std::string wav = dir.path("track.wav");
    scantest::WriteSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, StereoTrack(3));
    const auto source = DecodeAll(wav, false);
    ASSERT_TRUE(source.ok) << source.reason;
    struct Case {
        const char* file;
        std::vector<std::string> convert;
    } cases[] = {
        {"t.flac", {"flac", "--silent", "-f", "-o", "OUT", "IN"}},
        {"t.aiff", {"sox", "IN", "OUT"}},
        {"alac.m4a", Ffmpeg({"-c:a", "alac"})},
        {"t.wv", Ffmpeg({"-c:a", "wavpack"})},
        {"in.mkv", Ffmpeg({"-c:a", "flac"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Convert(c.convert, wav, dir.path(c.file));
        const auto d = DecodeAll(dir.path(c.file), false);
        ASSERT_TRUE(d.ok) << d.reason;
        EXPECT_EQ(d.samples, source.samples);
        EXPECT_EQ(d.seconds, 3.0);
    }
}

// A lossy copy decodes to the source's length, in step with it and close to it, and reads its tempo.
TEST(Decoder, LossyFormatsReadAsTheirWavSource) {
    TempDir dir;
    const std::string wav = dir.path("track.wav");
    scantest::WriteSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, StereoTrack(20));
    const auto source = DecodeAll(wav, false);
    ASSERT_TRUE(source.ok) << source.reason;
    const double tempo = Tempo(wav);
    ASSERT_NEAR(tempo, 123, 1);
    struct Case {
        const char* file;
        std::vector<std::string> convert;
    } cases[] = {
        {"t.mp3", {"lame", "--quiet", "-V", "2", "IN", "OUT"}},
        {"t.ogg", {"oggenc", "--quiet", "-q", "5", "-o", "OUT", "IN"}},
        {"t.opus", {"opusenc", "--quiet", "IN", "OUT"}},  // decoded at 48000 Hz and converted
        {"aac.m4a", Ffmpeg({"-c:a", "aac", "-b:a", "192k"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Convert(c.convert, wav, dir.path(c.file));
        const auto d = DecodeAll(dir.path(c.file), false);
        ASSERT_TRUE(d.ok) << d.reason;
        EXPECT_NEAR(static_cast<double>(d.samples.size()), static_cast<double>(source.samples.size()), 1200);
        // The error against the source, at the lag that fits best, is well below the signal.
        const size_t from = 5 * 44100, to = 15 * 44100;
        ASSERT_GT(d.samples.size(), to + 2000);
        double signal = 0, best = std::numeric_limits<double>::infinity();
        for (size_t i = from; i < to; ++i)
            signal += static_cast<double>(source.samples[i]) * source.samples[i];
        for (int lag = -1200; lag <= 1200; ++lag) {
            double error = 0;
            for (size_t i = from; i < to && error < best; ++i) {
                const double e = d.samples[static_cast<size_t>(static_cast<ptrdiff_t>(i) + lag)] - source.samples[i];
                error += e * e;
            }
            best = std::min(best, error);
        }
        EXPECT_LT(best, signal / 100) << "less than 20 dB above the error";
        EXPECT_NEAR(Tempo(dir.path(c.file)), tempo, 0.1);
    }
}

// Plain WAV and AIFF are read by libsndfile, from a file or a pipe; the same samples in Wave64
// go to FFmpeg. Every path gives the same samples, whatever the sample format, channels and rate.
TEST(Decoder, UncompressedSamplesAreTheSameOnEveryPath) {
    TempDir dir;
    const testsig::Samples frames = StereoTrack(1.5);
    struct Case {
        const char* name;
        int container, format, rate;
    } cases[] = {
        {"16-bit WAV", SF_FORMAT_WAV, SF_FORMAT_PCM_16, 44100},
        {"24-bit WAV at 48000 Hz", SF_FORMAT_WAV, SF_FORMAT_PCM_24, 48000},
        {"32-bit WAV", SF_FORMAT_WAV, SF_FORMAT_PCM_32, 44100},
        {"float WAV at 22050 Hz", SF_FORMAT_WAV, SF_FORMAT_FLOAT, 22050},
        {"8-bit WAV", SF_FORMAT_WAV, SF_FORMAT_PCM_U8, 44100},
        {"8-bit AIFF", SF_FORMAT_AIFF, SF_FORMAT_PCM_S8, 44100},
        {"16-bit AIFF at 96000 Hz", SF_FORMAT_AIFF, SF_FORMAT_PCM_16, 96000},
    };
    auto throughPipe = [](const std::string& path) {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        std::thread writer([&, bytes = scantest::ReadFile(path)] {
            for (size_t at = 0; at < bytes.size();) {
                const ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<size_t>(n);
            }
            close(fds[1]);
        });
        const auto d = DecodeAll("/proc/self/fd/" + std::to_string(fds[0]), false);
        writer.join();
        close(fds[0]);
        return d;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scantest::WriteSound(dir.path("u"), c.container | c.format, c.rate, 2, frames);
        const auto file = DecodeAll(dir.path("u"), false);
        ASSERT_TRUE(file.ok) << file.reason;
        const auto piped = throughPipe(dir.path("u"));
        ASSERT_TRUE(piped.ok) << piped.reason;
        EXPECT_EQ(piped.samples, file.samples);
        if (c.format != SF_FORMAT_PCM_S8) {  // Wave64 keeps 8 bits unsigned only
            scantest::WriteSound(dir.path("u.w64"), SF_FORMAT_W64 | c.format, c.rate, 2, frames);
            const auto other = DecodeAll(dir.path("u.w64"), false);
            ASSERT_TRUE(other.ok) << other.reason;
            EXPECT_EQ(other.samples, file.samples);
        }
    }
}

// A pipe is decoded as it comes: every byte read once, in reads of a useful size, and the memory
// the decoding holds does not grow with the input (a whole-input buffer would hold all 48 MB).
TEST(Decoder, PipeIsReadOnceInMemoryThatDoesNotGrow) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    constexpr size_t kBytes = size_t{48} << 20;
    // Stereo 16-bit at 44100 Hz, with the length a program writing into a pipe gives: unknown.
    std::string header = "RIFF";
    auto le = [&header](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header += static_cast<char>(v >> 8 * i & 0xFF);
    };
    le(0xFFFFFFFF, 4);
    header += "WAVEfmt ";
    for (const auto& [value, bytes] :
         {std::pair{16u, 4}, {1u, 2}, {2u, 2}, {44100u, 4}, {176400u, 4}, {4u, 2}, {16u, 2}})
        le(value, bytes);
    header += "data";
    le(0xFFFFFFFF, 4);
    std::thread writer([&] {
        const std::string sound = scantest::RawBytes(testsig::Noise(32768, 20000, 9));
        bool ok = write(fds[1], header.data(), header.size()) == static_cast<ssize_t>(header.size());
        for (size_t sent = 0; ok && sent < kBytes; sent += sound.size())
            ok = write(fds[1], sound.data(), sound.size()) == static_cast<ssize_t>(sound.size());
        close(fds[1]);
    });
    scan::Decoder decoder;
    ASSERT_TRUE(decoder.open("/proc/self/fd/" + std::to_string(fds[0]), false)) << decoder.reason();
    auto inUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    const size_t start = inUse();
    size_t most = start, samples = 0;
    std::vector<int16_t> chunk(16384);
    while (const size_t n = decoder.read(chunk.data(), chunk.size())) {
        samples += n;
        most = std::max(most, inUse());
    }
    writer.join();
    close(fds[0]);
    EXPECT_EQ(decoder.warning(), "");
    EXPECT_EQ(samples, kBytes / 4);
    EXPECT_EQ(decoder.inputBytes(), header.size() + kBytes);
    // A pipe hands over at least a page a read while its writer writes 128 KiB at a time.
    EXPECT_LE(decoder.inputReads(), decoder.inputBytes() / 4096 + 2);
    // The sanitizers keep their own heap, which this count does not see; the reads still hold there.
    EXPECT_LT(most - start, size_t{4} << 20) << "bytes in use while decoding";
}

}  // namespace
