// metrovo-scan as a program: its errors and exit status, standard input, damaged files, progress.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "scan_fixture.h"
#include "tempo/engine.h"

namespace {

using scantest::RunScan;
using scantest::TempDir;
using testsig::Samples;

// Searching with rfind from position 0 lets only a match at the very start count, and does not
// scan the rest of the string. An empty prefix matches any string, so the cases below that expect
// no error text need a second, exact comparison.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Appends the low byte first, the byte order of RIFF files: 0x01020304 becomes 04 03 02 01. The
// shift binds tighter than the mask, so each turn keeps one byte of the shifted value.
void Put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b += static_cast<char>(v >> (8 * i) & 0xFF);
}
void Put16(std::string& b, uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}

// A canonical 44-byte WAV header with whatever values it is given, followed by `data`.
std::string Wav(uint32_t rate, uint16_t channels, uint16_t bits, const std::string& data, uint32_t dataSize,
                uint16_t formatTag = 1) {
    // No field is checked against another or against `data`, so a test can state a header that
    // contradicts the bytes after it.
    std::string b = "RIFF";
    // The RIFF size counts what follows its own field: 4 bytes of "WAVE", 24 of format chunk and 8
    // of data chunk header make 36, plus the samples. The sum is unsigned and wraps: a stated size
    // of 0xFFFFFFF0 is written here as 20.
    Put32(b, 36 + dataSize);
    b += "WAVEfmt ";
    Put32(b, 16);
    Put16(b, formatTag);
    Put16(b, channels);
    Put32(b, rate);
    // Bytes per second. The division drops a part byte, so 13 bits count as 1 byte and 44100 Hz in
    // stereo gives 88200; 0 bits gives 0.
    Put32(b, rate * channels * (bits / 8));
    Put16(b, static_cast<uint16_t>(channels * (bits / 8)));
    Put16(b, bits);
    b += "data";
    // The size as the caller states it, which need not be the length of `data`.
    Put32(b, dataSize);
    return b + data;
}

// A mono 16-bit file whose stated size is the true one, for tests where the header should be no
// obstacle.
std::string Wav16(uint32_t rate, const Samples& s) {
    const std::string data = scantest::RawBytes(s);
    return Wav(rate, 1, 16, data, static_cast<uint32_t>(data.size()));
}

