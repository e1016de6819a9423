// The per-step onset strength.
#include "beat/onset_steps.h"

#include <algorithm>
#include <cmath>

#include "tempo/vector_clones.h"

namespace {

// A rise counts from an eighth above the step before: a steady tone or noise moves its views by
// a few percent from step to step as the window slides over its cycles, which is no onset.
int32_t Rise(int32_t root, int32_t before) { return std::max(root - before - before / 8, 0); }

}  // namespace

uint32_t SquareRoot(uint64_t v) {
    // The double's root is within one of the answer for every v below 2^52 (the views stay below
    // 2^41); the steps make it exact, so the result is the same on every machine.
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v)
        --r;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return static_cast<uint32_t>(r);
}

void COnsetSteps::FeedBlock(const int16_t* samples, int32_t (&strength)[kStepsPerBlock]) {
    int32_t bass[kStepsPerBlock];
    FeedBlock(samples, strength, bass);
}

// Vectorised (CMakeLists.txt), a step's 64 pairs cost a fraction of what they do one by one, most
// where the machine has 8-lane multiplies: the clone is chosen once, at load, and the sums are the
// same integers either way.
METROVO_VECTOR_CLONES
void COnsetSteps::FeedBlock(const int16_t* samples, int32_t (&strength)[kStepsPerBlock],
                            int32_t (&bassPart)[kStepsPerBlock]) {
    for (int32_t s = 0; s < kStepsPerBlock; ++s) {
        // Every other sample, and the difference across each pair: half the work for the same
        // views (each halved) and the same timing, which is the step's. A step's sums reach at
        // most 64 · 2^30 and 64 · 2^32: 64 bits hold them and their views.
        uint64_t bass = 0, treble = 0;
        const int16_t* x = samples + s * kStepSamples;
        for (int32_t i = 0; i < kStepSamples; i += 2) {
            const int32_t v = x[i + 1];
            const int32_t d = v - x[i];
            bass += static_cast<uint32_t>(v * v);
            treble += static_cast<uint32_t>(d * d);
        }
        m_nBass[m_nPos % kBassSteps] = bass;
        m_nTreble[m_nPos % kTrebleSteps] = treble;
        m_nPos = (m_nPos + 1) % kBassSteps;

        uint64_t bassView = kBassFloor, trebleView = kTrebleFloor;
        for (uint64_t e : m_nBass)
            bassView += e;
        for (uint64_t e : m_nTreble)
            trebleView += e;
        // Roots below 2^21: the sum of two rises fits 32 bits.
        const int32_t bassRoot = static_cast<int32_t>(SquareRoot(bassView));
        const int32_t trebleRoot = static_cast<int32_t>(SquareRoot(trebleView));
        bassPart[s] = Rise(bassRoot, m_nBassRoot);
        strength[s] = bassPart[s] + Rise(trebleRoot, m_nTrebleRoot);
        m_nBassRoot = bassRoot;
        m_nTrebleRoot = trebleRoot;
    }
}
