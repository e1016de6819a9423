// The scanner's decoder: one source per library (raw, libsndfile, FFmpeg), chosen by the input,
// and the mixdown stage they all go through.
#include "tools/scan/decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/scan/decoder_input.h"
#include "tools/scan/decoder_mixdown.h"
#include "tools/scan/decoder_source.h"

namespace scan {

struct Decoder::Impl {
    Input input;
    std::unique_ptr<Source> source;
    Mixdown mixdown;
    bool ended = false;
    bool failed = false;
    std::string reason, warning;

    // Samples mixed down but not yet handed out.
    std::vector<int16_t> pending;
    size_t pendingPos = 0;

    bool fail(std::string text) {
        failed = true;
        ended = true;
        reason = std::move(text);
        return false;
    }

    double seconds() const { return source ? static_cast<double>(source->decodedFrames()) / source->rate() : 0.0; }

    // Ends decoding part-way: what was decoded is still delivered, and the warning says where it stopped.
    void stop(const std::string& text) {
        if (warning.empty()) {
            char at[32];
            std::snprintf(at, sizeof at, "%.1f", seconds());
            warning = std::string("decoding stopped at ") + at + " s: " + text;
        }
        mixdown.finish(pending);
        ended = true;
    }

    // Takes the source's next block into pending, or its end.
    void decodeMore() {
        const Block b = source->next();
        if (b.frames == 0) {
            if (!source->damage().empty())
                stop(source->damage());
            mixdown.finish(pending);
            ended = true;
            return;
        }
        mixdown.take(b, pending);
        if (!mixdown.failure().empty())
            stop(mixdown.failure());
    }

    bool take(Opening opening) {
        if (!opening.error.empty())
            return fail(std::move(opening.error));
        source = std::move(opening.source);
        std::string why;
        return mixdown.start(source->rate(), source->channels(), why) || fail(why);
    }
};

Decoder::Decoder() : m_impl(std::make_unique<Impl>()) {}
Decoder::~Decoder() = default;

bool Decoder::open(const std::string& path, bool raw) {
    m_impl = std::make_unique<Impl>();
    Impl& d = *m_impl;
    Input& in = d.input;
    if (path == "-") {
        in.fd = STDIN_FILENO;
    } else {
        in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in.fd < 0)
            return d.fail(std::strerror(errno));
        in.ownFd = true;
    }
    struct stat st {};
    if (fstat(in.fd, &st) != 0)
        return d.fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return d.fail(std::strerror(EISDIR));
    in.seekable = S_ISREG(st.st_mode);
    // A larger pipe lets its writer run further ahead: fewer wake-ups for both sides, each of
    // which a busy machine makes the scan wait for. The system's limit for everyone is 1 MiB.
    if (S_ISFIFO(st.st_mode))
        fcntl(in.fd, F_SETPIPE_SZ, 1 << 20);
    if (raw)
        return d.take(openRaw(in));
    Opening sndfile = openSndfile(in);
    if (sndfile.source || !sndfile.error.empty())
        return d.take(std::move(sndfile));
    return d.take(openFfmpeg(in));
}

size_t Decoder::read(int16_t* out, size_t count) {
    Impl& d = *m_impl;
    if (d.failed || count == 0 || !d.source)
        return 0;
    size_t total = 0;
    while (total < count) {
        if (d.pendingPos == d.pending.size()) {
            if (d.ended || (total > 0 && d.source->handsOutEarly()))
                break;
            d.pending.clear();
            d.pendingPos = 0;
            d.decodeMore();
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
int64_t Decoder::expectedSamples() const { return m_impl->source ? m_impl->source->expectedSamples() : -1; }
uint64_t Decoder::inputReads() const { return m_impl->input.reads; }
uint64_t Decoder::inputBytes() const { return m_impl->input.bytes; }

}  // namespace scan
