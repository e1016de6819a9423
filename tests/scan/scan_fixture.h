// Helpers for the scanner's tests: a scratch folder, sound files written with libsndfile, and
// runs of the scanner in this process or as its own program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/signals.h"
#include "tools/scan/options.h"

namespace scantest {

// A fresh folder under the temporary directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

// A sound file of interleaved 16-bit frames; format is libsndfile's SF_FORMAT_* value.
void WriteSound(const std::string& path, int format, int rate, int channels, const std::vector<int16_t>& frames);
// A 32-bit float WAV of interleaved frames, values written as they are (beyond ±1.0 too).
void WriteFloatWav(const std::string& path, int rate, int channels, const std::vector<float>& frames);
// A stereo drum pattern at 123 BPM under a chord, as interleaved frames: lossy coders have tones
// to keep and the engine a beat to find.
testsig::Samples StereoTrack(double seconds);
// Converts in to out with a command line of the test install's tools (ffmpeg, flac, lame, oggenc,
// opusenc, sox), "IN" and "OUT" standing for the files; a failure fails the test.
void Convert(std::vector<std::string> argv, const std::string& in, const std::string& out);
// ffmpeg's command line for Convert with the given output options.
std::vector<std::string> Ffmpeg(const std::vector<std::string>& outputOptions);
// Samples as raw s16le bytes.
std::string RawBytes(const std::vector<int16_t>& samples);
void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Every sample the decoder yields for path.
struct Decoded {
    bool ok = false;
    std::string reason;
    std::string warning;
    double seconds = 0;  // decoded, at the input's rate
    std::vector<int16_t> samples;
};
Decoded DecodeAll(const std::string& path, bool raw);

// scanInput in this process, its output as text.
struct Scanned {
    bool ok = false;
    std::string reason;
    std::string out;
};
Scanned Scan(const std::string& path, const scan::Options& options);

// A run of a program under `timeout`, standard input from a file, outputs captured.
struct Run {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};
// stderrPty: give the program a terminal as standard error (its output lands in err).
Run RunProgram(const std::vector<std::string>& argv, const std::string& stdinPath = "/dev/null",
               bool stderrPty = false);
// metrovo-scan with the given arguments.
Run RunScan(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null");
// metrovo-scan reading silence from a pipe on standard input (raw, when args say --raw) that
// the test keeps filling, a block every few milliseconds, until `until` shows on standard error
// (stderrPty), or with `until` empty until the program has been reading for `seconds`; then the
// pipe is closed. However fast or slow the machine, the program is still reading when it gets there.
Run RunScanFed(const std::vector<std::string>& args, bool stderrPty, const std::string& until, double seconds = 0);
// metrovo-scan reading file through a pipe on standard input.
Run RunScanPiped(const std::string& file, const std::vector<std::string>& args);

inline const char* ScanBinary() { return METROVO_SCAN_BIN; }

}  // namespace scantest
