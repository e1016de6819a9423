// Raw input: signed 16-bit little-endian mono at 44100 Hz, taken as it comes.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tools/scan/decoder_source.h"

namespace scan {

namespace {

class RawSource final : public Source {
public:
    RawSource(Input& input, int64_t expected) : m_input(input) { m_expected = expected; }

    Block next() override {
        if (m_done)
            return ended();
        // Samples are assembled from bytes, so the byte order holds on any host.
        unsigned char buf[sizeof m_samples];
        size_t have = 0;
        if (m_haveOddByte) {
            buf[have++] = m_oddByte;
            m_haveOddByte = false;
        }
        const ssize_t got = m_input.readFile(buf + have, sizeof buf - have);
        if (got < 0) {
            m_done = true;
            return ended(std::string("read error: ") + std::strerror(m_input.readErrno));
        }
        if (got == 0) {
            m_done = true;  // a trailing odd byte is not a sample and is dropped
            return ended();
        }
        have += static_cast<size_t>(got);
        size_t n = 0;
        for (size_t i = 0; i + 1 < have; i += 2)
            m_samples[n++] = static_cast<int16_t>(static_cast<uint16_t>(buf[i] | buf[i + 1] << 8));
        if (have % 2) {
            m_haveOddByte = true;
            m_oddByte = buf[have - 1];
        }
        m_decodedFrames += n;
        if (n == 0)
            return next();
        m_data = m_samples;
        Block b;
        b.frames = n;
        b.data = &m_data;
        return b;
    }

    // A pipe's samples go on as they arrive, not once a read's count is full.
    bool handsOutEarly() const override { return true; }

private:
    Input& m_input;
    bool m_done = false;
    bool m_haveOddByte = false;
    unsigned char m_oddByte = 0;
    int16_t m_samples[32768];
    const void* m_data = nullptr;
};

}  // namespace

Opening openRaw(Input& input) {
    struct stat st {};
    const int64_t expected = input.seekable && fstat(input.fd, &st) == 0 ? static_cast<int64_t>(st.st_size) / 2 : -1;
    Opening o;
    auto source = std::make_unique<RawSource>(input, expected);
    o.source = std::move(source);
    return o;
}

}  // namespace scan
