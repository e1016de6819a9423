// Scratch folders, sound files and program runs for the scanner's tests.
#include "tests/scan/scan_fixture.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cerrno>
#include <stdexcept>

#include "tools/scan/decoder.h"
#include "tools/scan/scanner.h"

extern char** environ;

namespace scantest {

namespace {

std::string TempBase() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = TempBase() + "/metrovo-scan-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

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

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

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
    while (const size_t n = decoder.read(chunk, std::size(chunk)))
        d.samples.insert(d.samples.end(), chunk, chunk + n);
    d.ok = !decoder.failed();
    d.reason = decoder.reason();
    return d;
}

Scanned Scan(const std::string& path, const scan::Options& options) {
    Scanned s;
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    scan::Progress quiet(stderr, false);
    const scan::ScanResult r = scan::scanInput(path, options, out, quiet);
    std::fclose(out);
    s.ok = r.ok;
    s.reason = r.reason;
    s.out.assign(buf, size);
    std::free(buf);
    return s;
}

Run RunProgram(const std::vector<std::string>& argv, const std::string& stdinPath, bool stderrPty) {
    TempDir dir;
    const std::string outPath = dir.path("out"), errPath = dir.path("err");

    int master = -1;
    std::string slave;
    if (stderrPty) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave = ptsname(master);
    }

    // Every helper process runs under timeout, so a hang fails the test instead of stalling it.
    std::vector<std::string> full = {"timeout", "-k", "5", "120"};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (std::string& a : full)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (stderrPty)
        posix_spawn_file_actions_addopen(&actions, 2, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start timeout");

    Run run;
    if (stderrPty) {
        // Drain the terminal while the program runs; reads fail once its last writer has gone.
        char buf[4096];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                run.err.append(buf, static_cast<size_t>(n));
        close(master);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFile(outPath);
    if (!stderrPty)
        run.err = ReadFile(errPath);
    return run;
}

Run RunScan(const std::vector<std::string>& args, const std::string& stdinPath) {
    std::vector<std::string> argv = {ScanBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, stdinPath);
}

Run RunScanPiped(const std::string& file, const std::vector<std::string>& args) {
    std::string command = "cat " + Quote(file) + " | " + Quote(ScanBinary());
    for (const std::string& a : args)
        command += " " + Quote(a);
    return RunProgram({"sh", "-c", command});
}

}  // namespace scantest