TEST(MetrovoScan, ErrorsAndExitStatus) {
    TempDir dir;
    const std::string good = dir.path("quiet.wav"), missing = dir.path("missing.wav");
    scantest::WriteBytes(good, Wav16(44100, testsig::Silence(44100)));
    scantest::WriteBytes(dir.path("notes.txt"), "tempo 120, four on the floor\n");
    // One sample short of a block, behind a valid header, so that length is the only reason to
    // refuse it.
    scantest::WriteBytes(dir.path("short.wav"), Wav16(44100, testsig::Noise(1023, 9000)));
    // 2047 bytes are 1023 whole 16-bit samples and one byte over; one byte more would make the
    // 1024 of a block.
    scantest::WriteBytes(dir.path("short.raw"), std::string(2047, '\x11'));
    scantest::WriteBytes(dir.path("empty"), "");
    // Several blocks of samples, so the refusal must come from the rate and not from the length.
    scantest::WriteBytes(dir.path("1hz.wav"), Wav16(1, testsig::Noise(4096, 9000)));
    scantest::WriteBytes(dir.path("2s.wav"), Wav16(44100, testsig::Noise(88200, 9000)));
    // Silence shows no beat: no tempo, and still a file scanned.
    const std::string goodLine = "-\t" + good + "\n";

    // Status 1 goes with an input that could not be scanned, even if others were, and status 2
    // with a command line that was refused. A file named twice is scanned and printed twice,
    // unlike one met twice while walking directories.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string errStart;  // standard error begins with this
        std::string errHas;    // and holds this
    } cases[] = {
        {"missing file", {missing}, 1, "", "metrovo-scan: " + missing + ": ", "No such file or directory\n"},
        {"not audio",
         {dir.path("notes.txt")},
         1,
         "",
         "metrovo-scan: " + dir.path("notes.txt") + ": ",
         "not an audio file"},
        {"empty file", {dir.path("empty")}, 1, "", "metrovo-scan: " + dir.path("empty") + ": ", "not an audio file"},
        {"less than a block",
         {dir.path("short.wav")},
         1,
         "",
         "metrovo-scan: " + dir.path("short.wav") + ": ",
         "shorter than one block"},
        {"raw, half a sample short of a block",
         {"--raw", dir.path("short.raw")},
         1,
         "",
         "metrovo-scan: " + dir.path("short.raw") + ": ",
         "shorter than one block"},
        {"raw, empty",
         {"--raw", dir.path("empty")},
         1,
         "",
         "metrovo-scan: " + dir.path("empty") + ": ",
         "shorter than one block"},
        {"absurd rate",
         {dir.path("1hz.wav")},
         1,
         "",
         "metrovo-scan: " + dir.path("1hz.wav") + ": ",
         "unsupported sample rate of 1 Hz"},
        {"no search in the file",
         {"--every", "1000", dir.path("2s.wav")},
         1,
         "",
         "metrovo-scan: " + dir.path("2s.wav") + ": ",
         "no tempo search ran"},
        {"the others are still scanned",
         {missing, good, dir.path("empty"), good},
         1,
         goodLine + goodLine,
         "metrovo-scan: " + missing + ": No such file or directory\nmetrovo-scan: " + dir.path("empty") + ": ",
         ""},
        {"all good, nothing on standard error", {good}, 0, goodLine, "", ""},
        {"unknown option",
         {"--bpm", good},
         2,
         "",
         "metrovo-scan: unknown option '--bpm'; try 'metrovo-scan --help'\n",
         ""},
        {"no file", {"--trace"}, 2, "", "metrovo-scan: no input file; try 'metrovo-scan --help'\n", ""},
        {"bad value",
         {"--range", "75-150", good},
         2,
         "",
         "metrovo-scan: unknown range '75-150' (auto, 50..100, 75..150, 100..200 or 150..300); try 'metrovo-scan "
         "--help'\n",
         ""},
        {"help", {"--help"}, 0, scan::usageText(), "", ""},
        {"version", {"--version"}, 0, std::string("metrovo-scan ") + METROVO_VERSION + "\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const scantest::Run r = RunScan(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(StartsWith(r.err, c.errStart)) << r.err;
        // An empty errHas is found at position 0, so cases that leave it empty pass here.
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        // Where the whole text is known, or none is expected, standard error must match to the
        // last byte. The other cases leave the words between errStart and errHas open.
        if (c.errStart.empty() || c.status == 2) {
            EXPECT_EQ(r.err, c.errStart);
        }
    }
}

