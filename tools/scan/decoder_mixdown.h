// The stage every source's blocks go through: mixed to mono, converted to 44100 Hz, rounded and
// clipped to 16 bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/scan/decoder_source.h"
#include "tools/scan/resampler.h"

namespace scan {

class Mixdown {
public:
    Mixdown() = default;
    ~Mixdown();
    Mixdown(const Mixdown&) = delete;
    Mixdown& operator=(const Mixdown&) = delete;

    // For an input at rate with channels; false, with why, when its rate cannot be converted.
    bool start(int rate, int channels, std::string& why);

    // Appends what block gives to out. A failure of the conversion ends it, failure() saying why.
    void take(const Block& block, std::vector<int16_t>& out);

    // Appends what the conversion still holds to out, at the end of the input.
    void finish(std::vector<int16_t>& out);

    const std::string& failure() const { return m_failure; }

private:
    void convert(const double* values, size_t n, std::vector<int16_t>& out);

    const ResamplerFunctions* m_soxr = nullptr;  // the plug-in, once a rate needs converting
    void* m_resampler = nullptr;
    bool m_converts = false;
    size_t m_chunkFrames = 1;
    std::vector<double> m_mono, m_resampled;
    std::string m_failure;
};

}  // namespace scan
