// Every other format through FFmpeg's libraries, loaded when an input first needs them.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "tempo/ranges.h"
#include "tools/scan/decoder_source.h"

namespace scan {

namespace {

// Bytes asked of the input per read.
constexpr int kInputBuffer = 65536;

// The longest Ogg page: a 27-byte header, 255 segment sizes and 255 segments of 255 bytes.
constexpr size_t kMaxOggPage = 27 + 255 + 255 * 255;

// A stream that stops this far short of the length its header states has lost its end; less is
// the encoder's padding and rounding of the stated length.
constexpr double kLengthSlack = 0.1;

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

class FfmpegSource final : public Source {
public:
    explicit FfmpegSource(Input& input) : m_input(input) {}
    ~FfmpegSource() override;
    FfmpegSource(const FfmpegSource&) = delete;
    FfmpegSource& operator=(const FfmpegSource&) = delete;

    // An empty string when the input can be decoded, else why not.
    std::string open();
    Block next() override;

private:
    std::string openFormat();
    std::string openCodec();
    Block takeFrame();
    std::string checkEnd();
    std::string inputError(int error) const;
    double seconds() const { return static_cast<double>(m_decodedFrames) / m_rate; }
    void keepTail(const uint8_t* buf, size_t n);
    static int readInput(void* self, uint8_t* buf, int size);
    static int64_t seekInput(void* self, int64_t offset, int whence);

    Input& m_input;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    bool m_frameHeld = false;
    int m_stream = -1;
    bool m_done = false;
    std::string m_logged;
    // The last bytes of a pipe, for the check of an Ogg stream's end; a file is read again instead.
    bool m_keepTail = false;
    std::vector<unsigned char> m_tail;
    std::vector<const void*> m_planes;
};

FfmpegSource::~FfmpegSource() {
    if (m_frame || m_packet || m_codec || m_format || m_io) {
        ff()->av_frame_free(&m_frame);
        ff()->av_packet_free(&m_packet);
        ff()->avcodec_free_context(&m_codec);
        ff()->avformat_close_input(&m_format);
        if (m_io) {
            ff()->av_freep(&m_io->buffer);
            ff()->avio_context_free(&m_io);
        }
    }
}

void FfmpegSource::keepTail(const uint8_t* buf, size_t n) {
    if (!m_keepTail)
        return;
    // Kept to twice the longest page and cut back to one, so each byte is copied about twice.
    m_tail.insert(m_tail.end(), buf, buf + n);
    if (m_tail.size() > 2 * kMaxOggPage)
        m_tail.erase(m_tail.begin(), m_tail.end() - static_cast<ptrdiff_t>(kMaxOggPage));
}

int FfmpegSource::readInput(void* self, uint8_t* buf, int size) {
    FfmpegSource& s = *static_cast<FfmpegSource*>(self);
    Input& in = s.m_input;
    if (!in.seekable) {
        const size_t got = in.readPipe(buf, static_cast<size_t>(size));
        if (got == 0)
            return in.readErrno ? AVERROR(in.readErrno) : AVERROR_EOF;
        s.keepTail(buf, got);
        return static_cast<int>(got);
    }
    const ssize_t got = in.readFile(buf, static_cast<size_t>(size));
    if (got < 0)
        return AVERROR(in.readErrno);
    if (got == 0)
        return AVERROR_EOF;
    s.keepTail(buf, static_cast<size_t>(got));
    return static_cast<int>(got);
}

int64_t FfmpegSource::seekInput(void* self, int64_t offset, int whence) {
    const int fd = static_cast<FfmpegSource*>(self)->m_input.fd;
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

std::string FfmpegSource::inputError(int error) const {
    if (m_input.readErrno)
        return std::string("read error: ") + std::strerror(m_input.readErrno);
    return why(error, m_logged);
}

std::string FfmpegSource::open() {
    std::string error = openFormat();
    return error.empty() ? openCodec() : error;
}

std::string FfmpegSource::openFormat() {
    std::string error;
    if (!loadFfmpeg(error))
        return error;
    unsigned char* buffer = static_cast<unsigned char*>(ff()->av_malloc(kInputBuffer));
    if (!buffer)
        return "out of memory";
    // A pipe gets no seek function: the demuxers then read it as a stream, front to back.
    m_io = ff()->avio_alloc_context(buffer, kInputBuffer, 0, this, &readInput, nullptr,
                                    m_input.seekable ? &seekInput : nullptr);
    if (!m_io) {
        ff()->av_free(buffer);
        return "out of memory";
    }
    m_keepTail = !m_input.seekable;

    CatchLog log(m_logged);
    const AVInputFormat* probed = nullptr;
    if (const int r = ff()->av_probe_input_buffer2(m_io, &probed, "", nullptr, 0, 0); r < 0 || !probed) {
        if (m_input.readErrno)
            return inputError(r);
        return m_input.bytes == 0 ? "not an audio file (empty)" : "not an audio file";
    }
    m_format = ff()->avformat_alloc_context();
    if (!m_format)
        return "out of memory";
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    const std::string container = probed->long_name ? probed->long_name : probed->name;
    // The WAV demuxer sniffs 16-bit samples for other codecs hidden in them, running every codec
    // probe again over the packets gathered so far, up to 32 times: longer than scanning a 4-minute
    // WAV. A probe size of one packet ends that after the first; the header has said what it holds.
    AVDictionary* options = nullptr;
    if (std::strcmp(probed->name, "wav") == 0) {
        ff()->av_dict_set(&options, "max_size", "65536", 0);
        ff()->av_dict_set(&options, "probesize", "65536", 0);
    }
    const int opened = ff()->avformat_open_input(&m_format, "", probed, &options);
    ff()->av_dict_free(&options);
    if (opened < 0)
        return "damaged " + container + " file (" + inputError(opened) + ")";
    // Failure here leaves what the headers said, which the checks below judge.
    ff()->avformat_find_stream_info(m_format, nullptr);

    m_stream = ff()->av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (m_stream < 0) {
        // An audio stream the search passed over has a header without channels or rate.
        for (unsigned i = 0; i < m_format->nb_streams; ++i)
            if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                return "damaged " + container + " file (its audio has no channels or no rate)";
        return "not an audio file (" + container + " without audio)";
    }
    for (unsigned i = 0; i < m_format->nb_streams; ++i)
        if (static_cast<int>(i) != m_stream)
            m_format->streams[i]->discard = AVDISCARD_ALL;
    return {};
}

std::string FfmpegSource::openCodec() {
    const AVStream* st = m_format->streams[m_stream];
    const AVCodecParameters* par = st->codecpar;
    const std::string container = m_format->iformat->long_name ? m_format->iformat->long_name : m_format->iformat->name;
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
            return "audio in a codec FFmpeg does not know (" + container + ", codec tag " + tag + ")";
        }
        const AVCodecDescriptor* desc = ff()->avcodec_descriptor_get(par->codec_id);
        return std::string("no decoder for its ") + (desc && desc->long_name ? desc->long_name : "audio") +
               " in this build (" + container + ")";
    }
    m_codec = ff()->avcodec_alloc_context3(decoder);
    m_packet = ff()->av_packet_alloc();
    m_frame = ff()->av_frame_alloc();
    if (!m_codec || !m_packet || !m_frame)
        return "out of memory";
    if (ff()->avcodec_parameters_to_context(m_codec, par) < 0)
        return "out of memory";
    // Files are decoded side by side already (--jobs); one thread each keeps the work where it is counted.
    m_codec->thread_count = 1;
    CatchLog log(m_logged);
    if (const int r = ff()->avcodec_open2(m_codec, decoder, nullptr); r < 0)
        return std::string("cannot decode its ") + decoder->name + " audio (" + why(r, m_logged) + ")";

