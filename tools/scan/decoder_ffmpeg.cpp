// Every other format through FFmpeg's libraries: a plug-in of the scanner, opened when an input
// first needs it.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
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

// FFmpeg reports what went wrong in its log rather than in its error codes ("invalid residual"
// against "Invalid data found"). Each input's library calls run on one thread, so the first
// error logged during a call is caught for the input that thread is working on.
thread_local std::string* t_logged = nullptr;

void catchLog(void*, int level, const char* format, va_list args) {
    if (!t_logged || level > AV_LOG_ERROR || !t_logged->empty())
        return;
    char line[512];
    int printPrefix = 0;
    av_log_format_line2(nullptr, level, format, args, line, sizeof line, &printPrefix);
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
    av_strerror(error, text, sizeof text);
    return trimMessage(text);
}

// What the log said about a failed call, or else what its error code says.
std::string why(int error, const std::string& logged) { return logged.empty() ? errorText(error) : logged; }

void routeLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(catchLog);
    });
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
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
    avformat_close_input(&m_format);
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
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
    routeLog();
    unsigned char* buffer = static_cast<unsigned char*>(av_malloc(kInputBuffer));
    if (!buffer)
        return "out of memory";
    // A pipe gets no seek function: the demuxers then read it as a stream, front to back.
    m_io = avio_alloc_context(buffer, kInputBuffer, 0, this, &readInput, nullptr,
                              m_input.seekable ? &seekInput : nullptr);
    if (!m_io) {
        av_free(buffer);
        return "out of memory";
    }
    m_keepTail = !m_input.seekable;

    CatchLog log(m_logged);
    const AVInputFormat* probed = nullptr;
    if (const int r = av_probe_input_buffer2(m_io, &probed, "", nullptr, 0, 0); r < 0 || !probed) {
        if (m_input.readErrno)
            return inputError(r);
        return m_input.bytes == 0 ? "not an audio file (empty)" : "not an audio file";
    }
    m_format = avformat_alloc_context();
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
        av_dict_set(&options, "max_size", "65536", 0);
        av_dict_set(&options, "probesize", "65536", 0);
    }
    const int opened = avformat_open_input(&m_format, "", probed, &options);
    av_dict_free(&options);
    if (opened < 0)
        return "damaged " + container + " file (" + inputError(opened) + ")";
    // Failure here leaves what the headers said, which the checks below judge.
    avformat_find_stream_info(m_format, nullptr);

    m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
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
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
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
        const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
        return std::string("no decoder for its ") + (desc && desc->long_name ? desc->long_name : "audio") +
               " in this build (" + container + ")";
    }
    m_codec = avcodec_alloc_context3(decoder);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_codec || !m_packet || !m_frame)
        return "out of memory";
    if (avcodec_parameters_to_context(m_codec, par) < 0)
        return "out of memory";
    // Files are decoded side by side already (--jobs); one thread each keeps the work where it is counted.
    m_codec->thread_count = 1;
    CatchLog log(m_logged);
    if (const int r = avcodec_open2(m_codec, decoder, nullptr); r < 0)
        return std::string("cannot decode its ") + decoder->name + " audio (" + why(r, m_logged) + ")";

    m_rate = m_codec->sample_rate;
    m_channels = m_codec->ch_layout.nb_channels;
    if (m_channels < 1)
        return "damaged header (no channels)";
    if (m_rate < kMinRate || m_rate > kMaxRate)
        return "unsupported sample rate of " + std::to_string(m_rate) + " Hz";

    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
        m_expected = av_rescale_q(st->duration, st->time_base, AVRational{1, kSampleRate});
    else if (m_format->duration > 0 && m_format->duration != AV_NOPTS_VALUE)
        m_expected = av_rescale(m_format->duration, kSampleRate, AV_TIME_BASE);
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
    switch (av_get_packed_sample_fmt(format)) {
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
    b.planar = av_sample_fmt_is_planar(format);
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
        av_frame_unref(m_frame);
        m_frameHeld = false;
    }
    CatchLog log(m_logged);
    while (!m_done) {
        int r = avcodec_receive_frame(m_codec, m_frame);
        if (r == 0) {
            m_frameHeld = true;
            const Block b = takeFrame();
            if (b.frames > 0 || m_done)
                return b;
            av_frame_unref(m_frame);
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
        r = av_read_frame(m_format, m_packet);
        // An MP4 file written in one pass keeps its index after the audio; a pipe has gone past
        // the audio by the time the index says where it was.
        if (r < 0 && r != AVERROR_EOF && !m_input.seekable && m_decodedFrames == 0 &&
            std::strcmp(m_format->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0) {
            m_done = true;
            return ended(
                "an MP4 file with its index after the audio cannot be read from a pipe; name the file instead");
        }
        if (r == AVERROR_EOF || (r < 0 && !m_input.readErrno && avio_feof(m_format->pb))) {
            // No more packets: the decoder gives up what it holds, then its end.
            avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        if (r < 0) {
            m_done = true;
            return ended(inputError(r));
        }
        if (m_packet->stream_index == m_stream)
            r = avcodec_send_packet(m_codec, m_packet);
        av_packet_unref(m_packet);
        if (r < 0 && r != AVERROR(EAGAIN)) {
            m_done = true;
            return ended(why(r, m_logged));
        }
    }
    return ended();
}

}  // namespace
}  // namespace scan

// The plug-in's one entry, which the scanner looks up when an input first needs FFmpeg.
extern "C" __attribute__((visibility("default"))) void metrovo_scan_open_ffmpeg(scan::Input& input,
                                                                                scan::Opening& opening) {
    input.keepHead = false;
    auto source = std::make_unique<scan::FfmpegSource>(input);
    opening.error = source->open();
    if (opening.error.empty())
        opening.source = std::move(source);
}
