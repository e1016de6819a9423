// Mono mix, rate conversion with libsoxr's plug-in, and rounding to 16 bit for every source alike.
#include "tools/scan/decoder_mixdown.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <type_traits>

#include "tempo/vector_clones.h"
#include "tools/scan/decoder.h"
#include "tools/scan/plugins.h"

namespace scan {

namespace {

// The resampler's set-up may fill tables shared by the process: one is made at a time.
std::mutex g_resamplerMutex;

constexpr Plugin kResampler{"metrovo-scan-resample.so", "metrovo_scan_resampler", "libsoxr",
                            "a rate other than 44100 Hz"};

// The mean of each frame's channels, rounded half away from zero, exactly as the floating-point
// path rounds it.
void mixDown(const int16_t* frames, size_t n, size_t ch, int16_t* out) {
    for (size_t f = 0; f < n; ++f) {
        int32_t sum = 0;
        for (size_t c = 0; c < ch; ++c)
            sum += frames[f * ch + c];
        const int32_t q = (2 * std::abs(sum) + static_cast<int32_t>(ch)) / (2 * static_cast<int32_t>(ch));
        out[f] = static_cast<int16_t>(sum < 0 ? -q : q);
    }
}

// Two channels, the usual stereo: the same rounding, (sum ± 1) / 2 away from zero, as a shift
// that needs no branch and no division, so the loop vectorises, in 8 lanes where the machine has
// them (the clone is chosen once, at load; every sample is the same either way).
METROVO_VECTOR_CLONES
void mixDownStereo(const int16_t* frames, size_t n, int16_t* out) {
    for (size_t f = 0; f < n; ++f) {
        const int32_t sum = frames[2 * f] + frames[2 * f + 1];
        out[f] = static_cast<int16_t>((sum + 1 + (sum >> 31)) >> 1);
    }
}

void mixDownPlanes(const void* const* planes, size_t n, size_t ch, int16_t* out) {
    for (size_t f = 0; f < n; ++f) {
        int32_t sum = 0;
        for (size_t c = 0; c < ch; ++c)
            sum += static_cast<const int16_t*>(planes[c])[f];
        const int32_t q = (2 * std::abs(sum) + static_cast<int32_t>(ch)) / (2 * static_cast<int32_t>(ch));
        out[f] = static_cast<int16_t>(sum < 0 ? -q : q);
    }
}

// One channel value in full-scale units, as the integer formats have always been read: a b-bit
// integer over 2^(b-1), 8-bit unsigned about 128. 24-bit samples come widened to the top of 32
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
void meanOf(const Block& b, std::vector<double>& out) {
    const size_t n = b.frames, ch = b.channels;
    const size_t at = out.size();
    out.resize(at + n);
    double* mono = out.data() + at;
    for (size_t f = 0; f < n; ++f) {
        double sum = 0;
        for (size_t c = 0; c < ch; ++c)
            sum += fullScale(b.planar ? static_cast<const T*>(b.data[c])[f]
                                      : static_cast<const T*>(b.data[0])[f * ch + c]);
        mono[f] = sum / static_cast<double>(ch);
    }
}

void queue(const double* values, size_t n, std::vector<int16_t>& out) {
    const size_t at = out.size();
    out.resize(at + n);
    std::transform(values, values + n, out.begin() + static_cast<ptrdiff_t>(at), toSample16);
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

Mixdown::~Mixdown() {
    if (m_resampler)
        m_soxr->destroy(m_resampler);
}

bool Mixdown::start(int rate, int channels, std::string& why) {
    m_chunkFrames = chunkFrames(channels);
    m_converts = rate != kSampleRate;
    if (!m_converts)
        return true;
    std::string missing;
    if (void* entry = pluginEntry(kResampler, missing))
        m_soxr = reinterpret_cast<decltype(&metrovo_scan_resampler)>(entry)();
    if (!m_soxr) {
        why = missing;
        return false;
    }
    const char* error = nullptr;
    {
        const std::lock_guard<std::mutex> lock(g_resamplerMutex);
        m_resampler = m_soxr->create(rate, kSampleRate, &error);
    }
    if (!m_resampler) {
        why = std::string("cannot resample: ") + error;
        return false;
    }
    // Room for one chunk's worth at this rate's ratio, plus the filter's slack.
    m_resampled.resize(m_chunkFrames * static_cast<size_t>(kSampleRate / rate + 1) + 4096);
    return true;
}

void Mixdown::take(const Block& b, std::vector<int16_t>& out) {
    if (b.frames == 0 || b.channels == 0 || !m_failure.empty())
        return;
    if (!m_converts && b.type == SampleType::S16) {
        // 16-bit at 44100 Hz, the usual case, is mixed in integers: the same samples, without the
        // detour. Stereo has a mix of its own: a division by a variable channel count costs more
        // than the rest of the loop.
        const auto* frames = static_cast<const int16_t*>(b.data[0]);
        if (b.channels == 1) {
            // Appended as they are: a resize would first fill the room with zeros.
            out.insert(out.end(), frames, frames + b.frames);
            return;
        }
        const size_t at = out.size();
        out.resize(at + b.frames);
        if (b.planar)
            mixDownPlanes(b.data, b.frames, b.channels, out.data() + at);
        else if (b.channels == 2)
            mixDownStereo(frames, b.frames, out.data() + at);
        else
            mixDown(frames, b.frames, b.channels, out.data() + at);
        return;
    }
    switch (b.type) {
    case SampleType::U8:
        meanOf<uint8_t>(b, m_mono);
        break;
    case SampleType::S16:
        meanOf<int16_t>(b, m_mono);
        break;
    case SampleType::S32:
        meanOf<int32_t>(b, m_mono);
        break;
    case SampleType::S64:
        meanOf<int64_t>(b, m_mono);
        break;
    case SampleType::F32:
        meanOf<float>(b, m_mono);
        break;
    case SampleType::F64:
        meanOf<double>(b, m_mono);
        break;
    }
    if (!m_converts) {
        queue(m_mono.data(), m_mono.size(), out);
        m_mono.clear();
        return;
    }
    // Whole chunks only, whatever a library's block size, as the resampler has always been fed.
    size_t done = 0;
    while (m_mono.size() - done >= m_chunkFrames && m_resampler) {
        convert(m_mono.data() + done, m_chunkFrames, out);
        done += m_chunkFrames;
    }
    m_mono.erase(m_mono.begin(), m_mono.begin() + static_cast<ptrdiff_t>(done));
}

void Mixdown::convert(const double* values, size_t n, std::vector<int16_t>& out) {
    size_t used = 0;
    while (used < n) {
        size_t took = 0, made = 0;
        if (const char* e = m_soxr->process(m_resampler, values + used, n - used, &took, m_resampled.data(),
                                            m_resampled.size(), &made)) {
            m_resampler = (m_soxr->destroy(m_resampler), nullptr);
            m_failure = std::string("cannot resample: ") + e;
            return;
        }
        queue(m_resampled.data(), made, out);
        used += took;
        if (!took && !made)
            break;  // nothing moves: give up on the rest rather than spin
    }
}

void Mixdown::finish(std::vector<int16_t>& out) {
    if (!m_resampler)
        return;
    if (!m_mono.empty())
        convert(m_mono.data(), m_mono.size(), out);
    m_mono.clear();
    // A null input tells the resampler to drain its filter delay.
    while (m_resampler) {
        size_t done = 0;
        if (m_soxr->process(m_resampler, nullptr, 0, nullptr, m_resampled.data(), m_resampled.size(), &done) || !done)
            break;
        queue(m_resampled.data(), done, out);
    }
    m_soxr->destroy(m_resampler);
    m_resampler = nullptr;
}

}  // namespace scan
