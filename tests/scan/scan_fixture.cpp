// Scratch folders, sound files and program runs for the scanner's tests.
#include "scan_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "tools/scan/decoder.h"
#include "tools/scan/scanner.h"

// Helpers that write inputs, decode or scan them in this process, or run programs and collect what
// they print. Program runs go through Spawned, which sends standard output to a scratch file and
// standard error to a file or a pseudo-terminal, and whose finish() returns the Run. RunProgram
// gives the program a file as input; RunScanFed feeds it through a pipe while it runs. Failures to
// set things up mostly throw, which gtest reports as a failed test. The environment declared here
// is passed on to each program.
extern char** environ;

namespace scantest {

namespace {

std::string TempBase() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// Makes one shell word. A quote inside closes the string, adds an escaped quote and opens it
// again, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

// mkdtemp replaces the X's in place, so it needs a writable string, and the name is kept only
// after it succeeds.
TempDir::TempDir() {
    std::string pattern = TempBase() + "/metrovo-scan-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
}

// The error_code form keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

// Samples are interleaved, and libsndfile's writef calls count frames: 6 samples on 2 channels are
// 3 frames. channels must not be zero.
void WriteSound(const std::string& path, int format, int rate, int channels, const std::vector<int16_t>& frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    sf_writef_short(f, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
    sf_close(f);
}

void WriteFloatWav(const std::string& path, int rate, int channels, const std::vector<float>& frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
    sf_close(f);
}

// The channels differ in both clicks and tone, so swapping or mixing them changes the samples. The
// loop indexes all four signals by left's length, so they must be equally long.
testsig::Samples StereoTrack(double seconds) {
    const testsig::Samples left = testsig::ClickTrack(123, seconds, 3), right = testsig::ClickTrack(123, seconds, 4);
    const testsig::Samples a = testsig::Sine(static_cast<int>(left.size()), 220, 3000),
                           b = testsig::Sine(static_cast<int>(left.size()), 277, 3000);
    testsig::Samples frames;
    for (size_t i = 0; i < left.size(); ++i) {
        // The sum is an int, and clamping before the cast keeps a peak from wrapping round to the
        // other sign.
        frames.push_back(static_cast<int16_t>(std::clamp(left[i] / 2 + a[i], -32768, 32767)));
        frames.push_back(static_cast<int16_t>(std::clamp(right[i] / 2 + b[i], -32768, 32767)));
    }
    return frames;
}

// Only arguments that are exactly IN or OUT are replaced. A failed ASSERT returns from here alone,
// so the calling test goes on unless it checks for the failure.
void Convert(std::vector<std::string> argv, const std::string& in, const std::string& out) {
    for (std::string& a : argv)
        a = a == "IN" ? in : a == "OUT" ? out : a;
    const Run r = RunProgram(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.err;
}

// ffmpeg applies options to the file that follows them, so these must stand between the input and
// OUT.
std::vector<std::string> Ffmpeg(const std::vector<std::string>& outputOptions) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "IN"};
    argv.insert(argv.end(), outputOptions.begin(), outputOptions.end());
    argv.push_back("OUT");
    return argv;
}

// Writes the low byte first whatever the machine's own order: -2 is 0xFFFE and gives FE FF.
std::string RawBytes(const std::vector<int16_t>& samples) {
    std::string b;
    b.reserve(samples.size() * 2);
    for (int16_t s : samples) {
        const auto u = static_cast<uint16_t>(s);
        b += static_cast<char>(u & 0xFF);
        b += static_cast<char>(u >> 8);
    }
    return b;
}

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Decoded DecodeAll(const std::string& path, bool raw) {
    Decoded d;
    scan::Decoder decoder;
    if (!decoder.open(path, raw)) {
        d.reason = decoder.reason();
        return d;
    }
    // An odd chunk size, so no block or buffer boundary lines up with the reads.
    int16_t chunk[777];
    // A count of zero ends the loop, and failed() then tells a broken stream from a finished one.
    // Samples decoded before a failure are kept.
    while (const size_t n = decoder.read(chunk, std::size(chunk)))
        d.samples.insert(d.samples.end(), chunk, chunk + n);
    d.ok = !decoder.failed();
    d.reason = decoder.reason();
    d.warning = decoder.warning();
    d.seconds = decoder.decodedSeconds();
    return d;
}

Scanned Scan(const std::string& path, const scan::Options& options) {
    Scanned s;
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    scan::Progress quiet;
    const scan::ScanResult r = scan::scanInput(path, options, out, quiet);
    // The stream must be closed before buf and size are read, as open_memstream settles them only
    // on a flush or close; the buffer is then ours to free.
    std::fclose(out);
    s.ok = r.ok;
    s.reason = r.reason;
    s.out.assign(buf, size);
    std::free(buf);
    return s;
}

namespace {

// A program started under `timeout` with standard input from stdinFd and standard error on a
// fresh pseudo-terminal or in a file; finish() collects what it left.
class Spawned {
public:
    Spawned(const std::vector<std::string>& argv, int stdinFd, bool stderrPty) : m_outPath(m_dir.path("out")) {
        std::string slave;
        if (stderrPty) {
            // O_NOCTTY keeps the terminal from becoming the test's controlling one, and O_CLOEXEC
            // keeps the master side out of the started program.
            m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
                throw std::runtime_error("no pseudo-terminal");
            slave = ptsname(m_master);
        }
        // Every helper process runs under timeout, so a hang fails the test instead of stalling it.
        std::vector<std::string> full = {"timeout", "-k", "5", "120"};
        full.insert(full.end(), argv.begin(), argv.end());
        // These pointers lead into the strings of full, which must stay unchanged until the spawn;
        // the list ends with a null pointer.
        std::vector<char*> args;
        for (std::string& a : full)
            args.push_back(a.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copy made by dup2 lacks the close-on-exec flag, so descriptor 0 survives even though
        // stdinFd itself is closed.
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
        // A file never fills up as a pipe would, so the program cannot stall on output that nobody
        // reads until it ends.
        posix_spawn_file_actions_addopen(&actions, 1, m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (stderrPty)
            posix_spawn_file_actions_addopen(&actions, 2, slave.c_str(), O_RDWR | O_NOCTTY, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 2, m_dir.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        // posix_spawnp returns the error number instead of setting errno. The program started is
        // timeout, so a missing target shows up as its exit status, not as an exception.
        const int spawned = posix_spawnp(&m_pid, "timeout", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            throw std::runtime_error("cannot start timeout");
    }

    // The terminal's side of standard error, or -1 when it goes to a file.
    int terminal() const { return m_master; }

    // Reads what the terminal holds now into err; false once the program's last writer has gone.
    bool readTerminal(std::string& err) {
        char buf[4096];
        const ssize_t n = read(m_master, buf, sizeof buf);
        if (n > 0)
            err.append(buf, static_cast<size_t>(n));
        return n > 0 || (n < 0 && errno == EINTR);
    }

    // To be called once, as it closes the terminal and reaps the process. err brings in what was
    // already read from the terminal.
    Run finish(std::string err) {
        if (m_master >= 0) {
            // Drain the terminal while the program runs; reads fail once its last writer has gone.
            while (readTerminal(err)) {
            }
            close(m_master);
        }
        Run run;
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Death by a signal is reported as a shell does it: signal 9 gives 137.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = ReadFile(m_outPath);
        // m_master keeps its number after the close and serves here only to tell which kind of
        // standard error was used.
        run.err = m_master >= 0 ? err : ReadFile(m_dir.path("err"));
        return run;
    }

private:
    // Must stay ahead of m_outPath, whose initializer already uses the folder.
    TempDir m_dir;
    std::string m_outPath;
    int m_master = -1;
    pid_t m_pid = -1;
};

}  // namespace

Run RunProgram(const std::vector<std::string>& argv, const std::string& stdinPath, bool stderrPty) {
    const int in = open(stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw std::runtime_error("cannot open " + stdinPath);
    Spawned program(argv, in, stderrPty);
    close(in);
    return program.finish("");
}

// Feeds zero samples until the text appears in standard error or, with an empty until, until the
// given seconds have passed since the program began reading. Text is only collected from the
// terminal, so a non-empty until needs stderrPty.
Run RunScanFed(const std::vector<std::string>& args, bool stderrPty, const std::string& until, double seconds) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    std::vector<std::string> argv = {ScanBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    Spawned program(argv, pipeFds[0], stderrPty);
    // With the parent's copy of the read end gone, a write fails with EPIPE once the program has
    // closed its input.
    close(pipeFds[0]);
    const int in = pipeFds[1];
    // A full pipe then makes write return at once, so the loop can keep watching the terminal and
    // the clock.
    fcntl(in, F_SETFL, O_NONBLOCK);
    // Once more than the pipe holds has been written, the program is reading.
    const long capacity = fcntl(in, F_GETPIPE_SZ);
    // Without this, writing to a program that has exited would kill the test itself. The program
    // is already started, so it does not inherit the ignored signal.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    std::optional<Clock::time_point> reading;
    long written = 0;
    std::string err;
    bool terminalOpen = program.terminal() >= 0;
    const std::string block(2 * kBlockSamples, '\0');
    for (;;) {
        const Clock::time_point now = Clock::now();
        const bool done = until.empty() ? reading && now - *reading >= std::chrono::duration<double>(seconds)
                                        : err.find(until) != std::string::npos;
        // A bound for a program that never gets there: the test then fails on what it shows.
        if (done || now - begin > std::chrono::seconds(60))
            break;
        // A block at a time, a few milliseconds apart, so the program waits for its input as it
        // would on a slow pipe instead of racing through it.
        pollfd fds[1] = {{program.terminal(), POLLIN, 0}};
        // poll waits at most 5 ms and also wakes on a hangup; the read then fails and the terminal
        // is no longer polled. From there on usleep sets the pace.
        if (terminalOpen && poll(fds, 1, 5) > 0 && !program.readTerminal(err))
            terminalOpen = false;
        if (!terminalOpen)
            usleep(5000);
        const ssize_t n = write(in, block.data(), block.size());
        if (n < 0 && errno == EPIPE)
            break;
        if (n > 0)
            written += n;
        if (!reading && written > capacity)
            reading = now;
    }
    // Closing the pipe gives the program its end of input, and has to come before finish(), which
    // waits for it to exit.
    close(in);
    sigaction(SIGPIPE, &previous, nullptr);
    return program.finish(err);
}

Run RunScan(const std::vector<std::string>& args, const std::string& stdinPath) {
    std::vector<std::string> argv = {ScanBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, stdinPath);
}

// The shell returns the status of the last command in the pipe, so the result is the scanner's and
// not cat's.
Run RunScanPiped(const std::string& file, const std::vector<std::string>& args) {
    std::string command = "cat " + Quote(file) + " | " + Quote(ScanBinary());
    for (const std::string& a : args)
        command += " " + Quote(a);
    return RunProgram({"sh", "-c", command});
}

}  // namespace scantest
