// Decoding for the scanner: uncompressed WAV and AIFF through libsndfile, everything else through
// FFmpeg's libraries, loaded when an input first needs them; libsoxr for the rate; raw s16le as
// it comes.
#include "tools/scan/decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <dlfcn.h>
#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

namespace scan {

namespace {

// Rates outside this span are a damaged header rather than audio; 1000 Hz would already
// stretch one second into 44 s of output.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 768000;

// Mono values handed to the resampler at a time: the chunk of 65536 interleaved values per
// channel count that the rate conversion has always been fed, so converted files keep their samples.
constexpr size_t kChunkValues = 65536;

// Bytes asked of the input per read.
constexpr int kInputBuffer = 65536;

// The longest Ogg page: a 27-byte header, 255 segment sizes and 255 segments of 255 bytes.
constexpr size_t kMaxOggPage = 27 + 255 + 255 * 255;

// The most of a pipe's first bytes kept while its decoder is chosen: far more than any header.
constexpr size_t kHeadBytes = size_t{1} << 20;

// A stream that stops this far short of the length its header states has lost its end; less is
// the encoder's padding and rounding of the stated length.
constexpr double kLengthSlack = 0.1;

ssize_t readRetrying(int fd, void* buf, size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// The libraries' messages end in a newline and sometimes a full stop; ours follow a colon.
std::string trimMessage(std::string s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ' || s.back() == '\n'))
        s.pop_back();
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

// The part of FFmpeg's libraries the decoder calls. They are opened when the first input needs
// them: linked in, their hundred-odd dependencies cost every start of the program some 50 ms,
// more than it takes to scan a 30 s WAV clip.
struct Ffmpeg {
    decltype(&::av_log_set_level) av_log_set_level;
    decltype(&::av_log_set_callback) av_log_set_callback;
    decltype(&::av_log_format_line2) av_log_format_line2;
    decltype(&::av_strerror) av_strerror;
    decltype(&::av_malloc) av_malloc;
    decltype(&::av_free) av_free;
    decltype(&::av_freep) av_freep;
    decltype(&::av_rescale) av_rescale;
    decltype(&::av_rescale_q) av_rescale_q;
    decltype(&::av_sample_fmt_is_planar) av_sample_fmt_is_planar;
    decltype(&::av_get_packed_sample_fmt) av_get_packed_sample_fmt;
    decltype(&::av_frame_alloc) av_frame_alloc;
    decltype(&::av_frame_free) av_frame_free;
    decltype(&::av_frame_unref) av_frame_unref;
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;
    decltype(&::av_packet_unref) av_packet_unref;
    decltype(&::avcodec_find_decoder) avcodec_find_decoder;
    decltype(&::avcodec_descriptor_get) avcodec_descriptor_get;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
    decltype(&::avcodec_free_context) avcodec_free_context;
    decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context;
    decltype(&::avcodec_open2) avcodec_open2;
    decltype(&::avcodec_send_packet) avcodec_send_packet;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame;
    decltype(&::avio_alloc_context) avio_alloc_context;
    decltype(&::avio_context_free) avio_context_free;
    decltype(&::avio_feof) avio_feof;
    decltype(&::av_probe_input_buffer2) av_probe_input_buffer2;
    decltype(&::avformat_alloc_context) avformat_alloc_context;
    decltype(&::avformat_open_input) avformat_open_input;
    decltype(&::avformat_find_stream_info) avformat_find_stream_info;
    decltype(&::avformat_close_input) avformat_close_input;
    decltype(&::av_find_best_stream) av_find_best_stream;
    decltype(&::av_read_frame) av_read_frame;
    decltype(&::av_dict_set) av_dict_set;
    decltype(&::av_dict_free) av_dict_free;
};

// Set once FFmpeg is loaded; only inputs that have loaded it (loadFfmpeg) call through it.
std::atomic<const Ffmpeg*> g_ff{nullptr};
const Ffmpeg* ff() { return g_ff.load(std::memory_order_acquire); }

// FFmpeg reports what went wrong in its log rather than in its error codes ("invalid residual"
// against "Invalid data found"). Each input's library calls run on one thread, so the first
// error logged during a call is caught for the input that thread is working on.
thread_local std::string* t_logged = nullptr;

void catchLog(void*, int level, const char* format, va_list args) {
    if (!t_logged || level > AV_LOG_ERROR || !t_logged->empty())
        return;
    char line[512];
    int printPrefix = 0;
    ff()->av_log_format_line2(nullptr, level, format, args, line, sizeof line, &printPrefix);
    *t_logged = trimMessage(line);
}

// Routes the log of the calls made while it lives to `into`, which it empties first.
class CatchLog {
public:
    explicit CatchLog(std::string& into) : m_previous(t_logged) {
        into.clear();
        t_logged = &into;
    }
    ~CatchLog() { t_logged = m_previous; }
    CatchLog(const CatchLog&) = delete;
    CatchLog& operator=(const CatchLog&) = delete;

private:
    std::string* m_previous;
};

std::string errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff()->av_strerror(error, text, sizeof text);
    return trimMessage(text);
}

// What the log said about a failed call, or else what its error code says.
std::string why(int error, const std::string& logged) { return logged.empty() ? errorText(error) : logged; }

// The libraries this build was compiled against, by their major versions; nullptr, with why in
// error, when they cannot be opened.
const Ffmpeg* loadFfmpeg(std::string& error) {
    static Ffmpeg api{};
    static std::string failure;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        // libavformat brings libavcodec and libavutil with it; its handle finds their symbols too.
        const char* const names[] = {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                                     "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
                                     "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)};
        void* handle = nullptr;
        for (const char* name : names) {
            handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* why = dlerror();
                failure = std::string("cannot load FFmpeg's libraries (") + (why ? why : name) + ")";
                return;
            }
        }
        bool complete = true;
        auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            if (!function && complete) {
                complete = false;
                failure = std::string("cannot load FFmpeg's libraries (no ") + name + ")";
            }
        };
        bind(api.av_log_set_level, "av_log_set_level");
        bind(api.av_log_set_callback, "av_log_set_callback");
        bind(api.av_log_format_line2, "av_log_format_line2");
        bind(api.av_strerror, "av_strerror");
        bind(api.av_malloc, "av_malloc");
        bind(api.av_free, "av_free");
        bind(api.av_freep, "av_freep");
        bind(api.av_rescale, "av_rescale");
        bind(api.av_rescale_q, "av_rescale_q");
        bind(api.av_sample_fmt_is_planar, "av_sample_fmt_is_planar");
        bind(api.av_get_packed_sample_fmt, "av_get_packed_sample_fmt");
        bind(api.av_frame_alloc, "av_frame_alloc");
        bind(api.av_frame_free, "av_frame_free");
        bind(api.av_frame_unref, "av_frame_unref");
        bind(api.av_packet_alloc, "av_packet_alloc");
        bind(api.av_packet_free, "av_packet_free");
        bind(api.av_packet_unref, "av_packet_unref");
        bind(api.avcodec_find_decoder, "avcodec_find_decoder");
        bind(api.avcodec_descriptor_get, "avcodec_descriptor_get");
        bind(api.avcodec_alloc_context3, "avcodec_alloc_context3");
        bind(api.avcodec_free_context, "avcodec_free_context");
        bind(api.avcodec_parameters_to_context, "avcodec_parameters_to_context");
        bind(api.avcodec_open2, "avcodec_open2");
        bind(api.avcodec_send_packet, "avcodec_send_packet");
        bind(api.avcodec_receive_frame, "avcodec_receive_frame");
        bind(api.avio_alloc_context, "avio_alloc_context");
        bind(api.avio_context_free, "avio_context_free");
        bind(api.avio_feof, "avio_feof");
        bind(api.av_probe_input_buffer2, "av_probe_input_buffer2");
        bind(api.avformat_alloc_context, "avformat_alloc_context");
        bind(api.avformat_open_input, "avformat_open_input");
        bind(api.avformat_find_stream_info, "avformat_find_stream_info");
        bind(api.avformat_close_input, "avformat_close_input");
        bind(api.av_find_best_stream, "av_find_best_stream");
        bind(api.av_read_frame, "av_read_frame");
        bind(api.av_dict_set, "av_dict_set");
        bind(api.av_dict_free, "av_dict_free");
        if (!complete)
            return;
        api.av_log_set_level(AV_LOG_ERROR);
        api.av_log_set_callback(catchLog);
        g_ff.store(&api, std::memory_order_release);
        loaded = true;
    });
    error = failure;
    return loaded ? &api : nullptr;
}


