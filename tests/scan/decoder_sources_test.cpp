// The decoder's parts on their own: the mixdown stage every source feeds, and each library's
// source on the inputs it takes, passes on, and reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <thread>
#include <vector>

#include "scan_fixture.h"
#include "tools/scan/decoder_input.h"
#include "tools/scan/decoder_mixdown.h"
#include "tools/scan/decoder_source.h"

namespace {

using scan::Block;
using scan::SampleType;
using scantest::TempDir;

std::vector<int16_t> Mix(int rate, const std::vector<Block>& blocks) {
    scan::Mixdown stage;
    std::string why;
    EXPECT_TRUE(stage.start(rate, static_cast<int>(blocks.front().channels), why)) << why;
    std::vector<int16_t> out;
    for (const Block& b : blocks)
        stage.take(b, out);
    stage.finish(out);
    EXPECT_EQ(stage.failure(), "");
    return out;
}

// The same stereo frames in every layout a library hands out mix to the same mono: the integer
// mix of 16-bit samples and the floating-point one of the rest round alike.
TEST(Mixdown, EveryLayoutOfTheSameFramesGivesTheSameMono) {
    const std::vector<int16_t> frames = {1000, 3000, 1, 2, -1, -2, 32767, 32767, -32768, -32768, 32767, -32768, 5, -5};
    const std::vector<int16_t> mono = {2000, 2, -2, 32767, -32768, -1, 0};
    const size_t n = frames.size() / 2;
    std::vector<int16_t> left(n), right(n);
    std::vector<int32_t> s32(frames.size());
    std::vector<float> f32(frames.size()), leftF(n), rightF(n);
    std::vector<double> f64(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        s32[i] = frames[i] * 65536;  // 16 bits at the top of 32, as 24-bit samples come
        f32[i] = static_cast<float>(frames[i] / 32768.0);
        f64[i] = frames[i] / 32768.0;
        (i % 2 ? right : left)[i / 2] = frames[i];
        (i % 2 ? rightF : leftF)[i / 2] = f32[i];
    }
    const void* interleaved16[] = {frames.data()};
    const void* planes16[] = {left.data(), right.data()};
    const void* interleaved32[] = {s32.data()};
    const void* interleavedF[] = {f32.data()};
    const void* planesF[] = {leftF.data(), rightF.data()};
    const void* interleavedD[] = {f64.data()};
    struct Case {
        const char* name;
        Block block;
    } cases[] = {
        {"16-bit interleaved", {SampleType::S16, false, n, 2, interleaved16}},
        {"16-bit planar", {SampleType::S16, true, n, 2, planes16}},
        {"32-bit", {SampleType::S32, false, n, 2, interleaved32}},
        {"float", {SampleType::F32, false, n, 2, interleavedF}},
        {"float planar", {SampleType::F32, true, n, 2, planesF}},
        {"double", {SampleType::F64, false, n, 2, interleavedD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Mix(44100, {c.block}), mono);
    }
}

// Libraries hand out frames in blocks of their own size (1152 for MP3, 4096 for FLAC, a whole
// read for libsndfile); the converted samples must not depend on them.
TEST(Mixdown, ConvertedSamplesDoNotDependOnBlockSizes) {
    constexpr int kRate = 48000;
    std::vector<float> tone(3 * kRate + 17);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / kRate));
    std::vector<const void*> pointers;
    pointers.reserve(tone.size());
    auto inBlocks = [&](size_t size) {
        std::vector<Block> blocks;
        pointers.clear();
        for (size_t at = 0; at < tone.size(); at += size) {
            pointers.push_back(tone.data() + at);
            blocks.push_back({SampleType::F32, false, std::min(size, tone.size() - at), 1, &pointers.back()});
        }
        return Mix(kRate, blocks);
    };
    const std::vector<int16_t> whole = inBlocks(tone.size());
    EXPECT_NEAR(static_cast<double>(whole.size()), tone.size() * 44100.0 / kRate, 2);
    for (size_t size : {1152, 4096, 65536, 1000})
        EXPECT_EQ(inBlocks(size), whole) << "blocks of " << size;
}

