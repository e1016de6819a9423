// Test signals at 44100 Hz, signed 16-bit mono, built in code.
#pragma once

#include <cstdint>
#include <vector>

namespace testsig {

using Samples = std::vector<int16_t>;

inline constexpr int kRate = 44100;

Samples Silence(int count);
Samples Constant(int count, int16_t value);
// Sine of the given peak amplitude, starting at phase 0.
Samples Sine(int count, double hz, double amplitude);
// Square wave of ±amplitude, starting high.
Samples Square(int count, double hz, int16_t amplitude);
// Uniform white noise in ±amplitude from a fixed seed.
Samples Noise(int count, int16_t amplitude, uint32_t seed = 1);

// A drum pattern: a low thump (a decaying 60 Hz sine) on every beat and a short noise burst on
// every off-beat, at bpm beats per minute for the given number of seconds.
Samples ClickTrack(double bpm, double seconds, uint32_t seed = 7);

// Concatenation of a and b.
Samples Join(const Samples& a, const Samples& b);

}  // namespace testsig
