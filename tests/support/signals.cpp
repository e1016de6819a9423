// Test signal makers; floating point is fine here, the engine never sees anything but the samples.
#include "tests/support/signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace testsig {

namespace {

// Rounds halves away from zero, then limits to the 16-bit range, so 32767.6 rounds to 32768 and
// comes out as 32767.
int16_t Clip(double v) { return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L)); }

// xorshift32: a fixed, portable sequence, so every run builds the same noise.
uint32_t NextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

}  // namespace

Samples Silence(int count) { return Samples(count, 0); }

Samples Constant(int count, int16_t value) { return Samples(count, value); }

Samples Sine(int count, double hz, double amplitude) {
    Samples s(count);
    for (int i = 0; i < count; ++i)
        s[i] = Clip(amplitude * std::sin(2 * std::numbers::pi * hz * i / kRate));
    return s;
}

Samples Square(int count, double hz, int16_t amplitude) {
    Samples s(count);
    for (int i = 0; i < count; ++i) {
        // The phase comes from the index rather than a running sum, so rounding errors do not
        // build up.
        const double cycles = hz * i / kRate;
        s[i] = (cycles - std::floor(cycles) < 0.5) ? amplitude : static_cast<int16_t>(-amplitude);
    }
    return s;
}

Samples Noise(int count, int16_t amplitude, uint32_t seed) {
    Samples s(count);
    // Zero is a fixed point of the xorshift and would give a constant, so seed 0 yields the same
    // noise as seed 1.
    uint32_t state = seed ? seed : 1;
    for (int i = 0; i < count; ++i) {
        // The state runs from 1 to 2^32 - 1, so u lies between just above -1 and exactly 1.
        const double u = NextRandom(state) / 4294967295.0 * 2 - 1;
        s[i] = Clip(u * amplitude);
    }
    return s;
}

Samples ClickTrack(double bpm, double seconds, uint32_t seed) {
    const int count = static_cast<int>(seconds * kRate);
    std::vector<double> mix(count, 0.0);
    const double beat = 60.0 * kRate / bpm;
    uint32_t state = seed ? seed : 1;
    for (int n = 0; n * beat < count; ++n) {
        // Rounding each position from n keeps the beats from drifting. A position that rounds up
        // to count gets a thump of length 0.
        const int start = static_cast<int>(std::lround(n * beat));
        const int thump = std::min(count - start, kRate / 5);
        for (int i = 0; i < thump; ++i)
            mix[start + i] += 20000 * std::exp(-i / (0.05 * kRate)) * std::sin(2 * std::numbers::pi * 60 * i / kRate);
        const int off = static_cast<int>(std::lround((n + 0.5) * beat));
        // The last off-beat can lie past the end; the max then makes its burst empty.
        const int burst = std::max(0, std::min(count - off, kRate / 50));
        for (int i = 0; i < burst; ++i) {
            const double u = NextRandom(state) / 4294967295.0 * 2 - 1;
            mix[off + i] += 8000 * u * std::exp(-i / (0.005 * kRate));
        }
    }
    Samples s(count);
    // Above 150 BPM the 0.2 s thump outlasts half a beat and overlaps the burst, so the sums stay
    // in double until this single clip.
    std::transform(mix.begin(), mix.end(), s.begin(), Clip);
    return s;
}

Samples Join(const Samples& a, const Samples& b) {
    Samples s = a;
    s.insert(s.end(), b.begin(), b.end());
    return s;
}

}  // namespace testsig
