// Fuzz target: arbitrary file bytes through the scanner's decoder and a short scan.
//
// The last byte is the mode, the bytes before it the file. Mode bit 0: hand the file over as a
// pipe (the decoder then reads it as a stream, with no seeking) instead of a regular file; bit 1: --raw; bits 2-3:
// the range, kTempoRanges[n]; bits 4-5: a search after every 1st, 2nd, 7th or 64th block.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tempo/engine.h"
#include "tools/scan/decoder.h"
#include "tools/scan/scanner.h"

namespace {

// A short scan: a few seconds of audio are enough to reach every path of the decoder, and a
// tiny file may legitimately decode to hours (a low rate, a compressed format).
constexpr size_t kMaxSamples = 200 * kBlockSamples;
constexpr size_t kReadSamples = 3000;  // not a multiple of the block, so reads and blocks do not line up

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "scanner promise broken: %s (%s)\n", what, detail.c_str());
    std::abort();
}

void Check(bool ok, const char* what, const std::string& detail = "") {
    if (!ok)
        Fail(what, detail);
}

// A reason is one line that follows "metrovo-scan: <file>: ".
void CheckReason(const std::string& reason) {
    Check(!reason.empty(), "failure without a reason");
    Check(reason.find('\n') == std::string::npos, "reason spans lines", reason);
}

// A warning is such a line too, and says where decoding stopped.
void CheckWarning(const std::string& warning) {
    CheckReason(warning);
    Check(warning.rfind("decoding stopped at ", 0) == 0, "warning does not say where decoding stopped", warning);
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The bytes as a regular file, kept open across runs; the decoder opens its own descriptor.
int FileWith(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("scan-input", MFD_CLOEXEC);
    Check(fd >= 0, "no memfd");
    Check(ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size), "memfd write");
    return fd;
}

// The bytes waiting in a pipe whose writer has gone, or -1 when they do not fit.
int PipeWith(const uint8_t* data, size_t size) {
    int fds[2];
    Check(pipe2(fds, O_CLOEXEC) == 0, "no pipe");
    fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(std::max<size_t>(size, 4096)));
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const bool fits = size == 0 || write(fds[1], data, size) == static_cast<ssize_t>(size);
    close(fds[1]);
    if (!fits) {
        close(fds[0]);
        return -1;
    }
    return fds[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t mode = data[size - 1];
    --size;
    const bool raw = mode & 2;
    const TempoRange& tempoRange = kTempoRanges[mode >> 2 & 3];
    const int32_t button = tempoRange.nButton;
    const int32_t range = tempoRange.nRangeMin;
    // A period below twice the range minimum, or the lowest lag's single beat at the most.
    const int32_t lowest = ReadoutForPeriod(2 * range),
                  highest = ReadoutForPeriod(range / kBlockSamples * kBlockSamples);
    static constexpr int32_t kEvery[] = {1, 2, 7, 64};
    const int32_t every = kEvery[mode >> 4 & 3];

    int pipeFd = (mode & 1) ? PipeWith(data, size) : -1;
    const std::string path = FdPath(pipeFd >= 0 ? pipeFd : FileWith(data, size));

    scan::Decoder decoder;
    if (!decoder.open(path, raw)) {
        CheckReason(decoder.reason());
        if (pipeFd >= 0)
            close(pipeFd);
        return 0;
    }

    scan::BlockRunner runner(button, every);
    uint64_t nextIndex = 0;
    auto onBlock = [&](const scan::BlockState& s) {
        Check(s.index == nextIndex++, "blocks out of order");
        Check(s.colour >> 24 == 0, "colour has a top byte");
        for (int shift = 0; shift < 24; shift += 8)
            Check((s.colour >> shift & 0xFF) <= 254, "colour component above 254");
        // Searches run after blocks every-1, 2·every-1, ...; the readout is 0 before the first.
        const bool searched = s.index + 1 >= static_cast<uint64_t>(every);
        Check(searched ? s.lastReadout >= lowest && s.lastReadout <= highest : s.lastReadout == 0, "readout",
              std::to_string(s.lastReadout));
    };

    std::vector<int16_t> chunk(kReadSamples);
    std::vector<int16_t> decoded;
    size_t total = 0;
    while (total < kMaxSamples) {
        const size_t n = decoder.read(chunk.data(), chunk.size());
        Check(n <= chunk.size(), "read more than asked");
        if (n == 0)
            break;
        if (raw)
            decoded.insert(decoded.end(), chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(n));
        runner.feed(chunk.data(), n, onBlock);
        total += n;
    }
    Check(!decoder.failed(), "failed after opening", decoder.reason());
    if (total < kMaxSamples) {
        Check(decoder.read(chunk.data(), chunk.size()) == 0, "samples after the end");
        if (!decoder.warning().empty())
            CheckWarning(decoder.warning());
    }
    Check(decoder.decodedSeconds() >= 0, "negative seconds decoded");
    Check(runner.blocks() == total / kBlockSamples, "blocks do not match the samples");

    // Raw input is taken as it is: every whole byte pair, little-endian, and nothing else.
    if (raw) {
        Check(decoder.warning().empty(), "raw read stopped", decoder.warning());
        Check(total >= kMaxSamples || total == size / 2, "raw sample count",
              std::to_string(total) + " of " + std::to_string(size / 2));
        for (size_t i = 0; i < decoded.size(); ++i)
            Check(decoded[i] == static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8)),
                  "raw sample changed", std::to_string(i));
    }
    if (pipeFd >= 0)
        close(pipeFd);
    return 0;
}
