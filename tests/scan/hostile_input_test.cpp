// metrovo-scan on malformed and hostile inputs: one error line, the right status, nothing else.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <utility>

#include "scan_fixture.h"

namespace {

using scantest::RunProgram;
using scantest::RunScan;
using scantest::TempDir;

// A 44-byte header of 16-bit PCM with the given fields, honest or not, then `data`.
std::string PcmWav(uint32_t rate, uint16_t channels, uint32_t claimedDataBytes, const std::string& data = "") {
    std::string b;
    auto le = [&b](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    b += "RIFF";
    le(std::min<uint64_t>(36 + uint64_t{claimedDataBytes}, 0xFFFFFFFF), 4);
    b += "WAVEfmt ";
    const std::pair<uint64_t, int> format[] = {
        {16, 4}, {1, 2}, {channels, 2}, {rate, 4}, {uint64_t{rate} * channels * 2, 4}, {channels * 2u, 2}, {16, 2}};
    for (const auto& [value, bytes] : format)
        le(value, bytes);
    b += "data";
    le(claimedDataBytes, 4);
    return b + data;
}

// Standard output empty, standard error exactly "metrovo-scan: <file>: <reason>\n" with the
// reason beginning as given.
void ExpectOneErrorLine(const scantest::Run& r, const std::string& file, const std::string& reason) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string prefix = "metrovo-scan: " + file + ": " + reason;
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
}

// An MP3 cut short, or with bytes changed all through it.
std::string DamagedMp3(const TempDir& dir, bool cut) {
    scantest::WriteSound(dir.path("m.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050, 1,
                         testsig::ClickTrack(120, 2));
    std::string b = scantest::ReadFile(dir.path("m.mp3"));
    if (cut)
        return b.substr(0, 700);
    for (size_t i = 400; i < b.size(); i += 97)
        b[i] = static_cast<char>(b[i] ^ 0x5A);
    return b;
}

TEST(HostileInput, BadFilesEndWithOneErrorLine) {
    TempDir dir;
    const std::string sound = scantest::RawBytes(testsig::Noise(8192, 20000, 3));
    const std::string whole = PcmWav(44100, 1, static_cast<uint32_t>(sound.size()), sound);
    std::string unknownCodec = whole;
    unknownCodec[20] = 0x34, unknownCodec[21] = 0x12;
    // Long enough that the index lies beyond what the reader of a pipe has kept.
    scantest::WriteSound(dir.path("source.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, scantest::StereoTrack(12));
    scantest::Convert(scantest::Ffmpeg({"-c:a", "aac", "-b:a", "192k"}), dir.path("source.wav"), dir.path("s.m4a"));
    const std::string m4a = scantest::ReadFile(dir.path("s.m4a"));
    scantest::Convert({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc=duration=1:size=32x32:rate=5", "-c:v", "ffv1", "OUT"},
                      "", dir.path("v.mkv"));
    const std::string video = scantest::ReadFile(dir.path("v.mkv"));
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;  // how the reason begins
    } cases[] = {
        {"one byte", "R", "not an audio file"},
        {"RIFF alone", whole.substr(0, 4), "not an audio file"},
        {"RIFF and WAVE, no chunk", whole.substr(0, 12), "not an audio file"},
        {"format chunk cut short", whole.substr(0, 20), "not an audio file"},
        {"format chunk, no data chunk", whole.substr(0, 36), "damaged WAV"},
        {"data chunk header cut short", whole.substr(0, 40), "damaged WAV"},
        {"header and no data", whole.substr(0, 44), "shorter than one block (0 of 1024 samples at 44100 Hz)"},
        {"claims 4 GiB, holds no data", PcmWav(44100, 1, 0xFFFFFFF0u),
         "shorter than one block (0 of 1024 samples at 44100 Hz)"},
        {"claims 4 GiB, holds 500 samples", PcmWav(44100, 1, 0xFFFFFFF0u, sound.substr(0, 1000)),
         "shorter than one block (500 of 1024 samples at 44100 Hz)"},
        {"zero channels", PcmWav(44100, 0, static_cast<uint32_t>(sound.size()), sound), "damaged WAV"},
        {"rate 0", PcmWav(0, 1, static_cast<uint32_t>(sound.size()), sound), "damaged WAV"},
        {"rate 999", PcmWav(999, 1, static_cast<uint32_t>(sound.size()), sound), "unsupported sample rate of 999 Hz"},
        {"rate 768001", PcmWav(768001, 1, static_cast<uint32_t>(sound.size()), sound),
         "unsupported sample rate of 768001 Hz"},
        {"rate 2^31 - 1", PcmWav(0x7FFFFFFF, 1, static_cast<uint32_t>(sound.size()), sound),
         "unsupported sample rate of 2147483647 Hz"},
        {"rate 2^32 - 1", PcmWav(0xFFFFFFFF, 1, static_cast<uint32_t>(sound.size()), sound), "damaged WAV"},
        {"zeros", std::string(5000, '\0'), "not an audio file"},
        {"a program", scantest::ReadFile(scantest::ScanBinary()).substr(0, 65536), "not an audio file"},
        {"empty", "", "not an audio file (empty)"},
        {"text", "tempo 120, four on the floor\n", "not an audio file"},
        {"a codec nobody knows", unknownCodec,
         "audio in a codec FFmpeg does not know (WAV / WAVE (Waveform Audio), codec tag 0x1234)"},
        {"a video without sound", video, "not an audio file (Matroska / WebM without audio)"},
        {"MP3 cut short", DamagedMp3(dir, true),
         "decoding stopped at 0.0 s: the file ends before its stated length of 4.1 s"},
        {"M4A with its index at the end, cut short", m4a.substr(0, m4a.size() / 2),
         "damaged QuickTime / MOV file (moov atom not found)"},
        {"M4A with its index at the end, through a pipe", m4a,
         "decoding stopped at 0.0 s: an MP4 file with its index after the audio cannot be read from a pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("input");
        scantest::WriteBytes(path, c.bytes);
        if (std::string(c.name).find("through a pipe") != std::string::npos)
            ExpectOneErrorLine(scantest::RunScanPiped(path, {"-"}), "-", c.reason);
        else
            ExpectOneErrorLine(RunScan({path}), path, c.reason);
    }
}

// A file damaged part-way is scanned as far as it decodes and its reading printed; one line on
// standard error says where decoding stopped and why, and the status is 1. A cut that a decoder
// does not notice is caught by the length the header states or, in Ogg, by the missing last page.
TEST(HostileInput, DamagedFilesAreScannedAsFarAsTheyDecodeAndReported) {
    TempDir dir;
    const std::string wav = dir.path("source.wav");
    scantest::WriteSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, scantest::StereoTrack(12));
    auto half = [&](const char* name, const std::vector<std::string>& convert) {
        scantest::Convert(convert, wav, dir.path(name));
        const std::string b = scantest::ReadFile(dir.path(name));
        return b.substr(0, b.size() / 2);
    };
    const std::string flac = half("s.flac", {"flac", "--silent", "-f", "-o", "OUT", "IN"}),
                      mp3 = half("s.mp3", {"lame", "--quiet", "IN", "OUT"}),
                      ogg = half("s.ogg", {"oggenc", "--quiet", "-o", "OUT", "IN"}),
                      opus = half("s.opus", {"opusenc", "--quiet", "IN", "OUT"}),
                      m4a = half("s.m4a", scantest::Ffmpeg({"-c:a", "aac", "-movflags", "+faststart"}));
    struct Case {
        const char* name;
        std::string bytes;
        bool piped;
        std::string reason;  // how the reason after "decoding stopped at S s: " begins, if it is fixed
    } cases[] = {
        {"FLAC cut in half", flac, false, ""},
        {"FLAC cut in half, through a pipe", flac, true, ""},
        {"MP3 cut in half", mp3, false, ""},
        {"MP3 cut in half, through a pipe", mp3, true, ""},
        {"Ogg Vorbis cut in half", ogg, false, "the Ogg stream ends without its last page"},
        {"Ogg Vorbis cut in half, through a pipe", ogg, true, "the Ogg stream ends without its last page"},
        {"Opus cut in half", opus, false, "the Ogg stream ends without its last page"},
        {"M4A cut in half", m4a, false, ""},
        {"MP3 with bytes changed", DamagedMp3(dir, false), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("input"), shown = c.piped ? "-" : path;
        scantest::WriteBytes(path, c.bytes);
        const scantest::Run r = c.piped ? scantest::RunScanPiped(path, {"-"}) : RunScan({path});
        EXPECT_EQ(r.status, 1);
        // What was decoded may show no beat: the line is printed either way.
        EXPECT_TRUE(std::regex_match(r.out, std::regex("([0-9]+\\.[0-9]|-)\t" + shown + "\n"))) << r.out;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            r.err, m, std::regex("metrovo-scan: " + shown + ": decoding stopped at ([0-9]+\\.[0-9]) s: ([^\n]+)\n")))
            << r.err;
        if (std::string(c.name).find("cut in half") != std::string::npos) {
            EXPECT_GT(std::stod(m[1]), 1.0);
            EXPECT_LT(std::stod(m[1]), 11.0);
        }
        EXPECT_EQ(m[2].str().substr(0, c.reason.size()), c.reason);
    }
}

// The length in a header of uncompressed audio is not trusted: a program writing WAV or AIFF into
// a pipe cannot know it and puts one that is too long, so a file that holds less is scanned quietly.
TEST(HostileInput, UncompressedAudioHoldingLessThanItsHeaderClaimsIsScannedQuietly) {
    TempDir dir;
    scantest::WriteSound(dir.path("s.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, scantest::StereoTrack(3));
    scantest::Convert({"sh", "-c", "sox \"$0\" -t aiff - | cat > \"$1\"", "IN", "OUT"}, dir.path("s.wav"),
                      dir.path("piped.aiff"));
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"WAV claiming 4 GiB", PcmWav(44100, 1, 0xFFFFFFF0u, scantest::RawBytes(testsig::ClickTrack(120, 3)))},
        {"AIFF written into a pipe", scantest::ReadFile(dir.path("piped.aiff"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("input");
        scantest::WriteBytes(path, c.bytes);
        const scantest::Run r = RunScan({path});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.substr(r.out.find('\t') + 1), path + "\n") << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// A FIFO is read like a pipe: to its end, however long its writer takes. An empty one whose
// writer closes at once ends the scan with an error; one whose writer stays and never writes
// keeps the scanner waiting, as any reader of a pipe waits (a quiet producer may still start),
// until something stops it: here the test's own timeout, which must find it still waiting and
// silent. A FIFO nobody opens for writing waits in the same way.
TEST(HostileInput, FifoInputs) {
    TempDir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer's open waits for the scanner's, so it cannot close before the scanner is there.
    const std::string closesAtOnce = "f=$1; shift; timeout 60 sh -c ': > \"$0\"' \"$f\" & exec \"$@\"";
    struct Case {
        const char* name;
        std::vector<std::string> scanArgs;
        std::string reason;
    } cases[] = {
        {"decoded", {fifo}, "not an audio file"},
        {"raw", {"--raw", fifo}, "shorter than one block (0 of 1024 samples at 44100 Hz)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"sh", "-c", closesAtOnce, "sh", fifo, scantest::ScanBinary()};
        argv.insert(argv.end(), c.scanArgs.begin(), c.scanArgs.end());
        ExpectOneErrorLine(RunProgram(argv), fifo, c.reason);
    }

    // The shell holds the FIFO open for writing and keeps it from the scanner; timeout gives 124.
    const scantest::Run silent = RunProgram(
        {"sh", "-c", "exec 3<>\"$1\"; timeout 2 \"$2\" \"$1\" 3>&-", "sh", fifo, scantest::ScanBinary()});
    EXPECT_EQ(silent.status, 124);
    EXPECT_EQ(silent.out, "");
    EXPECT_EQ(silent.err, "");
}

// Root reads any file, so as root the scanner runs without the two capabilities that let it.
TEST(HostileInput, UnreadableFile) {
    TempDir dir;
    const std::string path = dir.path("locked.wav");
    const std::string sound = scantest::RawBytes(testsig::Noise(4096, 9000));
    scantest::WriteBytes(path, PcmWav(44100, 1, static_cast<uint32_t>(sound.size()), sound));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    std::vector<std::string> argv = {scantest::ScanBinary(), path};
    if (geteuid() == 0) {
        const std::vector<std::string> unprivileged = {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
        if (RunProgram({unprivileged[0], unprivileged[1], "cat", path}).status == 0)
            GTEST_SKIP() << "running as root and cannot drop the right to read any file";
        argv.insert(argv.begin(), unprivileged.begin(), unprivileged.end());
    }
    ExpectOneErrorLine(RunProgram(argv), path, "Permission denied");
}

}  // namespace
