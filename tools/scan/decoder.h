// Audio inputs of the scanner, delivered as signed 16-bit mono samples at 44100 Hz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tempo/ranges.h"

namespace scan {

// One input: any file or stream FFmpeg's libraries read (uncompressed WAV and AIFF through
// libsndfile, to the same samples), mixed to mono, resampled, rounded and clipped to 16 bit; or
// raw s16le mono at 44100 Hz taken as it is. A pipe is decoded as it arrives, in memory that
// does not grow with its length.
class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Opens path, "-" being standard input. On failure returns false and reason() says why.
    bool open(const std::string& path, bool raw);

    // Fills out with up to count samples in order; 0 means the end of the input, or of what
    // could be decoded of it when warning() is set.
    size_t read(int16_t* out, size_t count);

    // Set when open() failed; reading never sets it.
    bool failed() const;
    const std::string& reason() const;

    // Set when the input could not be decoded to its end, once read() has returned 0 for it:
    // "decoding stopped at 12.3 s: <why>". What came before was delivered.
    const std::string& warning() const;

    // Seconds of audio decoded so far, at the input's own rate.
    double decodedSeconds() const;

    // How many samples at 44100 Hz the input should yield, or -1 when that is not known.
    int64_t expectedSamples() const;

    // Reads made from the input and the bytes they returned: every byte of a pipe is read once.
    uint64_t inputReads() const;
    uint64_t inputBytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The nearest 16-bit sample to x in full-scale units (±1.0 is ±32768), clipped; NaN gives 0.
int16_t toSample16(double x);

}  // namespace scan