// The resampler's set-up may fill tables shared by the process: one is made at a time.
std::mutex g_resamplerMutex;


// Whether bytes, the end of an input, end with a whole Ogg page that closes its stream. An Ogg
// file cut short ends inside a page, or after one that is not the last of its stream, and the
// demuxer takes either for a normal end.
bool oggEndsWithLastPage(const unsigned char* b, size_t n) {
    if (n < 27)
        return false;
    const size_t lowest = n > kMaxOggPage ? n - kMaxOggPage : 0;
    for (size_t at = n - 27 + 1; at-- > lowest;) {
        if (std::memcmp(b + at, "OggS", 4) != 0)
            continue;
        const size_t segments = b[at + 26];
        if (at + 27 + segments > n)
            continue;
        size_t end = at + 27 + segments;
        for (size_t i = 0; i < segments; ++i)
            end += b[at + 27 + i];
        if (end == n)
            return (b[at + 5] & 0x04) != 0;  // end-of-stream flag
    }
    return false;
}

// The mean of each frame's channels, rounded half away from zero, exactly as the floating-point
// path rounds it. Interleaved frames, or one plane per channel.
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

void mixDownPlanes(const uint8_t* const* planes, size_t n, size_t ch, int16_t* out) {
    for (size_t f = 0; f < n; ++f) {
        int32_t sum = 0;
        for (size_t c = 0; c < ch; ++c)
            sum += reinterpret_cast<const int16_t*>(planes[c])[f];
        const int32_t q = (2 * std::abs(sum) + static_cast<int32_t>(ch)) / (2 * static_cast<int32_t>(ch));
        out[f] = static_cast<int16_t>(sum < 0 ? -q : q);
    }
}

