// Onset strength at a finer step than the engine's block: where in a block a note begins.
#pragma once

#include <cstdint>

#include "tempo/engine.h"

// A step is an eighth of a block, 128 samples or 2.9 ms: fine enough to place a beat to a
// millisecond or two, coarse enough that a step still holds a few cycles of a cymbal.
inline constexpr int32_t kStepSamples = 128;
inline constexpr int32_t kStepsPerBlock = kBlockSamples / kStepSamples;

// The onset strength of each step: how far the root of the energy of two views of the signal rose
// since the step before, rises of more than an eighth only, in the samples' units (a view of
// constant amplitude a reads a · sqrt(length / 2)). The bass view sums the squares of the last
// 1024 samples, so that the slowest bass cycle does not pulse by itself; the treble view sums the
// squared difference of neighbouring samples over the last 256, where hats and clicks start
// sharply. Each view takes every other sample, or pair. The root, not the logarithm: a rise
// out of silence counts for what it is, so a kick on the beat outweighs a tick between beats, as
// it does to a listener. Deterministic and integer; no allocation.
class COnsetSteps {
public:
    void Reset() { *this = COnsetSteps(); }

    // The strengths of the kStepsPerBlock steps of one block, oldest first.
    void FeedBlock(const int16_t* samples, int32_t (&strength)[kStepsPerBlock]);
    // The same, and bass[] the bass view's part of each strength: where the kick is.
    void FeedBlock(const int16_t* samples, int32_t (&strength)[kStepsPerBlock], int32_t (&bassPart)[kStepsPerBlock]);

private:
    static constexpr int32_t kBassSteps = 8;
    static constexpr int32_t kTrebleSteps = 2;
    // Below these sums a view counts as silence: about -50 dBFS held over it, so that dither and
    // hiss do not rise and fall into onsets of their own. Sums of squares of 16-bit samples.
    // Half the samples of a view are summed.
    static constexpr uint64_t kBassFloor = uint64_t{512} * 100 * 100;
    static constexpr uint64_t kTrebleFloor = uint64_t{128} * 60 * 60;
    static constexpr int32_t kBassFloorRoot = 2262, kTrebleFloorRoot = 678;  // their roots, as SquareRoot gives them

    uint64_t m_nBass[kBassSteps] = {};      // last steps' sums of squares
    uint64_t m_nTreble[kTrebleSteps] = {};  // last steps' sums of squared differences
    int32_t m_nPos = 0;                     // steps fed, modulo kBassSteps
    // The previous step's views, rooted; before the first step, those of silence, so that a
    // recording that starts on a beat has its onset in its first step.
    int32_t m_nBassRoot = kBassFloorRoot, m_nTrebleRoot = kTrebleFloorRoot;
};

// The largest r with r · r <= v.
uint32_t SquareRoot(uint64_t v);