// Standard input as a pipe (decoded as it streams in) and as a redirected file traces exactly
// as the file named on the command line, in every format.
TEST(MetrovoScan, StandardInputReadsAsTheFile) {
    TempDir dir;
    const Samples s = testsig::ClickTrack(117, 4);
    scantest::WriteSound(dir.path("c.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, s);
    scantest::WriteSound(dir.path("c.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, s);
    scantest::WriteBytes(dir.path("c.raw"), scantest::RawBytes(s));
    // The raw run is the reference for all three files: 16-bit WAV and FLAC store these samples
    // without loss, and all are taken at 44100 Hz.
    const std::string expected = RunScan({"--trace", "--raw", dir.path("c.raw")}).out;
    // A trace has one line for each whole block, and the division drops a part block at the end.
    // The check also keeps an empty reference from agreeing with runs that print nothing.
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), static_cast<long>(s.size() / kBlockSamples));

    struct Case {
        const char* file;
        std::vector<std::string> args;
    } cases[] = {{"c.wav", {"--trace", "-"}}, {"c.flac", {"--trace", "-"}}, {"c.raw", {"--trace", "--raw", "-"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const scantest::Run piped = scantest::RunScanPiped(dir.path(c.file), c.args);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, expected);
        // The second argument names the file that becomes standard input; the arguments themselves
        // still say only "-".
        const scantest::Run redirected = RunScan(c.args, dir.path(c.file));
        EXPECT_EQ(redirected.status, 0) << redirected.err;
        EXPECT_EQ(redirected.out, expected);
    }

    // Lossy formats, decoded from a pipe front to back, give what the named file gives.
    scantest::WriteSound(dir.path("s.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, scantest::StereoTrack(6));
    // IN and OUT stand for the two paths handed to Convert, since each encoder wants them in its
    // own order.
    struct Lossy {
        const char* file;
        std::vector<std::string> convert;
    } lossy[] = {
        {"s.mp3", {"lame", "--quiet", "IN", "OUT"}},
        {"s.ogg", {"oggenc", "--quiet", "-o", "OUT", "IN"}},
        {"s.opus", {"opusenc", "--quiet", "IN", "OUT"}},
        // A file for streaming: its index before the audio.
        {"s.m4a", scantest::Ffmpeg({"-c:a", "aac", "-movflags", "+faststart"})},
    };
    for (const Lossy& c : lossy) {
        SCOPED_TRACE(c.file);
        scantest::Convert(c.convert, dir.path("s.wav"), dir.path(c.file));
        // Encoding with loss changes the samples, so the reference is the same encoded file
        // scanned by name, not the trace of the WAV file. It has to succeed, or the comparison
        // would only show two failures agreeing.
        const scantest::Run named = RunScan({"--trace", dir.path(c.file)});
        ASSERT_EQ(named.status, 0) << named.err;
        const scantest::Run piped = scantest::RunScanPiped(dir.path(c.file), {"--trace", "-"});
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, named.out);
    }
}

// A directory stands for the audio files below it: sorted at every level, each file once however
// many links lead to it, links to folders followed but never round a loop, other files left out.
TEST(MetrovoScan, DirectoriesScanTheAudioFilesBelowThem) {
    TempDir dir;
    const std::string lib = dir.path("lib");
    // Parents come before their children, because mkdir makes one level at a time.
    for (const char* d : {"lib", "lib/Albums", "lib/Albums/one", "lib/links", "lib/empty", "elsewhere"})
        ASSERT_EQ(mkdir(dir.path(d).c_str(), 0700), 0) << d;
    const std::string track = Wav16(44100, testsig::ClickTrack(120, 2));
    for (const char* f : {"lib/b.wav", "lib/Albums/one/10.wav"})
        scantest::WriteBytes(dir.path(f), track);
    // Decoded side by side, as one call scans them: two by FFmpeg, two by libsndfile.
    scantest::Convert({"flac", "--silent", "-f", "-o", "OUT", "IN"}, dir.path("lib/b.wav"),
                      dir.path("lib/Albums/one/2.FLAC"));
    scantest::Convert({"lame", "--quiet", "IN", "OUT"}, dir.path("lib/b.wav"), dir.path("elsewhere/far.mp3"));
    scantest::WriteBytes(dir.path("lib/Albums/one/cover.jpg"), "not sound");
    // Passed over in silence when the walk meets it, but an error when it is named on the command
    // line, as a case below shows.
    scantest::WriteBytes(dir.path("lib/notes.txt"), "tempo 120");
    // A relative target is resolved from the folder holding the link, so this one leads to
    // lib/b.wav, which must then be listed only once.
    ASSERT_EQ(symlink("../b.wav", dir.path("lib/links/same.wav").c_str()), 0);
    // Leads from lib/links back to lib, a loop for a walk that does not remember where it has
    // been.
    ASSERT_EQ(symlink("..", dir.path("lib/links/up").c_str()), 0);
    ASSERT_EQ(symlink("../../elsewhere", dir.path("lib/links/away").c_str()), 0);
    // symlink does not need its target to exist. The walk must report this link by its own path,
    // and the status becomes 1 although the other files are scanned.
    ASSERT_EQ(symlink("gone.wav", dir.path("lib/links/broken.wav").c_str()), 0);
    // Names sort by character, so "10.wav" precedes "2.FLAC" and "Albums" precedes "b.wav". The
    // file with two names appears under the one met first, lib/b.wav, and files reached through a
    // link keep the link's path.
    const std::vector<std::string> walked = {lib + "/Albums/one/10.wav", lib + "/Albums/one/2.FLAC", lib + "/b.wav",
                                             lib + "/links/away/far.mp3"};
    // What each file reads when named alone.
    auto lines = [&](const std::vector<std::string>& files) {
        std::string out;
        for (const std::string& f : files)
            out += RunScan({f}).out;
        return out;
    };

    // The expected output is made by running the program while this table is built, so the whole
    // tree must be in place before it.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {"a library",
         {lib},
         1,
         lines(walked),
         "metrovo-scan: " + lib + "/links/broken.wav: No such file or directory\n"},
        {"a directory inside one given already adds nothing",
         {lib, lib + "/Albums", lib},
         1,
         lines(walked),
         "metrovo-scan: " + lib + "/links/broken.wav: No such file or directory\n"},
        {"files and directories keep their order",
         {lib + "/notes.txt", lib + "/Albums"},
         1,
         lines({lib + "/Albums/one/10.wav", lib + "/Albums/one/2.FLAC"}),
         "metrovo-scan: " + lib + "/notes.txt: not an audio file\n"},
        {"a directory without audio",
         {lib + "/empty", lib + "/b.wav"},
         1,
         lines({lib + "/b.wav"}),
         "metrovo-scan: " + lib + "/empty: no audio files in it\n"},
        {"one file found is scanned alone",
         {dir.path("elsewhere")},
         0,
         lines({dir.path("elsewhere") + "/far.mp3"}),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const scantest::Run r = RunScan(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Whatever the bytes, a file is scanned or refused with a reason; nothing crashes or hangs.
TEST(MetrovoScan, DamagedFilesAreScannedOrRefused) {
    TempDir dir;
    const std::string noise = scantest::RawBytes(testsig::Noise(8192, 20000, 5));
    std::vector<std::pair<std::string, std::string>> inputs = {
        {"rate 0", Wav(0, 1, 16, noise, static_cast<uint32_t>(noise.size()))},
        {"no channels", Wav(44100, 0, 16, noise, static_cast<uint32_t>(noise.size()))},
        {"4000 channels", Wav(44100, 4000, 16, noise, static_cast<uint32_t>(noise.size()))},
        {"0 bits", Wav(44100, 1, 0, noise, static_cast<uint32_t>(noise.size()))},
        {"13 bits", Wav(44100, 2, 13, noise, static_cast<uint32_t>(noise.size()))},
        {"float of 16 bits", Wav(44100, 1, 16, noise, static_cast<uint32_t>(noise.size()), 3)},
        {"data longer than the file", Wav(48000, 1, 16, noise, 0xFFFFFFF0u)},
        {"highest rate", Wav(768000, 1, 16, noise, static_cast<uint32_t>(noise.size()))},
        {"header cut short", Wav16(44100, testsig::Noise(4096, 1000)).substr(0, 40)},
        {"noise", noise},
        {"riff then noise", "RIFF\xff\xff\xff\x7fWAVE" + noise},
    };

    // Valid files with bytes changed and ends cut off, from a fixed seed.
    std::vector<std::string> seeds;
    const Samples s = testsig::ClickTrack(125, 0.5);
    Samples stereo;
    // The right channel is the left one halved and negated, so the two differ yet do not cancel
    // when averaged: 1000 and -500 give 250. The negation is done in int, where -32768 has a
    // positive counterpart.
    for (int16_t v : s)
        stereo.insert(stereo.end(), {v, static_cast<int16_t>(-v / 2)});
    scantest::WriteSound(dir.path("s.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, stereo);
    scantest::WriteSound(dir.path("s.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, s);
    scantest::WriteSound(dir.path("s.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 22050, 1, s);
    for (const char* f : {"s.wav", "s.flac", "s.aiff"})
        seeds.push_back(scantest::ReadFile(dir.path(f)));
    // Must not be zero: the shifts and exclusive-ors below would then return zero for ever.
    uint32_t state = 12345;
    auto next = [&state] {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return state;
    };
    for (int i = 0; i < 150; ++i) {
        std::string b = seeds[i % seeds.size()];
        // Changes one to eight bytes within the first 256, where the headers lie; damage further
        // on would mostly touch samples. Both the place and the new value come from `next`, so
        // adding a draw anywhere changes every later mutant.
        for (uint32_t k = 0, flips = 1 + next() % 8; k < flips; ++k)
            b[next() % std::min<size_t>(b.size(), 256)] = static_cast<char>(next());
        // The new length runs from 0 to one less than the old, so an empty file is possible.
        if (i % 3 == 0)
            b.resize(next() % b.size());
        inputs.push_back({"mutant " + std::to_string(i), b});
    }

    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        scantest::WriteBytes(dir.path("x"), bytes);
        // As raw input the same bytes are all samples, header included.
        for (bool raw : {false, true}) {
            scan::Options o;
            o.raw = raw;
            const scantest::Scanned r = scantest::Scan(dir.path("x"), o);
            EXPECT_TRUE(r.ok || !r.reason.empty());
            if (r.ok) {
                // Without a trace, a scanned file gives exactly one line, however odd its
                // contents.
                EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
            }
        }
    }
    // The program itself ends with 0 or 1 on these, never a signal.
    for (const char* name : {"4000 channels", "data longer than the file", "noise"}) {
        SCOPED_TRACE(name);
        // The names must match entries of the table above exactly; with no match, "x" would keep
        // the bytes written before it.
        for (const auto& [n, bytes] : inputs)
            if (n == name)
                scantest::WriteBytes(dir.path("x"), bytes);
        const int status = RunScan({dir.path("x")}).status;
        EXPECT_TRUE(status == 0 || status == 1) << status;
    }
}

// The input keeps coming, so the scan is still running when the line is due: on a terminal it
// shows, once past its first half second, and is cleared at the end; elsewhere it never shows.
TEST(MetrovoScan, ProgressLineOnlyOnATerminal) {
    const scantest::Run onTerminal = scantest::RunScanFed({"--raw", "-"}, true, "\033[K");
    EXPECT_EQ(onTerminal.status, 0);
    // The first dash means no tempo was found, the second is the input's name as given.
    EXPECT_EQ(onTerminal.out, "-\t-\n");
    // A pipe's length is unknown: the line says how much has been read, and no more.
    EXPECT_TRUE(std::regex_search(
        onTerminal.err,
        std::regex("^\rmetrovo-scan: [0-9]+:[0-5][0-9], [0-9.]+x real time; reading standard input\033\\[K")))
        << onTerminal.err;
    // On a shorter string the subtraction below would wrap round and substr would throw, ending
    // the test without showing what was written.
    ASSERT_GE(onTerminal.err.size(), 4u);
    // Carriage return, then the three bytes of the escape sequence that erases to the end of the
    // line: the cursor is left on an empty line.
    EXPECT_EQ(onTerminal.err.substr(onTerminal.err.size() - 4), "\r\033[K");

    // Reading for two seconds, four times as long as the line waits to show.
    const scantest::Run offTerminal = scantest::RunScanFed({"--raw", "-"}, false, "", 2);
    EXPECT_EQ(offTerminal.status, 0);
    EXPECT_EQ(offTerminal.out, "-\t-\n");
    // Not even the clearing sequence may reach a pipe or a log.
    EXPECT_EQ(offTerminal.err, "");
}

}  // namespace
