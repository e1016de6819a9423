// The libsndfile plug-in: uncompressed WAV and AIFF that the program's own WAV reader leaves.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "tempo/ranges.h"
#include "tools/scan/decoder_source.h"

namespace scan {

namespace {

sf_count_t fileLength(void* self) {
    struct stat st {};
    return fstat(static_cast<Input*>(self)->fd, &st) == 0 ? static_cast<sf_count_t>(st.st_size) : -1;
}

sf_count_t fileSeek(sf_count_t offset, int whence, void* self) {
    return ::lseek(static_cast<Input*>(self)->fd, static_cast<off_t>(offset), whence);
}

sf_count_t fileRead(void* ptr, sf_count_t count, void* self) {
    const ssize_t got = static_cast<Input*>(self)->readFile(ptr, static_cast<size_t>(count));
    return got < 0 ? 0 : got;
}

sf_count_t fileTell(void* self) { return ::lseek(static_cast<Input*>(self)->fd, 0, SEEK_CUR); }

sf_count_t noWrite(const void*, sf_count_t, void*) { return 0; }

// A pipe's length is not known: as long as anything, so that the header decides.
sf_count_t pipeLength(void*) { return INT64_MAX / 4; }

sf_count_t pipeSeek(sf_count_t offset, int whence, void* self) {
    Input& in = *static_cast<Input*>(self);
    const int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? in.pipePos + offset : -1;
    // Behind what was read, only the kept head can be gone back to; far ahead is a jump over the
    // data to look for chunks after it, which a pipe cannot come back from.
    if (to < 0 || (to >= static_cast<int64_t>(in.head.size()) && to < in.pipeRead) ||
        to > in.pipeRead + static_cast<int64_t>(kHeadBytes))
        return -1;
    in.pipePos = to;
    return to;
}

sf_count_t pipeRead(void* ptr, sf_count_t count, void* self) {
    return static_cast<sf_count_t>(
        static_cast<Input*>(self)->readPipe(static_cast<unsigned char*>(ptr), static_cast<size_t>(count)));
}

sf_count_t pipeTell(void* self) { return static_cast<Input*>(self)->pipePos; }

class SndfileSource final : public Source {
public:
    SndfileSource(SNDFILE* file, const SF_INFO& info, bool seekable) : m_file(file) {
        m_rate = info.samplerate;
        m_channels = info.channels;
        if (seekable && info.frames > 0 && info.frames < (int64_t{1} << 40))
            m_expected = info.frames * kSampleRate / m_rate;
        m_chunkFrames = chunkFrames(m_channels);
        // 16-bit at the engine's rate is read as integers, which the mix keeps exact.
        m_shorts = m_rate == kSampleRate && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
        if (m_shorts)
            m_s16.resize(m_chunkFrames * static_cast<size_t>(m_channels));
        else
            m_f64.resize(m_chunkFrames * static_cast<size_t>(m_channels));
    }
    ~SndfileSource() override { sf_close(m_file); }
    SndfileSource(const SndfileSource&) = delete;
    SndfileSource& operator=(const SndfileSource&) = delete;

    Block next() override {
        const auto want = static_cast<sf_count_t>(m_chunkFrames);
        const sf_count_t got = m_shorts ? sf_readf_short(m_file, m_s16.data(), want)
                                        : sf_readf_double(m_file, m_f64.data(), want);
        if (got <= 0) {
            if (sf_error(m_file) != SF_ERR_NO_ERROR)
                return ended("read error (" + trimMessage(sf_strerror(m_file)) + ")");
            return ended();
        }
        m_decodedFrames += static_cast<uint64_t>(got);
        m_data = m_shorts ? static_cast<const void*>(m_s16.data()) : m_f64.data();
        Block b;
        b.type = m_shorts ? SampleType::S16 : SampleType::F64;
        b.frames = static_cast<size_t>(got);
        b.channels = static_cast<size_t>(m_channels);
        b.data = &m_data;
        return b;
    }

private:
    SNDFILE* m_file;
    size_t m_chunkFrames;
    bool m_shorts;
    std::vector<int16_t> m_s16;
    std::vector<double> m_f64;
    const void* m_data = nullptr;
};

}  // namespace

}  // namespace scan

// The plug-in's one entry, for an input whose first bytes are a WAV or AIFF header: a source, an
// error, or neither with the input rewound for FFmpeg, which takes whatever is not plain samples.
extern "C" __attribute__((visibility("default"))) void metrovo_scan_open_sndfile(scan::Input& input, scan::Opening& o) {
    using namespace scan;
    static SF_VIRTUAL_IO fileIo = {&fileLength, &fileSeek, &fileRead, &noWrite, &fileTell};
    static SF_VIRTUAL_IO pipeIo = {&pipeLength, &pipeSeek, &pipeRead, &noWrite, &pipeTell};
    SF_INFO info{};
    SNDFILE* file = nullptr;
    {
        // libsndfile keeps the last error of an open in one place for the whole process.
        static std::mutex openMutex;
        const std::lock_guard<std::mutex> lock(openMutex);
        file = sf_open_virtual(input.seekable ? &fileIo : &pipeIo, SFM_READ, &info, &input);
    }
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool plain = sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16 ||
                       sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_FLOAT ||
                       sub == SF_FORMAT_DOUBLE;
    if (!file || !plain || info.channels < 1) {
        if (file)
            sf_close(file);
        input.rewind(o.error);
        return;
    }
    input.keepHead = false;
    if (info.samplerate < kMinRate || info.samplerate > kMaxRate) {
        sf_close(file);
        o.error = "unsupported sample rate of " + std::to_string(info.samplerate) + " Hz";
        return;
    }
    o.source = std::make_unique<SndfileSource>(file, info, input.seekable);
}