struct Pipe {
    int fds[2] = {-1, -1};
    std::thread writer;
    // Writes bytes into the pipe in pieces of `piece`, a pause after each, so that reads see them apart.
    Pipe(std::string bytes, size_t piece) {
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        writer = std::thread([this, bytes = std::move(bytes), piece] {
            for (size_t at = 0; at < bytes.size(); at += piece) {
                if (write(fds[1], bytes.data() + at, std::min(piece, bytes.size() - at)) <= 0)
                    break;
                if (piece < 16)
                    usleep(100);
            }
            close(fds[1]);
        });
    }
    ~Pipe() {
        writer.join();
        close(fds[0]);
    }
};

std::vector<int16_t> Drain(scan::Source& source) {
    std::vector<int16_t> out;
    scan::Mixdown stage;
    std::string why;
    EXPECT_TRUE(stage.start(source.rate(), source.channels(), why)) << why;
    for (Block b = source.next(); b.frames; b = source.next())
        stage.take(b, out);
    stage.finish(out);
    return out;
}

// A pipe may hand over an odd number of bytes: the half sample waits for the next read.
TEST(RawSource, SamplesSplitAcrossReadsAreKept) {
    const testsig::Samples s = testsig::Noise(300, 32767, 5);
    for (size_t piece : {1, 3, 7, 4096}) {
        SCOPED_TRACE(piece);
        Pipe pipe(scantest::RawBytes(s) + "\x7f", piece);
        scan::Input in;
        in.fd = pipe.fds[0];
        scan::Opening o = scan::openRaw(in);
        ASSERT_TRUE(o.source);
        EXPECT_EQ(Drain(*o.source), s);
        EXPECT_EQ(o.source->damage(), "");
        EXPECT_EQ(o.source->expectedSamples(), -1);
    }
}

// libsndfile takes plain samples in WAV and AIFF and leaves the rest to FFmpeg without an error,
// rewound, so that FFmpeg reads a pipe from its first byte and gets the same samples.
TEST(SndfileSource, TakesPlainSamplesAndPassesOnTheRest) {
    TempDir dir;
    const testsig::Samples s = testsig::Noise(48000, 20000, 3);  // one second
    struct Case {
        const char* name;
        int format;
        bool taken;
    } cases[] = {
        {"16-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
        {"float AIFF", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, true},
        {"A-law WAV", SF_FORMAT_WAV | SF_FORMAT_ALAW, false},
        {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
    };
    for (const Case& c : cases) {
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (piped ? " through a pipe" : ""));
            scantest::WriteSound(dir.path("in"), c.format, 48000, 1, s);
            const auto reference = scantest::DecodeAll(dir.path("in"), false);
            ASSERT_TRUE(reference.ok) << reference.reason;
            std::unique_ptr<Pipe> pipe;
            scan::Input in;
            if (piped) {
                pipe = std::make_unique<Pipe>(scantest::ReadFile(dir.path("in")), 65536);
                in.fd = pipe->fds[0];
            } else {
                in.fd = ::open(dir.path("in").c_str(), O_RDONLY | O_CLOEXEC);
                in.ownFd = true;
                in.seekable = true;
            }
            scan::Opening o = scan::openSndfile(in);
            EXPECT_EQ(o.error, "");
            ASSERT_EQ(static_cast<bool>(o.source), c.taken);
            if (!c.taken) {
                o = scan::openFfmpeg(in);
                ASSERT_TRUE(o.source) << o.error;
            }
            EXPECT_EQ(o.source->rate(), 48000);
            // Only a file's header states a length a pipe's writer could know.
            EXPECT_EQ(o.source->expectedSamples(), piped && c.taken ? -1 : 44100);
            EXPECT_EQ(Drain(*o.source), reference.samples);
            EXPECT_EQ(o.source->decodedFrames(), s.size());
            EXPECT_EQ(o.source->damage(), "");
        }
    }
}

