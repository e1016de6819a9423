// WAV and AIFF: the common file, 16-bit PCM WAV at the engine's rate, read here; every other
// layout through the libsndfile plug-in, so that a scan of such files loads no codec library.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tempo/ranges.h"
#include "tools/scan/decoder_source.h"

namespace scan {

namespace {

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Where the samples of a plain file lie; frames 0 when the file is not one this reader takes.
struct PlainWav {
    int channels = 0;
    int64_t dataOffset = 0;
    int64_t frames = 0;
};

// Takes only what libsndfile reads to the same samples and length without a second thought: a
// RIFF file of 16-bit PCM at 44100 Hz, one plain format chunk, even-sized chunks before the
// samples and the samples whole in the file. Anything else, odd or damaged, is the library's.
PlainWav findPlainWav(int fd) {
    PlainWav w;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return w;
    const int64_t size = st.st_size;
    unsigned char riff[12];
    if (pread(fd, riff, sizeof riff, 0) != static_cast<ssize_t>(sizeof riff) || std::memcmp(riff, "RIFF", 4) ||
        std::memcmp(riff + 8, "WAVE", 4))
        return w;
    bool format = false;
    int blockAlign = 0;
    for (int64_t at = 12; at + 8 <= size;) {
        unsigned char chunk[8 + 16];
        if (pread(fd, chunk, 8, at) != 8)
            return w;
        const int64_t length = le32(chunk + 4);
        const int64_t body = at + 8;
        if (!std::memcmp(chunk, "fmt ", 4)) {
            if (format || length != 16 || pread(fd, chunk + 8, 16, body) != 16)
                return w;
            const int tag = le16(chunk + 8), channels = le16(chunk + 10), bits = le16(chunk + 22);
            blockAlign = le16(chunk + 20);
            if (tag != 1 || channels < 1 || le32(chunk + 12) != kSampleRate || bits != 16 ||
                blockAlign != 2 * channels || le32(chunk + 16) != static_cast<uint32_t>(kSampleRate * blockAlign))
                return w;
            w.channels = channels;
            format = true;
        } else if (!std::memcmp(chunk, "data", 4)) {
            if (!format || length == 0 || length % blockAlign != 0 || body + length > size)
                return w;
            w.dataOffset = body;
            w.frames = length / blockAlign;
            return w;
        } else if (length % 2 != 0) {
            return w;
        }
        at = body + length;
    }
    return w;
}

class WavSource final : public Source {
public:
    WavSource(Input& input, const PlainWav& w) : m_input(input), m_left(w.frames) {
        m_channels = w.channels;
        if (w.frames < (int64_t{1} << 40))
            m_expected = w.frames;
        m_chunkFrames = chunkFrames(m_channels);
        m_s16.resize(m_chunkFrames * static_cast<size_t>(m_channels));
    }

    Block next() override {
        const size_t frames = static_cast<size_t>(std::min<int64_t>(m_left, static_cast<int64_t>(m_chunkFrames)));
        const size_t want = frames * static_cast<size_t>(m_channels) * 2;
        // The samples are read in place: the file's byte order is the host's on nearly every machine.
        auto* bytes = reinterpret_cast<unsigned char*>(m_s16.data());
        size_t got = 0;
        while (got < want) {
            const ssize_t n = m_input.readFile(bytes + got, want - got);
            if (n < 0)
                return ended(std::string("read error (") + std::strerror(m_input.readErrno) + ")");
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        const size_t whole = got / (static_cast<size_t>(m_channels) * 2);
        if (whole == 0)
            return ended();
        m_left -= static_cast<int64_t>(whole);
        const size_t values = whole * static_cast<size_t>(m_channels);
        if constexpr (std::endian::native != std::endian::little) {
            for (size_t i = 0; i < values; ++i)
                m_s16[i] = static_cast<int16_t>(le16(bytes + 2 * i));
        }
        m_decodedFrames += whole;
        m_data = m_s16.data();
        Block b;
        b.type = SampleType::S16;
        b.frames = whole;
        b.channels = static_cast<size_t>(m_channels);
        b.data = &m_data;
        return b;
    }

private:
    Input& m_input;
    int64_t m_left;  // frames
    size_t m_chunkFrames;
    std::vector<int16_t> m_s16;
    const void* m_data = nullptr;
};

}  // namespace

Opening openSndfile(Input& input) {
    Opening o;
    unsigned char magic[12];
    if (!input.peek(magic, sizeof magic)) {
        if (input.readErrno)
            o.error = std::string("read error: ") + std::strerror(input.readErrno);
        return o;
    }
    const bool wav = (!std::memcmp(magic, "RIFF", 4) || !std::memcmp(magic, "RIFX", 4) ||
                      !std::memcmp(magic, "RF64", 4)) &&
                     !std::memcmp(magic + 8, "WAVE", 4);
    const bool aiff = !std::memcmp(magic, "FORM", 4) &&
                      (!std::memcmp(magic + 8, "AIFF", 4) || !std::memcmp(magic + 8, "AIFC", 4));
    if (!wav && !aiff)
        return o;
    if (input.seekable) {
        const PlainWav w = findPlainWav(input.fd);
        if (w.frames > 0 && ::lseek(input.fd, w.dataOffset, SEEK_SET) == w.dataOffset) {
            input.keepHead = false;
            o.source = std::make_unique<WavSource>(input, w);
            return o;
        }
    }
    return openSndfilePlugin(input);
}

}  // namespace scan