// One channel value in full-scale units, as the integer formats have always been read: a b-bit
// integer over 2^(b-1), 8-bit unsigned about 128. FFmpeg widens 24-bit samples to the top of 32
// bits, which this divides back exactly.
template <class T>
double fullScale(T v) {
    if constexpr (std::is_same_v<T, uint8_t>)
        return (static_cast<int>(v) - 128) / 128.0;
    else if constexpr (std::is_same_v<T, int16_t>)
        return v / 32768.0;
    else if constexpr (std::is_same_v<T, int32_t>)
        return v / 2147483648.0;
    else if constexpr (std::is_same_v<T, int64_t>)
        return static_cast<double>(v) / 9223372036854775808.0;
    else
        return static_cast<double>(v);
}

// The mean of each frame's channels in doubles, summed in channel order as it always was.
template <class T>
void meanOf(const AVFrame* frame, bool planar, size_t ch, std::vector<double>& out) {
    const size_t n = static_cast<size_t>(frame->nb_samples);
    const size_t at = out.size();
    out.resize(at + n);
    double* mono = out.data() + at;
    for (size_t f = 0; f < n; ++f) {
        double sum = 0;
        for (size_t c = 0; c < ch; ++c)
            sum += fullScale(planar ? reinterpret_cast<const T*>(frame->extended_data[c])[f]
                                    : reinterpret_cast<const T*>(frame->extended_data[0])[f * ch + c]);
        mono[f] = sum / static_cast<double>(ch);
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
    bool seekable = false;
    bool raw = false;
    bool ended = false;
    bool failed = false;
    std::string reason, warning;
    int64_t expected = -1;
    uint64_t reads = 0, bytes = 0;
    int readErrno = 0;
    uint64_t decodedFrames = 0;  // at the input's rate

    // A pipe's first bytes, kept while its decoder is chosen: libsndfile seeks back into a header,
    // and FFmpeg reads them again when libsndfile turns the stream down.
    std::vector<unsigned char> head;
    bool keepHead = true;
    int64_t pipePos = 0;   // where the next read of the pipe's bytes starts
    int64_t pipeRead = 0;  // bytes taken from the pipe itself

    // Raw input: a byte left over from an odd-sized read.
    bool haveOddByte = false;
    unsigned char oddByte = 0;

    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    bool flushing = false;
    int rate = kSampleRate;
    std::string logged;
    // The last bytes of a pipe, for the check of an Ogg stream's end; a file is read again instead.
    bool keepTail = false;
    std::vector<unsigned char> tail;

    // Uncompressed WAV and AIFF files: libsndfile, which starts in no time.
    SNDFILE* sndfile = nullptr;
    int channels = 1;
    bool readShorts = false;  // 16-bit at 44100 Hz, read as integers
    std::vector<int16_t> shorts;
    std::vector<double> interleaved;

    soxr_t resampler = nullptr;
    size_t chunkFrames = kChunkValues;
    std::vector<double> mono, resampled;

    // Samples decoded but not yet handed out.
    std::vector<int16_t> pending;
    size_t pendingPos = 0;

    ~Impl() {
        if (resampler)
            soxr_delete(resampler);
        if (sndfile)
            sf_close(sndfile);
        if (frame || packet || codec || format || io) {
            ff()->av_frame_free(&frame);
            ff()->av_packet_free(&packet);
            ff()->avcodec_free_context(&codec);
            ff()->avformat_close_input(&format);
            if (io) {
                ff()->av_freep(&io->buffer);
                ff()->avio_context_free(&io);
            }
        }
        if (ownFd && fd >= 0)
            ::close(fd);
    }

    bool fail(std::string text) {
        failed = true;
        ended = true;
        reason = std::move(text);
        return false;
    }

    double seconds() const {
        return raw ? static_cast<double>(decodedFrames) / kSampleRate : static_cast<double>(decodedFrames) / rate;
    }

    // Ends decoding part-way: what was decoded is still delivered, and the warning says where it stopped.
    void stop(const std::string& text) {
        if (warning.empty()) {
            char at[32];
            std::snprintf(at, sizeof at, "%.1f", seconds());
            warning = std::string("decoding stopped at ") + at + " s: " + text;
        }
        if (!raw)
            finishResampling();
        ended = true;
    }

    enum class Opened { Taken, Failed, NotUncompressed };
    Opened openUncompressed();
    bool makeResampler();
    void decodeUncompressed();
    size_t readPipe(unsigned char* out, size_t n);
    static sf_count_t pipeLength(void*) { return INT64_MAX / 4; }
    static sf_count_t pipeSeek(sf_count_t offset, int whence, void* self);
    static sf_count_t pipeRead_(void* ptr, sf_count_t count, void* self);
    static sf_count_t pipeTell(void* self) { return static_cast<Impl*>(self)->pipePos; }
    static sf_count_t sfLength(void* self);
    static sf_count_t sfSeek(sf_count_t offset, int whence, void* self);
    static sf_count_t sfRead(void* ptr, sf_count_t count, void* self);
    static sf_count_t sfWrite(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t sfTell(void* self);
    static int readInput(void* self, uint8_t* buf, int size);
    static int64_t seekInput(void* self, int64_t offset, int whence);
    bool openFormat();
    bool openCodec();
    size_t readRaw(int16_t* out, size_t count);
    void decodeMore();
    void takeFrame();
    void resampleChunk(const double* values, size_t n);
    void finishResampling();
    void checkEnd();
    std::string inputError(int error) const;
    void queue(const double* values, size_t n);
};

// The n bytes of the pipe from pipePos on, or fewer at its end or an error (readErrno): from the
// kept head where they lie in it, then from the pipe, skipping ahead where a seek went forward.
size_t Decoder::Impl::readPipe(unsigned char* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (pipePos < static_cast<int64_t>(head.size())) {
            const size_t k = std::min(n - done, head.size() - static_cast<size_t>(pipePos));
            std::memcpy(out + done, head.data() + pipePos, k);
            pipePos += static_cast<int64_t>(k);
            done += k;
            continue;
        }
        if (pipePos < pipeRead)
            break;  // gone: not kept, and a pipe cannot go back
        unsigned char skipped[65536];
        const bool skipping = pipePos > pipeRead;
        unsigned char* into = skipping ? skipped : out + done;
        const size_t want = skipping ? std::min<size_t>(sizeof skipped, static_cast<size_t>(pipePos - pipeRead)) : n - done;
        const ssize_t got = readRetrying(fd, into, want);
        if (got < 0) {
            readErrno = errno;
            break;
        }
        ++reads;
        if (got == 0)
            break;
        bytes += static_cast<uint64_t>(got);
        if (keepHead && static_cast<int64_t>(head.size()) == pipeRead && head.size() < kHeadBytes)
            head.insert(head.end(), into, into + std::min<size_t>(static_cast<size_t>(got), kHeadBytes - head.size()));
        pipeRead += got;
        if (!skipping) {
            pipePos += got;
            done += static_cast<size_t>(got);
        }
    }
    // Once the decoder is chosen and past the head, the head is not needed again.
    if (!keepHead && !head.empty() && pipePos >= static_cast<int64_t>(head.size()))
        std::vector<unsigned char>().swap(head);
    return done;
}

sf_count_t Decoder::Impl::pipeSeek(sf_count_t offset, int whence, void* self) {
    Impl& d = *static_cast<Impl*>(self);
    const int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? d.pipePos + offset : -1;
    // Behind what was read, only the kept head can be gone back to; far ahead is a jump over the
    // data to look for chunks after it, which a pipe cannot come back from.
    if (to < 0 || (to >= static_cast<int64_t>(d.head.size()) && to < d.pipeRead) ||
        to > d.pipeRead + static_cast<int64_t>(kHeadBytes))
        return -1;
    d.pipePos = to;
    return to;
}

sf_count_t Decoder::Impl::pipeRead_(void* ptr, sf_count_t count, void* self) {
    return static_cast<sf_count_t>(
        static_cast<Impl*>(self)->readPipe(static_cast<unsigned char*>(ptr), static_cast<size_t>(count)));
}

int Decoder::Impl::readInput(void* self, uint8_t* buf, int size) {
    Impl& d = *static_cast<Impl*>(self);
    if (!d.seekable) {
        const size_t got = d.readPipe(buf, static_cast<size_t>(size));
        if (got == 0)
            return d.readErrno ? AVERROR(d.readErrno) : AVERROR_EOF;
        if (d.keepTail) {
            d.tail.insert(d.tail.end(), buf, buf + got);
            if (d.tail.size() > 2 * kMaxOggPage)
                d.tail.erase(d.tail.begin(), d.tail.end() - static_cast<ptrdiff_t>(kMaxOggPage));
        }
        return static_cast<int>(got);
    }
    const ssize_t got = readRetrying(d.fd, buf, static_cast<size_t>(size));
    if (got < 0) {
        d.readErrno = errno;
        return AVERROR(d.readErrno);
    }
    ++d.reads;
    if (got == 0)
        return AVERROR_EOF;
    d.bytes += static_cast<uint64_t>(got);
    if (d.keepTail) {
        // Kept to twice the longest page and cut back to one, so each byte is copied about twice.
        d.tail.insert(d.tail.end(), buf, buf + got);
        if (d.tail.size() > 2 * kMaxOggPage)
            d.tail.erase(d.tail.begin(), d.tail.end() - static_cast<ptrdiff_t>(kMaxOggPage));
    }
    return static_cast<int>(got);
}

int64_t Decoder::Impl::seekInput(void* self, int64_t offset, int whence) {
    Impl& d = *static_cast<Impl*>(self);
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return fstat(d.fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(d.fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

std::string Decoder::Impl::inputError(int error) const {
    if (readErrno)
        return std::string("read error: ") + std::strerror(readErrno);
    return why(error, logged);
}

bool Decoder::Impl::openFormat() {
    std::string error;
    if (!loadFfmpeg(error))
        return fail(error);
    unsigned char* buffer = static_cast<unsigned char*>(ff()->av_malloc(kInputBuffer));
    if (!buffer)
        return fail("out of memory");
    // A pipe gets no seek function: the demuxers then read it as a stream, front to back.
    io = ff()->avio_alloc_context(buffer, kInputBuffer, 0, this, &readInput, nullptr, seekable ? &seekInput : nullptr);
    if (!io) {
        ff()->av_free(buffer);
        return fail("out of memory");
    }
    keepTail = !seekable;

    CatchLog log(logged);
    const AVInputFormat* probed = nullptr;
    if (const int r = ff()->av_probe_input_buffer2(io, &probed, "", nullptr, 0, 0); r < 0 || !probed) {
        if (readErrno)
            return fail(inputError(r));
        return fail(bytes == 0 ? "not an audio file (empty)" : "not an audio file");
    }
    format = ff()->avformat_alloc_context();
    if (!format)
        return fail("out of memory");
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    const std::string container = probed->long_name ? probed->long_name : probed->name;
    // The WAV demuxer sniffs 16-bit samples for other codecs hidden in them, running every codec
    // probe again over the packets gathered so far, up to 32 times: longer than scanning a 4-minute
    // WAV. A probe size of one packet ends that after the first; the header has said what it holds.
    AVDictionary* options = nullptr;
    if (std::strcmp(probed->name, "wav") == 0) {
        ff()->av_dict_set(&options, "max_size", "65536", 0);
        ff()->av_dict_set(&options, "probesize", "65536", 0);
    }
    const int opened = ff()->avformat_open_input(&format, "", probed, &options);
    ff()->av_dict_free(&options);
    if (opened < 0)
        return fail("damaged " + container + " file (" + inputError(opened) + ")");
    // Failure here leaves what the headers said, which the checks below judge.
    ff()->avformat_find_stream_info(format, nullptr);

    stream = ff()->av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) {
        // An audio stream the search passed over has a header without channels or rate.
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                return fail("damaged " + container + " file (its audio has no channels or no rate)");
        return fail("not an audio file (" + container + " without audio)");
    }
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != stream)
            format->streams[i]->discard = AVDISCARD_ALL;
    return true;
}

bool Decoder::Impl::openCodec() {
    const AVStream* st = format->streams[stream];
    const AVCodecParameters* par = st->codecpar;
    const std::string container = format->iformat->long_name ? format->iformat->long_name : format->iformat->name;
    const AVCodec* decoder = ff()->avcodec_find_decoder(par->codec_id);
    if (!decoder) {
        if (par->codec_id == AV_CODEC_ID_NONE) {
            // Four letters in MP4 and its kin, a number in WAV and AIFF.
            const uint32_t t = par->codec_tag;
            bool letters = true;
            for (int i = 0; i < 4; ++i)
                letters = letters && (t >> 8 * i & 0xFF) >= 0x20 && (t >> 8 * i & 0xFF) <= 0x7E;
            char tag[16];
            if (letters)
                std::snprintf(tag, sizeof tag, "'%c%c%c%c'", t & 0xFF, t >> 8 & 0xFF, t >> 16 & 0xFF, t >> 24);
            else
                std::snprintf(tag, sizeof tag, "0x%04X", t);
            return fail("audio in a codec FFmpeg does not know (" + container + ", codec tag " + tag + ")");
        }
        const AVCodecDescriptor* desc = ff()->avcodec_descriptor_get(par->codec_id);
        return fail(std::string("no decoder for its ") + (desc && desc->long_name ? desc->long_name : "audio") +
                    " in this build (" + container + ")");
    }
    codec = ff()->avcodec_alloc_context3(decoder);
    packet = ff()->av_packet_alloc();
    frame = ff()->av_frame_alloc();
    if (!codec || !packet || !frame)
        return fail("out of memory");
    if (ff()->avcodec_parameters_to_context(codec, par) < 0)
        return fail("out of memory");
    // Files are decoded side by side already (--jobs); one thread each keeps the work where it is counted.
    codec->thread_count = 1;
    CatchLog log(logged);
    if (const int r = ff()->avcodec_open2(codec, decoder, nullptr); r < 0)
        return fail(std::string("cannot decode its ") + decoder->name + " audio (" + why(r, logged) + ")");

    rate = codec->sample_rate;
    const int channels = codec->ch_layout.nb_channels;
    if (channels < 1)
        return fail("damaged header (no channels)");
    if (rate < kMinRate || rate > kMaxRate)
        return fail("unsupported sample rate of " + std::to_string(rate) + " Hz");

    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
        expected = ff()->av_rescale_q(st->duration, st->time_base, AVRational{1, kSampleRate});
    else if (format->duration > 0 && format->duration != AV_NOPTS_VALUE)
        expected = ff()->av_rescale(format->duration, kSampleRate, AV_TIME_BASE);
    if (expected > (int64_t{1} << 40))
        expected = -1;

    this->channels = channels;
    return makeResampler();
}

bool Decoder::Impl::makeResampler() {
    chunkFrames = std::max<size_t>(1, kChunkValues / static_cast<size_t>(channels));
    if (rate == kSampleRate)
        return true;
    const soxr_io_spec_t ioFormat = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    {
        const std::lock_guard<std::mutex> lock(g_resamplerMutex);
        resampler = soxr_create(rate, kSampleRate, 1, &error, &ioFormat, &quality, nullptr);
    }
    if (!resampler || error)
        return fail(std::string("cannot resample: ") + soxr_strerror(error));
    // Room for one chunk's worth at this rate's ratio, plus the filter's slack.
    resampled.resize(chunkFrames * static_cast<size_t>(kSampleRate / rate + 1) + 4096);
    return true;
}

sf_count_t Decoder::Impl::sfLength(void* self) {
    struct stat st {};
    return fstat(static_cast<Impl*>(self)->fd, &st) == 0 ? static_cast<sf_count_t>(st.st_size) : -1;
}

sf_count_t Decoder::Impl::sfSeek(sf_count_t offset, int whence, void* self) {
    return ::lseek(static_cast<Impl*>(self)->fd, static_cast<off_t>(offset), whence);
}

sf_count_t Decoder::Impl::sfRead(void* ptr, sf_count_t count, void* self) {
    Impl& d = *static_cast<Impl*>(self);
    const ssize_t got = readRetrying(d.fd, ptr, static_cast<size_t>(count));
    if (got < 0)
        return 0;
    ++d.reads;
    d.bytes += static_cast<uint64_t>(got);
    return got;
}

sf_count_t Decoder::Impl::sfTell(void* self) { return ::lseek(static_cast<Impl*>(self)->fd, 0, SEEK_CUR); }

// A WAV or AIFF file or stream of plain samples goes to libsndfile, so that scanning it loads no
// more than the program; anything else in such a container (compressed, damaged) goes on to FFmpeg.
Decoder::Impl::Opened Decoder::Impl::openUncompressed() {
    unsigned char magic[12];
    const bool whole = seekable ? pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic)
                                : readPipe(magic, sizeof magic) == sizeof magic;
    pipePos = 0;
    if (!whole)
        return readErrno ? (fail(inputError(0)), Opened::Failed) : Opened::NotUncompressed;
    const bool wav = (!std::memcmp(magic, "RIFF", 4) || !std::memcmp(magic, "RIFX", 4) || !std::memcmp(magic, "RF64", 4)) &&
                     !std::memcmp(magic + 8, "WAVE", 4);
    const bool aiff = !std::memcmp(magic, "FORM", 4) && (!std::memcmp(magic + 8, "AIFF", 4) || !std::memcmp(magic + 8, "AIFC", 4));
    if (!wav && !aiff)
        return Opened::NotUncompressed;
    // A pipe's length is not known: as long as anything, so that the header decides.
    static SF_VIRTUAL_IO fileIo = {&sfLength, &sfSeek, &sfRead, &sfWrite, &sfTell};
    static SF_VIRTUAL_IO pipeIo = {&pipeLength, &pipeSeek, &pipeRead_, &sfWrite, &pipeTell};
    SF_INFO info{};
    {
        // libsndfile keeps the last error of an open in one place for the whole process.
        static std::mutex openMutex;
        const std::lock_guard<std::mutex> lock(openMutex);
        sndfile = sf_open_virtual(seekable ? &fileIo : &pipeIo, SFM_READ, &info, this);
    }
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool plain = sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16 ||
                       sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_FLOAT ||
                       sub == SF_FORMAT_DOUBLE;
    if (!sndfile || !plain || info.channels < 1) {
        if (sndfile)
            sf_close(sndfile);
        sndfile = nullptr;
        if (!seekable) {
            // FFmpeg starts again from the first byte, which the head still holds unless the
            // header ran past it.
            pipePos = 0;
            keepHead = false;
            return pipeRead <= static_cast<int64_t>(head.size())
                       ? Opened::NotUncompressed
                       : (fail("a header too long to read from a pipe twice"), Opened::Failed);
        }
        reads = bytes = 0;
        return ::lseek(fd, 0, SEEK_SET) == 0 ? Opened::NotUncompressed : (fail(std::strerror(errno)), Opened::Failed);
    }
    keepHead = false;
    if (info.samplerate < kMinRate || info.samplerate > kMaxRate)
        return fail("unsupported sample rate of " + std::to_string(info.samplerate) + " Hz"), Opened::Failed;
    rate = info.samplerate;
    channels = info.channels;
    if (seekable && info.frames > 0 && info.frames < (int64_t{1} << 40))
        expected = info.frames * kSampleRate / rate;
    if (!makeResampler())
        return Opened::Failed;
    readShorts = !resampler && sub == SF_FORMAT_PCM_16;
    if (readShorts)
        shorts.resize(chunkFrames * static_cast<size_t>(channels));
    else
        interleaved.resize(chunkFrames * static_cast<size_t>(channels));
    return Opened::Taken;
}

// One read of chunkFrames frames: the chunk the rate conversion is fed, as on the FFmpeg path.
void Decoder::Impl::decodeUncompressed() {
    const size_t ch = static_cast<size_t>(channels);
    if (readShorts) {
        const sf_count_t got = sf_readf_short(sndfile, shorts.data(), static_cast<sf_count_t>(chunkFrames));
        if (got <= 0) {
            if (sf_error(sndfile) != SF_ERR_NO_ERROR)
                stop("read error (" + trimMessage(sf_strerror(sndfile)) + ")");
            ended = true;
            return;
        }
        const size_t n = static_cast<size_t>(got);
        decodedFrames += n;
        pending.resize(n);
        if (ch == 1)
            std::copy_n(shorts.data(), n, pending.data());
        else if (ch == 2)
            mixDown(shorts.data(), n, std::integral_constant<size_t, 2>{}, pending.data());
        else
            mixDown(shorts.data(), n, ch, pending.data());
        return;
    }
    const sf_count_t got = sf_readf_double(sndfile, interleaved.data(), static_cast<sf_count_t>(chunkFrames));
    if (got <= 0) {
        if (sf_error(sndfile) != SF_ERR_NO_ERROR)
            stop("read error (" + trimMessage(sf_strerror(sndfile)) + ")");
        finishResampling();
        ended = true;
        return;
    }
    const size_t n = static_cast<size_t>(got);
    decodedFrames += n;
    mono.resize(n);
    for (size_t f = 0; f < n; ++f) {
        double sum = 0;
        for (size_t c = 0; c < ch; ++c)
            sum += interleaved[f * ch + c];
        mono[f] = sum / static_cast<double>(ch);
    }
    if (resampler)
        resampleChunk(mono.data(), n);
    else
        queue(mono.data(), n);
    mono.clear();
}

void Decoder::Impl::queue(const double* values, size_t n) {
    const size_t at = pending.size();
    pending.resize(at + n);
    std::transform(values, values + n, pending.begin() + static_cast<ptrdiff_t>(at), toSample16);
}

void Decoder::Impl::resampleChunk(const double* values, size_t n) {
    size_t used = 0;
    while (used < n) {
        size_t took = 0, made = 0;
        if (soxr_error_t e = soxr_process(resampler, values + used, n - used, &took, resampled.data(),
                                          resampled.size(), &made)) {
            resampler = (soxr_delete(resampler), nullptr);
            stop(std::string("cannot resample: ") + e);
            return;
        }
        queue(resampled.data(), made);
        used += took;
        if (!took && !made)
            break;  // nothing moves: give up on the rest rather than spin
    }
}

void Decoder::Impl::finishResampling() {
    if (!resampler)
        return;
    if (!mono.empty())
        resampleChunk(mono.data(), mono.size());
    mono.clear();
    // A null input tells the resampler to drain its filter delay.
    while (resampler) {
        size_t done = 0;
        if (soxr_process(resampler, nullptr, 0, nullptr, resampled.data(), resampled.size(), &done) || !done)
            break;
        queue(resampled.data(), done);
    }
    soxr_delete(resampler);
    resampler = nullptr;
}

void Decoder::Impl::takeFrame() {
    const AVFrame* f = frame;
    const size_t n = static_cast<size_t>(f->nb_samples);
    const size_t ch = static_cast<size_t>(f->ch_layout.nb_channels);
    if (n == 0 || ch == 0)
        return;
    if (f->sample_rate != rate) {
        stop("the sample rate changes from " + std::to_string(rate) + " to " + std::to_string(f->sample_rate) + " Hz");
        return;
    }
    decodedFrames += n;
    const auto format = static_cast<AVSampleFormat>(f->format);
    if (!resampler && (format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P)) {
        // 16-bit at 44100 Hz, the usual case, is mixed in integers: the same samples, without the
        // detour. Stereo with the channel count known to the compiler: its division by a constant
        // is cheap and the loop vectorises, where one by a variable costs more than the rest.
        const size_t at = pending.size();
        pending.resize(at + n);
        const auto* frames = reinterpret_cast<const int16_t*>(f->extended_data[0]);
        if (ch == 1)
            std::copy_n(frames, n, pending.data() + at);
        else if (format == AV_SAMPLE_FMT_S16P)
            mixDownPlanes(f->extended_data, n, ch, pending.data() + at);
        else if (ch == 2)
            mixDown(frames, n, std::integral_constant<size_t, 2>{}, pending.data() + at);
        else
            mixDown(frames, n, ch, pending.data() + at);
        return;
    }
    const bool planar = ff()->av_sample_fmt_is_planar(format);
    switch (ff()->av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: meanOf<uint8_t>(f, planar, ch, mono); break;
    case AV_SAMPLE_FMT_S16: meanOf<int16_t>(f, planar, ch, mono); break;
    case AV_SAMPLE_FMT_S32: meanOf<int32_t>(f, planar, ch, mono); break;
    case AV_SAMPLE_FMT_S64: meanOf<int64_t>(f, planar, ch, mono); break;
    case AV_SAMPLE_FMT_FLT: meanOf<float>(f, planar, ch, mono); break;
    case AV_SAMPLE_FMT_DBL: meanOf<double>(f, planar, ch, mono); break;
    default:
        stop("a sample format the scanner does not know");
        return;
    }
    if (!resampler) {
        queue(mono.data(), mono.size());
        mono.clear();
        return;
    }
    // Whole chunks only, whatever the codec's frame size, as the resampler has always been fed.
    size_t done = 0;
    while (mono.size() - done >= chunkFrames && resampler) {
        resampleChunk(mono.data() + done, chunkFrames);
        done += chunkFrames;
    }
    mono.erase(mono.begin(), mono.begin() + static_cast<ptrdiff_t>(done));
}

// An input that ends quietly may still have lost its end: a stated length not reached, or an
// Ogg stream without its last page. The length in a header of uncompressed samples (WAV, AIFF,
// AU) is no evidence: a program writing one into a pipe cannot know it and puts a placeholder.
void Decoder::Impl::checkEnd() {
    const AVStream* st = format->streams[stream];
    const AVCodecID id = st->codecpar->codec_id;
    const bool pcm = id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
    if (!pcm && st->duration > 0 && st->duration != AV_NOPTS_VALUE &&
        format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        const double stated = static_cast<double>(st->duration) * av_q2d(st->time_base);
        if (seconds() < stated - kLengthSlack) {
            char text[96];
            std::snprintf(text, sizeof text, "the file ends before its stated length of %.1f s", stated);
            stop(text);
            return;
        }
    }
    if (std::strcmp(format->iformat->name, "ogg") != 0)
        return;
    std::vector<unsigned char> end;
    if (seekable) {
        struct stat s {};
        if (fstat(fd, &s) != 0)
            return;
        const off_t from = std::max<off_t>(0, s.st_size - static_cast<off_t>(kMaxOggPage));
        end.resize(static_cast<size_t>(s.st_size - from));
        if (pread(fd, end.data(), end.size(), from) != static_cast<ssize_t>(end.size()))
            return;
    } else {
        end.swap(tail);
    }
    if (!oggEndsWithLastPage(end.data(), end.size()))
        stop("the Ogg stream ends without its last page");
}

void Decoder::Impl::decodeMore() {
    pending.clear();
    pendingPos = 0;
    CatchLog log(logged);
    while (pending.empty() && !ended) {
        int r = ff()->avcodec_receive_frame(codec, frame);
        if (r == 0) {
            takeFrame();
            ff()->av_frame_unref(frame);
            continue;
        }
        if (r == AVERROR_EOF) {
            finishResampling();
            ended = true;
            if (readErrno)
                stop(inputError(0));
            else
                checkEnd();
            break;
        }
        if (r != AVERROR(EAGAIN)) {
            stop(why(r, logged));
            break;
        }
        r = ff()->av_read_frame(format, packet);
        // An MP4 file written in one pass keeps its index after the audio; a pipe has gone past
        // the audio by the time the index says where it was.
        if (r < 0 && r != AVERROR_EOF && !seekable && decodedFrames == 0 &&
            std::strcmp(format->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0) {
            stop("an MP4 file with its index after the audio cannot be read from a pipe; name the file instead");
            break;
        }
        if (r == AVERROR_EOF || (r < 0 && !readErrno && ff()->avio_feof(format->pb))) {
            // No more packets: the decoder gives up what it holds, then its end.
            ff()->avcodec_send_packet(codec, nullptr);
            continue;
        }
        if (r < 0) {
            stop(inputError(r));
            break;
        }
        if (packet->stream_index == stream)
            r = ff()->avcodec_send_packet(codec, packet);
        ff()->av_packet_unref(packet);
        if (r < 0 && r != AVERROR(EAGAIN)) {
            stop(why(r, logged));
            break;
        }
    }
}

size_t Decoder::Impl::readRaw(int16_t* out, size_t count) {
    // Samples are assembled from bytes, so the byte order holds on any host.
    unsigned char buf[65536];
    size_t total = 0;
    while (total < count && !ended) {
        size_t want = std::min(sizeof buf, (count - total) * 2);
        size_t have = 0;
        if (haveOddByte) {
            buf[have++] = oddByte;
            haveOddByte = false;
        }
        const ssize_t got = readRetrying(fd, buf + have, want - have);
        if (got < 0) {
            const int err = errno;
            stop(std::string("read error: ") + std::strerror(err));
            break;
        }
        ++reads;
        bytes += static_cast<uint64_t>(got);
        if (got == 0)
            ended = true;  // a trailing odd byte is not a sample and is dropped
        have += static_cast<size_t>(got);
        for (size_t i = 0; i + 1 < have; i += 2)
            out[total++] = static_cast<int16_t>(static_cast<uint16_t>(buf[i] | buf[i + 1] << 8));
        if (have % 2) {
            haveOddByte = !ended;
            oddByte = buf[have - 1];
        }
        if (got > 0 && total > 0)
            break;  // hand out what a pipe delivered instead of waiting for more
    }
    decodedFrames += total;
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
        d.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (d.fd < 0)
            return d.fail(std::strerror(errno));
        d.ownFd = true;
    }
    struct stat st {};
    if (fstat(d.fd, &st) != 0)
        return d.fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return d.fail(std::strerror(EISDIR));
    d.seekable = S_ISREG(st.st_mode);
    // A larger pipe lets its writer run further ahead: fewer wake-ups for both sides, each of
    // which a busy machine makes the scan wait for. The system's limit for everyone is 1 MiB.
    if (S_ISFIFO(st.st_mode))
        fcntl(d.fd, F_SETPIPE_SZ, 1 << 20);
    if (raw) {
        if (d.seekable)
            d.expected = static_cast<int64_t>(st.st_size) / 2;
        return true;
    }
    switch (d.openUncompressed()) {
    case Impl::Opened::Taken: return true;
    case Impl::Opened::Failed: return false;
    case Impl::Opened::NotUncompressed: break;
    }
    d.keepHead = false;
    return d.openFormat() && d.openCodec();
}

size_t Decoder::read(int16_t* out, size_t count) {
    Impl& d = *m_impl;
    if (d.failed || count == 0)
        return 0;
    if (d.raw)
        return d.fd >= 0 ? d.readRaw(out, count) : 0;
    if (!d.codec && !d.sndfile)
        return 0;
    size_t total = 0;
    while (total < count) {
        if (d.pendingPos == d.pending.size()) {
            if (d.ended)
                break;
            if (d.sndfile) {
                d.pending.clear();
                d.pendingPos = 0;
                d.decodeUncompressed();
            } else {
                d.decodeMore();
            }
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
const std::string& Decoder::warning() const { return m_impl->warning; }
double Decoder::decodedSeconds() const { return m_impl->seconds(); }
int64_t Decoder::expectedSamples() const { return m_impl->expected; }
uint64_t Decoder::inputReads() const { return m_impl->reads; }
uint64_t Decoder::inputBytes() const { return m_impl->bytes; }

}  // namespace scan
