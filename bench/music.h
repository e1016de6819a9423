// A music-like track built in code: drums, bass, chords and a melody at a steady tempo.
#pragma once

#include <cstdint>
#include <vector>

#include "tempo/ranges.h"

namespace benchmusic {

// Stereo at 44100 Hz, samples within ±1.0.
struct Track {
    std::vector<float> left, right;
};

// A xorshift generator: the same numbers from the same seed on every machine (never seed it 0).
struct Random {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    double uniform() { return next() / 4294967295.0; }  // 0..1
    double signedUnit() { return uniform() * 2 - 1; }   // -1..1
};

// The same seed gives the same track on every machine.
Track MakeTrack(double seconds, double bpm, uint32_t seed = 1);

// Both channels averaged and rounded to 16 bit, as the scanner feeds the engine.
std::vector<int16_t> MonoSamples(const Track& track);

}  // namespace benchmusic
