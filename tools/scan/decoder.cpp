// Decoding for the scanner: libsndfile for files, libsoxr for the rate, raw s16le as it comes.
#include "tools/scan/decoder.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

namespace scan {

namespace {

// Rates outside this span are a damaged header rather than audio; 1000 Hz would already
// stretch one second into 44 s of output.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 768000;

// A pipe is held in memory for libsndfile to seek in; beyond this it is not worth trying.
constexpr size_t kMaxBufferedInput = size_t{1} << 30;

// Interleaved doubles per read from libsndfile, whatever the channel count.
constexpr size_t kReadValues = 65536;

ssize_t readRetrying(int fd, void* buf, size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// libsndfile's messages end in a full stop and sometimes spaces; ours follow a colon.
std::string trimMessage(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '.' || s.back() == ' ' || s.back() == '\n'))
        s.pop_back();
    return s;
}

// Opening keeps libsndfile's last error in one place for the whole process (sf_strerror(NULL)),
// and the resampler's set-up may fill shared tables: one input opens at a time. Every open, dup
// and close of a descriptor here holds the same lock, so a number that one thread closes and
// another gets back is handed over in order (recursive: opening also silences stderr).
std::recursive_mutex g_fdMutex;

// The MP3 decoder inside libsndfile writes notes on damaged streams straight to standard error,
// where the scanner's own one-line errors belong; the library calls run with it on /dev/null.
// Descriptor 2 belongs to the whole process, so the guard counts: the first of several threads
// to enter moves it to /dev/null, the last to leave puts it back. The scanner's own messages go
// to a copy of descriptor 2 taken before any scan started (main.cpp), which none of this moves.
class QuietStderr {
public:
    QuietStderr() {
        const std::lock_guard<std::recursive_mutex> lock(g_fdMutex);
        if (s_depth++ > 0)
            return;
        std::fflush(stderr);
        s_saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (s_saved >= 0 && null >= 0)
            ::dup2(null, STDERR_FILENO);
        if (null >= 0 && null != STDERR_FILENO)
            ::close(null);
    }
    ~QuietStderr() {
        const std::lock_guard<std::recursive_mutex> lock(g_fdMutex);
        if (--s_depth > 0 || s_saved < 0)
            return;
        ::dup2(s_saved, STDERR_FILENO);
        ::close(s_saved);
        s_saved = -1;
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    static inline int s_depth = 0;
    static inline int s_saved = -1;
};

// A whole non-seekable input in memory, read by libsndfile through its virtual I/O.
struct MemoryFile {
    std::vector<unsigned char> bytes;
    sf_count_t pos = 0;

    static sf_count_t length(void* self) { return static_cast<sf_count_t>(cast(self).bytes.size()); }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        MemoryFile& m = cast(self);
        const sf_count_t size = static_cast<sf_count_t>(m.bytes.size());
        sf_count_t base = whence == SEEK_CUR ? m.pos : whence == SEEK_END ? size : 0;
        if (offset < -base || offset > size - base)
            return -1;
        m.pos = base + offset;
        return m.pos;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* self) {
        MemoryFile& m = cast(self);
        const sf_count_t n = std::clamp<sf_count_t>(static_cast<sf_count_t>(m.bytes.size()) - m.pos, 0, count);
        std::memcpy(ptr, m.bytes.data() + m.pos, static_cast<size_t>(n));
        m.pos += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self) { return cast(self).pos; }
    static MemoryFile& cast(void* self) { return *static_cast<MemoryFile*>(self); }
};

// The mean of each frame's channels, rounded half away from zero, exactly as the floating-point
// path rounds it.
template <class Channels>
void mixDown(const int16_t* frames, size_t n, Channels channels, int16_t* out) {
    const size_t ch = channels;
    for (size_t f = 0; f < n; ++f) {
        int32_t sum = 0;
        for (size_t c = 0; c < ch; ++c)
            sum += frames[f * ch + c];
        const int32_t q = (2 * std::abs(sum) + static_cast<int32_t>(ch)) / (2 * static_cast<int32_t>(ch));
        out[f] = static_cast<int16_t>(sum < 0 ? -q : q);
    }
}

}  // namespace

int16_t toSample16(double x) {
    const double v = x * 32768.0;
    if (std::isnan(v))
        return 0;
    if (v >= 32767.0)
        return 32767;
    if (v <= -32768.0)
        return -32768;
    // Half away from zero, as lround, without its library call: v - i is exact in this range.
    int32_t i = static_cast<int32_t>(v);
    const double rest = v - i;
    i += (rest >= 0.5) - (rest <= -0.5);
    return static_cast<int16_t>(i);
}

struct Decoder::Impl {
    int fd = -1;
    bool ownFd = false;
    bool raw = false;
    bool ended = false;
    bool failed = false;
    std::string reason;
    int64_t expected = -1;

    // Raw input: a byte left over from an odd-sized read.
    bool haveOddByte = false;
    unsigned char oddByte = 0;