    m_rate = m_codec->sample_rate;
    m_channels = m_codec->ch_layout.nb_channels;
    if (m_channels < 1)
        return "damaged header (no channels)";
    if (m_rate < kMinRate || m_rate > kMaxRate)
        return "unsupported sample rate of " + std::to_string(m_rate) + " Hz";

    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
        m_expected = ff()->av_rescale_q(st->duration, st->time_base, AVRational{1, kSampleRate});
    else if (m_format->duration > 0 && m_format->duration != AV_NOPTS_VALUE)
        m_expected = ff()->av_rescale(m_format->duration, kSampleRate, AV_TIME_BASE);
    if (m_expected > (int64_t{1} << 40))
        m_expected = -1;
    return {};
}

// The frame just received as a block; an empty one for a frame without samples, which the caller
// passes over.
Block FfmpegSource::takeFrame() {
    const AVFrame* f = m_frame;
    const size_t n = static_cast<size_t>(f->nb_samples);
    const size_t ch = static_cast<size_t>(f->ch_layout.nb_channels);
    if (n == 0 || ch == 0)
        return {};
    if (f->sample_rate != m_rate) {
        m_done = true;
        return ended("the sample rate changes from " + std::to_string(m_rate) + " to " +
                     std::to_string(f->sample_rate) + " Hz");
    }
    m_decodedFrames += n;
    const auto format = static_cast<AVSampleFormat>(f->format);
    Block b;
    switch (ff()->av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        b.type = SampleType::U8;
        break;
    case AV_SAMPLE_FMT_S16:
        b.type = SampleType::S16;
        break;
    case AV_SAMPLE_FMT_S32:
        b.type = SampleType::S32;
        break;
    case AV_SAMPLE_FMT_S64:
        b.type = SampleType::S64;
        break;
    case AV_SAMPLE_FMT_FLT:
        b.type = SampleType::F32;
        break;
    case AV_SAMPLE_FMT_DBL:
        b.type = SampleType::F64;
        break;
    default:
        m_done = true;
        return ended("a sample format the scanner does not know");
    }
    b.planar = ff()->av_sample_fmt_is_planar(format);
    m_planes.assign(f->extended_data, f->extended_data + (b.planar ? ch : 1));
    b.frames = n;
    b.channels = ch;
    b.data = m_planes.data();
    return b;
}

// An input that ends quietly may still have lost its end: a stated length not reached, or an
// Ogg stream without its last page. The length in a header of uncompressed samples (WAV, AIFF,
// AU) is no evidence: a program writing one into a pipe cannot know it and puts a placeholder.
std::string FfmpegSource::checkEnd() {
    const AVStream* st = m_format->streams[m_stream];
    const AVCodecID id = st->codecpar->codec_id;
    const bool pcm = id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
    if (!pcm && st->duration > 0 && st->duration != AV_NOPTS_VALUE &&
        m_format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        const double stated = static_cast<double>(st->duration) * av_q2d(st->time_base);
        if (seconds() < stated - kLengthSlack) {
            char text[96];
            std::snprintf(text, sizeof text, "the file ends before its stated length of %.1f s", stated);
            return text;
        }
    }
    if (std::strcmp(m_format->iformat->name, "ogg") != 0)
        return {};
    std::vector<unsigned char> end;
    if (m_input.seekable) {
        struct stat s {};
        if (fstat(m_input.fd, &s) != 0)
            return {};
        const off_t from = std::max<off_t>(0, s.st_size - static_cast<off_t>(kMaxOggPage));
        end.resize(static_cast<size_t>(s.st_size - from));
        if (pread(m_input.fd, end.data(), end.size(), from) != static_cast<ssize_t>(end.size()))
            return {};
    } else {
        end.swap(m_tail);
    }
    if (!oggEndsWithLastPage(end.data(), end.size()))
        return "the Ogg stream ends without its last page";
    return {};
}

Block FfmpegSource::next() {
    if (m_frameHeld) {
        ff()->av_frame_unref(m_frame);
        m_frameHeld = false;
    }
    CatchLog log(m_logged);
    while (!m_done) {
        int r = ff()->avcodec_receive_frame(m_codec, m_frame);
        if (r == 0) {
            m_frameHeld = true;
            const Block b = takeFrame();
            if (b.frames > 0 || m_done)
                return b;
            ff()->av_frame_unref(m_frame);
            m_frameHeld = false;
            continue;
        }
        if (r == AVERROR_EOF) {
            m_done = true;
            return ended(m_input.readErrno ? inputError(0) : checkEnd());
        }
        if (r != AVERROR(EAGAIN)) {
            m_done = true;
            return ended(why(r, m_logged));
        }
        r = ff()->av_read_frame(m_format, m_packet);
        // An MP4 file written in one pass keeps its index after the audio; a pipe has gone past
        // the audio by the time the index says where it was.
        if (r < 0 && r != AVERROR_EOF && !m_input.seekable && m_decodedFrames == 0 &&
            std::strcmp(m_format->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0) {
            m_done = true;
            return ended(
                "an MP4 file with its index after the audio cannot be read from a pipe; name the file instead");
        }
        if (r == AVERROR_EOF || (r < 0 && !m_input.readErrno && ff()->avio_feof(m_format->pb))) {
            // No more packets: the decoder gives up what it holds, then its end.
            ff()->avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        if (r < 0) {
            m_done = true;
            return ended(inputError(r));
        }
        if (m_packet->stream_index == m_stream)
            r = ff()->avcodec_send_packet(m_codec, m_packet);
        ff()->av_packet_unref(m_packet);
        if (r < 0 && r != AVERROR(EAGAIN)) {
            m_done = true;
            return ended(why(r, m_logged));
        }
    }
    return ended();
}

}  // namespace

Opening openFfmpeg(Input& input) {
    input.keepHead = false;
    auto source = std::make_unique<FfmpegSource>(input);
    Opening o;
    o.error = source->open();
    if (o.error.empty())
        o.source = std::move(source);
    return o;
}

}  // namespace scan
