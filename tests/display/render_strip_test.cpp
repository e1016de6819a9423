// metrovo-render-strip end to end: a generated track in, the window's picture and readout out.
#include <gtest/gtest.h>
#include <QImage>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/signals.h"

namespace {

// Holds what one run of the tool left behind: its exit status and the text of both output streams.
// RenderStrip fills it after the process has ended, and the tests compare it with the expected
// readout or error message. A status of -1 means there was no normal exit, so it matches none of
// the expected codes.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, which then fails the caller's search for its
// text.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the tool through the shell, which splits args into words, so callers pass options and paths
// as one string. A second run in the same test overwrites the two output files, hence they are
// read into the result before returning.
ToolRun RenderStrip(const std::string& args) {
    // CTest runs the tests of this binary side by side: each keeps its own files.
    const std::string base = ::testing::TempDir() + "render_strip_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string out = base + ".out", err = base + ".err";
    // The time limit turns a hung tool into a non-zero status, so the test fails and does not
    // block the whole run.
    const std::string command = std::string("timeout 120 ") + METROVO_RENDER_STRIP + " " + args + " > " + out + " 2> " +
                                err;
    ToolRun run;
    const int status = std::system(command.c_str());
    // std::system gives a wait status, not the exit code itself, so the code has to be unpacked
    // before it is compared with 1 or 2.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
}

// Low byte first, as WAV requires, whatever the byte order of the host. Put32 builds on it: 88200
// (0x15888) becomes 88 58 01 00.
void Put16(std::string& b, uint32_t v) { b += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
void Put32(std::string& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A 16-bit PCM WAV file of interleaved frames.
void WriteWav(const std::string& path, uint32_t rate, uint16_t channels, const std::vector<int16_t>& frames) {
    // The vector holds single samples, not whole frames, so the channel count must not be
    // multiplied in again.
    const auto bytes = static_cast<uint32_t>(2 * frames.size());
    std::string b = "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the format chunk
    // and 8 for the data chunk's header make 36.
    Put32(b, 36 + bytes);
    b += "WAVEfmt ";
    Put32(b, 16);
    Put16(b, 1);
    Put16(b, channels);
    Put32(b, rate);
    // Bytes per second, then bytes per frame: 88200 Hz in stereo gives 352800 and 4. Both must
    // agree with the rate, channels and sample width written around them.
    Put32(b, rate * channels * 2);
    Put16(b, static_cast<uint16_t>(channels * 2));
    Put16(b, 16);
    b += "data";
    Put32(b, bytes);
    for (int16_t s : frames)
        Put16(b, static_cast<uint16_t>(s));
    // The temporary stream is flushed and closed at the end of this statement, so the tool finds a
    // complete file.
    std::ofstream(path, std::ios::binary) << b;
}

// Bare samples with no header, so nothing in the file states the rate or channel count; the tool
// has to be given --raw.
void WriteRaw(const std::string& path, const std::vector<int16_t>& samples) {
    std::string b;
    for (int16_t s : samples)
        Put16(b, static_cast<uint16_t>(s));
    std::ofstream(path, std::ios::binary) << b;
}

}  // namespace

TEST(RenderStrip, WritesThePictureOfATrackAndPrintsItsReadout) {
    const std::string dir = ::testing::TempDir();
    const std::string raw = dir + "render_strip_120.raw";
    const std::string png = dir + "render_strip_120.png";
    WriteRaw(raw, testsig::ClickTrack(120, 20));
    // A picture left by an earlier run would otherwise satisfy the checks below even if this run
    // wrote none.
    std::remove(png.c_str());
    const ToolRun run = RenderStrip("--raw --width 400 --height 150 " + raw + " " + png);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("readout 120.0"), std::string::npos) << run.out;

    // A missing or unreadable picture loads as a null image of size 0 × 0, which the size check
    // catches.
    const QImage image(QString::fromStdString(png));
    ASSERT_EQ(image.size(), QSize(400, 150));
    // The thumps on the beat fold into one lit line across the picture.
    int nLitColumns = 0;
    // Each column counts once, at its first bright pixel from row 40 down, so the total measures
    // how far the line reaches across and not how thick it is.
    for (int x = 0; x < 400; ++x) {
        bool bLit = false;
        for (int y = 40; y < 150 && !bLit; ++y)
            bLit = qRed(image.pixel(x, y)) > 100;
        nLitColumns += bLit ? 1 : 0;
    }
    EXPECT_GT(nLitColumns, 100);
}

// Files are read as metrovo-scan reads them: any rate, any number of channels, mixed to mono; and
// the range is named as metrovo-scan names it.
TEST(RenderStrip, ReadsFilesAndRangesAsTheScannerDoes) {
    const std::string dir = ::testing::TempDir();
    const std::vector<int16_t> track = testsig::ClickTrack(120, 20);
    // The track in the left channel, silence in the right, each frame twice at 88200 Hz.
    std::vector<int16_t> frames;
    // Doubling the frames along with the rate keeps the track at 120; read at 44100 Hz it would
    // last twice as long and beat at 60.
    for (int16_t s : track)
        frames.insert(frames.end(), {s, 0, s, 0});
    const std::string wav = dir + "render_strip_88200_stereo.wav";
    WriteWav(wav, 88200, 2, frames);

    // 120 lies within 75..150 but below 150..300, where the same track must read as its double,
    // 240. Each non-empty args ends in a space because the file name is appended directly.
    const struct {
        const char* name;
        std::string args;
        const char* readout;
    } cases[] = {
        {"default range", "", "readout 120.0"},
        {"75..150", "--range 75..150 ", "readout 120.0"},
        {"150..300, after '='", "--range=150..300 ", "readout 240.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = RenderStrip(c.args + wav + " " + dir + "render_strip_88200.png");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.readout), std::string::npos) << run.out;
    }
}

// Bad options end with status 2, unreadable input with 1, each with one line saying what was wrong,
// and no picture.
TEST(RenderStrip, SaysWhatIsWrongWithTheOptionsOrTheInput) {
    const std::string dir = ::testing::TempDir();
    const std::string shortRaw = dir + "render_strip_short.raw", text = dir + "render_strip_text.wav";
    WriteRaw(shortRaw, testsig::Noise(500, 9000));
    // Named .wav but holding plain text, so the extension alone must not make it pass as audio.
    std::ofstream(text) << "tempo 120, four on the floor\n";
    const std::string png = dir + "render_strip_never.png", toPng = " " + png;

    // The bad-option cases also name an input that is not audio, so status 2 shows that the
    // options are judged before the input.
    const struct {
        const char* name;
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"a range by its lower tempo", "--range 75 " + text + toPng, 2,
         "unknown range '75' (50..100, 75..150, 100..200 or 150..300)"},
        {"a width of 0", "--width 0 " + text + toPng, 2,
         "'--width' needs a whole number of pixels from 1 to 16384, not '0'"},
        {"an unknown option", "--every 2 " + text + toPng, 2, "unknown option '--every'"},
        {"no output", text, 2, "no OUTPUT"},
        {"no such file", dir + "render_strip_missing.wav" + toPng, 1,
         "render_strip_missing.wav: No such file or directory"},
        {"not audio", text + toPng, 1, "render_strip_text.wav: not an audio file"},
        {"less than a block", "--raw " + shortRaw + toPng, 1,
         "render_strip_short.raw: shorter than one block (500 of 1024 samples at 44100 Hz)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case, so that a picture found afterwards can only come from this
        // run.
        std::remove(png.c_str());
        const ToolRun run = RenderStrip(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find("metrovo-render-strip: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::ifstream(png).good());
    }
}