    SNDFILE* file = nullptr;
    MemoryFile memory;
    int channels = 1;
    soxr_t resampler = nullptr;
    std::vector<double> interleaved, mono, resampled;
    // 16-bit files at 44100 Hz are read as integers: the same samples, without the detour.
    bool readShorts = false;
    std::vector<int16_t> shorts;

    // Samples decoded but not yet handed out.
    std::vector<int16_t> pending;
    size_t pendingPos = 0;

    ~Impl() {
        const std::lock_guard<std::recursive_mutex> lock(g_fdMutex);
        if (resampler)
            soxr_delete(resampler);
        if (file) {
            QuietStderr quiet;
            sf_close(file);
        }
        if (ownFd && fd >= 0)
            ::close(fd);
    }

    bool fail(std::string why) {
        failed = true;
        ended = true;
        reason = std::move(why);
        return false;
    }

    bool openSoundFile(const struct stat& st);
    bool bufferInput();
    size_t readRaw(int16_t* out, size_t count);
    void decodeMore();
    void decodeShorts();
    void queue(const double* values, size_t n);
};

bool Decoder::Impl::bufferInput() {
    try {
        std::vector<unsigned char>& b = memory.bytes;
        for (;;) {
            if (b.size() >= kMaxBufferedInput)
                return fail("input on a pipe is longer than 1 GiB; give a file instead");
            const size_t old = b.size();
            b.resize(old + std::min<size_t>(std::max<size_t>(old, 65536), kMaxBufferedInput - old));
            const ssize_t got = readRetrying(fd, b.data() + old, b.size() - old);
            if (got < 0) {
                const int err = errno;
                return fail(std::string("read error: ") + std::strerror(err));
            }
            b.resize(old + static_cast<size_t>(got));
            if (got == 0)
                return true;
        }
    } catch (const std::bad_alloc&) {
        return fail("out of memory while reading the input");
    }
}

bool Decoder::Impl::openSoundFile(const struct stat& st) {
    SF_INFO info{};
    if (S_ISREG(st.st_mode)) {
        file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
        // libsndfile 1.2 closes the descriptor when it cannot open the file, whatever it was
        // told; closing it again would close the number another input has got since. Under
        // the lock nobody can have been given that number yet, so this tells which case it is.
        if (!file && ::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            fd = -1;
            ownFd = false;
        }
    } else {
        // libsndfile seeks in most formats, which a pipe cannot do: open() has read it all.
        static SF_VIRTUAL_IO io = {&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read,
                                   &MemoryFile::write, &MemoryFile::tell};
        file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    }
    if (!file)
        return fail("not an audio file (" + trimMessage(sf_strerror(nullptr)) + ")");
    if (info.channels < 1)
        return fail("not an audio file (no channels)");
    if (info.samplerate < kMinRate || info.samplerate > kMaxRate)
        return fail("unsupported sample rate of " + std::to_string(info.samplerate) + " Hz");
    channels = info.channels;

    if (info.frames > 0 && info.frames < (int64_t{1} << 40))
        expected = info.frames * kSampleRate / info.samplerate;

    if (info.samplerate != kSampleRate) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        resampler = soxr_create(info.samplerate, kSampleRate, 1, &error, &io, &quality, nullptr);
        if (!resampler || error)
            return fail(std::string("cannot resample: ") + soxr_strerror(error));
    }

    const size_t frames = std::max<size_t>(1, kReadValues / static_cast<size_t>(channels));
    readShorts = !resampler && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    if (readShorts) {
        shorts.resize(frames * static_cast<size_t>(channels));
        return true;
    }
    interleaved.resize(frames * static_cast<size_t>(channels));
    mono.resize(frames);
    // Room for one read's worth at this rate's ratio, plus the filter's slack.
    if (resampler)
        resampled.resize(frames * static_cast<size_t>(kSampleRate / info.samplerate + 1) + 4096);
    return true;
}

void Decoder::Impl::queue(const double* values, size_t n) {
    const size_t at = pending.size();
    pending.resize(at + n);
    std::transform(values, values + n, pending.begin() + static_cast<ptrdiff_t>(at), toSample16);
}

void Decoder::Impl::decodeShorts() {
    const size_t ch = static_cast<size_t>(channels);
    const sf_count_t got = sf_readf_short(file, shorts.data(), static_cast<sf_count_t>(shorts.size() / ch));
    if (got <= 0) {
        if (sf_error(file) != SF_ERR_NO_ERROR)
            fail("read error (" + trimMessage(sf_strerror(file)) + ")");
        ended = true;
        return;
    }
    const size_t n = static_cast<size_t>(got);
    if (ch == 1) {
        pending.assign(shorts.begin(), shorts.begin() + static_cast<ptrdiff_t>(n));
        return;
    }
    pending.resize(n);
    // Stereo, the usual case, with the channel count known to the compiler: its division by a
    // constant is cheap and the loop vectorises, where one by a variable costs more than the rest.
    if (ch == 2)
        mixDown(shorts.data(), n, std::integral_constant<size_t, 2>{}, pending.data());
    else
        mixDown(shorts.data(), n, ch, pending.data());
}

