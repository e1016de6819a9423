// Audio inputs of the scanner, delivered as signed 16-bit mono samples at 44100 Hz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tempo/ranges.h"

namespace scan {

// One input: any file libsndfile reads (mixed to mono, resampled, rounded and clipped to 16 bit),
// or raw s16le mono at 44100 Hz taken as it is.
class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Opens path, "-" being standard input. On failure returns false and reason() says why.
    bool open(const std::string& path, bool raw);

    // Fills out with up to count samples in order; 0 means the end of the input or, when
    // failed() is set, a read error.
    size_t read(int16_t* out, size_t count);

    bool failed() const;
    const std::string& reason() const;

    // How many samples at 44100 Hz the input should yield, or -1 when that is not known.
    int64_t expectedSamples() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The nearest 16-bit sample to x in full-scale units (±1.0 is ±32768), clipped; NaN gives 0.
int16_t toSample16(double x);

}  // namespace scan