// The program reads the usual WAV file itself and leaves every other layout to libsndfile: in
// each layout, it must give what the library gives, samples, length and all.
TEST(WavReader, GivesWhatLibsndfileGives) {
    TempDir dir;
    scantest::WriteSound(dir.path("plain.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, scantest::StereoTrack(2));
    const std::string plain = scantest::ReadFile(dir.path("plain.wav"));
    ASSERT_EQ(plain.substr(36, 4), "data");  // 12 bytes of RIFF header, then a 16-byte format chunk
    const std::string header = plain.substr(0, 36), data = plain.substr(36);
    auto le32 = [](uint32_t n) {
        const char b[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 24)};
        return std::string(b, 4);
    };
    auto withDataSize = [&](uint32_t n) { return header + "data" + le32(n) + data.substr(8); };
    auto fmt18 = [&] {
        std::string h = header;
        h.replace(16, 4, le32(18));
        return h + std::string(2, '\0') + data;
    };
    const uint32_t bytes = static_cast<uint32_t>(data.size() - 8);
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"plain", plain},
        {"a chunk before the samples", header + "LIST" + le32(6) + "INFOab" + data},
        {"a chunk after the samples", plain + "LIST" + le32(4) + "INFO"},
        {"an odd-sized chunk before the samples", header + "junk" + le32(3) + std::string("abc\0", 4) + data},
        {"a format chunk with an empty extension", fmt18()},
        {"fewer samples than the file holds", withDataSize(bytes - 400)},
        {"a part frame", withDataSize(bytes - 2)},
        {"more samples stated than the file holds", withDataSize(bytes + 4000)},
        {"no samples stated", withDataSize(0)},
        {"cut short in its header", plain.substr(0, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scantest::WriteBytes(dir.path("t.wav"), c.file);
        auto open = [&](scan::Opening (*how)(scan::Input&), scan::Input& in) {
            in.fd = ::open(dir.path("t.wav").c_str(), O_RDONLY | O_CLOEXEC);
            in.ownFd = true;
            in.seekable = true;
            return how(in);
        };
        scan::Input ours, library;
        scan::Opening o = open(scan::openSndfile, ours);
        scan::Opening l = open(scan::openSndfilePlugin, library);
        EXPECT_EQ(o.error, l.error);
        ASSERT_EQ(static_cast<bool>(o.source), static_cast<bool>(l.source));
        if (!l.source)
            continue;
        EXPECT_EQ(o.source->channels(), l.source->channels());
        EXPECT_EQ(o.source->expectedSamples(), l.source->expectedSamples());
        EXPECT_EQ(Drain(*o.source), Drain(*l.source));
        EXPECT_EQ(o.source->decodedFrames(), l.source->decodedFrames());
        EXPECT_EQ(o.source->damage(), l.source->damage());
    }
}

TEST(SndfileSource, RefusesRatesOutsideAudio) {
    TempDir dir;
    scantest::WriteSound(dir.path("slow.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 800, 1, testsig::Noise(800, 1000, 1));
    scan::Input in;
    in.fd = ::open(dir.path("slow.wav").c_str(), O_RDONLY | O_CLOEXEC);
    in.ownFd = in.seekable = true;
    const scan::Opening o = scan::openSndfile(in);
    EXPECT_FALSE(o.source);
    EXPECT_EQ(o.error, "unsupported sample rate of 800 Hz");
}

// A file cut short hands out what it holds, then says why it ended early; a whole one ends quietly.
TEST(FfmpegSource, ReportsAnEndBeforeTheStatedLength) {
    TempDir dir;
    scantest::WriteSound(dir.path("t.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, scantest::StereoTrack(4));
    scantest::Convert(scantest::Ffmpeg({"-c:a", "flac"}), dir.path("t.wav"), dir.path("t.flac"));
    const std::string whole = scantest::ReadFile(dir.path("t.flac"));
    scantest::WriteBytes(dir.path("cut.flac"), whole.substr(0, whole.size() / 2));
    for (const char* name : {"t.flac", "cut.flac"}) {
        SCOPED_TRACE(name);
        scan::Input in;
        in.fd = ::open(dir.path(name).c_str(), O_RDONLY | O_CLOEXEC);
        in.ownFd = in.seekable = true;
        scan::Opening o = scan::openFfmpeg(in);
        ASSERT_TRUE(o.source) << o.error;
        EXPECT_EQ(o.source->expectedSamples(), 4 * 44100);
        const size_t samples = Drain(*o.source).size();
        EXPECT_EQ(samples, o.source->decodedFrames());
        if (whole.size() == scantest::ReadFile(dir.path(name)).size()) {
            EXPECT_EQ(samples, 4u * 44100);
            EXPECT_EQ(o.source->damage(), "");
        } else {
            EXPECT_GT(samples, 44100u);
            EXPECT_LT(samples, 3u * 44100);
            EXPECT_NE(o.source->damage(), "");
        }
    }
}

}  // namespace

// The program finds the FFmpeg plug-in beside itself; without it, files that need FFmpeg fail
// with one line saying so, and WAV files read as before.
TEST(FfmpegPlugin, FoundBesideTheProgramAndMissedInOneLine) {
    TempDir dir;
    scantest::WriteSound(dir.path("t.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, scantest::StereoTrack(4));
    scantest::Convert({"flac", "--silent", "-f", "-o", "OUT", "IN"}, dir.path("t.wav"), dir.path("t.flac"));
    const scantest::Run built = scantest::RunScan({dir.path("t.flac"), dir.path("t.wav")});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string program = dir.path("metrovo-scan");
    scantest::WriteBytes(program, scantest::ReadFile(scantest::ScanBinary()));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);

    const scantest::Run alone = scantest::RunProgram({program, dir.path("t.flac"), dir.path("t.wav")});
    EXPECT_NE(alone.status, 0);
    EXPECT_EQ(alone.err, "metrovo-scan: " + dir.path("t.flac") +
                             ": this format needs metrovo-scan's FFmpeg plug-in, which is not installed "
                             "(metrovo-scan-ffmpeg.so)\n");
    EXPECT_EQ(alone.out, built.out.substr(built.out.find('\n') + 1)) << "the WAV file's line";

    scantest::WriteBytes(dir.path("metrovo-scan-ffmpeg.so"), scantest::ReadFile(METROVO_SCAN_PLUGIN));
    const scantest::Run beside = scantest::RunProgram({program, dir.path("t.flac"), dir.path("t.wav")});
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(beside.out, built.out);
}

// The libsndfile, resampler, PNG and tag plug-ins likewise: without them, a WAV file in another
// layout, one at another rate, a picture and a tag write fail with one line naming what is missing;
// beside the program, they work.
TEST(Plugins, MissedInOneLineAndFoundBesideTheProgram) {
    TempDir dir;
    scantest::WriteSound(dir.path("t.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2, scantest::StereoTrack(4));
    scantest::WriteSound(dir.path("t48.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, scantest::StereoTrack(4));
    const std::string program = dir.path("metrovo-scan");
    scantest::WriteBytes(program, scantest::ReadFile(scantest::ScanBinary()));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    struct Case {
        const char* file;
        std::vector<std::string> args;
        std::string missing;
    } cases[] = {
        {"metrovo-scan-sndfile.so",
         {dir.path("t.wav")},
         "metrovo-scan: " + dir.path("t.wav") +
             ": this format needs metrovo-scan's libsndfile plug-in, which is not installed "
             "(metrovo-scan-sndfile.so)\n"},
        {"metrovo-scan-resample.so",
         {dir.path("t48.wav")},
         "metrovo-scan: " + dir.path("t48.wav") +
             ": a rate other than 44100 Hz needs metrovo-scan's libsoxr plug-in, which is not installed "
             "(metrovo-scan-resample.so)\n"},
        {"metrovo-scan-png.so",
         {"--picture", dir.path("pictures"), dir.path("t.wav")},
         "metrovo-scan: " + dir.path("t.wav") +
             ": --picture needs metrovo-scan's libpng plug-in, which is not installed (metrovo-scan-png.so)\n"},
        {"metrovo-scan-tags.so",
         {"--write-tags", "--dry-run", dir.path("t.wav")},
         "metrovo-scan: " + dir.path("t.wav") +
             ": reading and writing tags needs metrovo-scan's tag plug-in, which is not installed "
             "(metrovo-scan-tags.so)\n"},
    };
    // The tag plug-in decodes through the others.
    scantest::WriteBytes(dir.path("metrovo-scan-ffmpeg.so"), scantest::ReadFile(METROVO_SCAN_PLUGIN));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const scantest::Run alone = scantest::RunProgram(argv);
        EXPECT_NE(alone.status, 0);
        EXPECT_EQ(alone.err.substr(0, alone.err.find('\n') + 1), c.missing);

        const scantest::Run built = scantest::RunScan(c.args);
        ASSERT_EQ(built.status, 0) << built.err;
        scantest::WriteBytes(dir.path(c.file), scantest::ReadFile(METROVO_SCAN_PLUGINS "/" + std::string(c.file)));
        const scantest::Run beside = scantest::RunProgram(argv);
        EXPECT_EQ(beside.status, 0) << beside.err;
        EXPECT_EQ(beside.out, built.out);
    }
}