void Decoder::Impl::decodeMore() {
    pending.clear();
    pendingPos = 0;
    if (readShorts) {
        decodeShorts();
        return;
    }
    const sf_count_t frames = static_cast<sf_count_t>(mono.size());
    const sf_count_t got = sf_readf_double(file, interleaved.data(), frames);
    if (got <= 0) {
        if (sf_error(file) != SF_ERR_NO_ERROR) {
            fail("read error (" + trimMessage(sf_strerror(file)) + ")");
            return;
        }
        ended = true;
        if (resampler) {
            // A null input tells the resampler to drain its filter delay.
            for (;;) {
                size_t done = 0;
                if (soxr_process(resampler, nullptr, 0, nullptr, resampled.data(), resampled.size(), &done) || !done)
                    break;
                queue(resampled.data(), done);
            }
        }
        return;
    }

    const size_t n = static_cast<size_t>(got);
    for (size_t f = 0; f < n; ++f) {
        double sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += interleaved[f * static_cast<size_t>(channels) + static_cast<size_t>(c)];
        mono[f] = sum / channels;
    }
    if (!resampler) {
        queue(mono.data(), n);
        return;
    }
    size_t used = 0;
    while (used < n) {
        size_t took = 0, made = 0;
        if (soxr_error_t e =
                soxr_process(resampler, mono.data() + used, n - used, &took, resampled.data(), resampled.size(), &made)) {
            fail(std::string("cannot resample: ") + e);
            return;
        }
        queue(resampled.data(), made);
        used += took;
        if (!took && !made)
            break;  // nothing moves: give up on the rest rather than spin
    }
}

size_t Decoder::Impl::readRaw(int16_t* out, size_t count) {
    // Samples are assembled from bytes, so the byte order holds on any host.
    unsigned char bytes[65536];
    size_t total = 0;
    while (total < count && !ended) {
        size_t want = std::min(sizeof bytes, (count - total) * 2);
        size_t have = 0;
        if (haveOddByte) {
            bytes[have++] = oddByte;
            haveOddByte = false;
        }
        const ssize_t got = readRetrying(fd, bytes + have, want - have);
        if (got < 0) {
            const int err = errno;
            fail(std::string("read error: ") + std::strerror(err));
            break;
        }
        if (got == 0)
            ended = true;  // a trailing odd byte is not a sample and is dropped
        have += static_cast<size_t>(got);
        for (size_t i = 0; i + 1 < have; i += 2)
            out[total++] = static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
        if (have % 2) {
            haveOddByte = !ended;
            oddByte = bytes[have - 1];
        }
        if (got > 0 && total > 0)
            break;  // hand out what a pipe delivered instead of waiting for more
    }
    return total;
}

Decoder::Decoder() : m_impl(std::make_unique<Impl>()) {}
Decoder::~Decoder() = default;

bool Decoder::open(const std::string& path, bool raw) {
    m_impl = std::make_unique<Impl>();
    Impl& d = *m_impl;
    d.raw = raw;
    if (path == "-") {
        d.fd = STDIN_FILENO;
    } else {
        {
            const std::lock_guard<std::recursive_mutex> lock(g_fdMutex);
            d.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (d.fd < 0)
            return d.fail(std::strerror(errno));
        d.ownFd = true;
    }
    struct stat st {};
    if (fstat(d.fd, &st) != 0)
        return d.fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return d.fail(std::strerror(EISDIR));
    if (raw) {
        if (S_ISREG(st.st_mode))
            d.expected = static_cast<int64_t>(st.st_size) / 2;
        return true;
    }
    // A pipe is read to its end first, outside the lock, so a slow one holds up no other input.
    if (!S_ISREG(st.st_mode) && !d.bufferInput())
        return false;
    const std::lock_guard<std::recursive_mutex> lock(g_fdMutex);
    QuietStderr quiet;
    return d.openSoundFile(st);
}

size_t Decoder::read(int16_t* out, size_t count) {
    Impl& d = *m_impl;
    if (d.failed || count == 0)
        return 0;
    if (d.raw)
        return d.fd >= 0 ? d.readRaw(out, count) : 0;
    if (!d.file)
        return 0;
    size_t total = 0;
    while (total < count) {
        if (d.pendingPos == d.pending.size()) {
            if (d.ended)
                break;
            {
                QuietStderr quiet;
                d.decodeMore();
            }
            if (d.failed)
                return 0;
            continue;
        }
        const size_t n = std::min(count - total, d.pending.size() - d.pendingPos);
        std::copy_n(d.pending.data() + d.pendingPos, n, out + total);
        d.pendingPos += n;
        total += n;
    }
    return total;
}

bool Decoder::failed() const { return m_impl->failed; }
const std::string& Decoder::reason() const { return m_impl->reason; }
int64_t Decoder::expectedSamples() const { return m_impl->expected; }

}  // namespace scan
