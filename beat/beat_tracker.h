// The beat tracker: the phase of the beat at the engine's period, the next beat, lock and loss.
#pragma once

#include <cstdint>

#include "beat/onset_steps.h"
#include "tempo/engine.h"

// Beat times and periods are in samples × 256, counted from the first sample of the first block
// the tracker was given since its last Reset: a block is 23.2 ms, and a beat must be placed to
// well under a millisecond.
inline constexpr int32_t kBeatTimeScale = 256;

// Reads what the engine produced for a block; never writes the engine. Plain data, no heap.
class CBeatTracker {
public:
    // Forgets every block: no beat, time back to 0.
    void Reset();

    // Call once per block, right after engine.AnalyseBlock(samples) on the same samples.
    // periodSmooth is the smoothed period of the range whose readout is shown (blocks × 2^20) and
    // readoutTenths that readout (tenths of a BPM, 0 when there is none yet).
    void TrackBlock(const CTempoEngine& engine, const int16_t* samples, int32_t periodSmooth, int32_t readoutTenths);
    // The same, with the shown range's search state.
    void TrackBlock(const CTempoEngine& engine, const int16_t* samples, const CRangeState& range) {
        TrackBlock(engine, samples, range.m_nPeriodSmooth, range.m_nLastReadout);
    }

    // A beat is held: onsets fold at the period with a clear phase. False in silence, in music
    // without a beat at the period, and until the phase is found again after the readout moved.
    bool HasBeat() const { return m_bLocked; }

    // The first predicted beat at or after the end of the last block, samples × 256; with the
    // period, every later beat until the next block. Meaningful only while HasBeat().
    int64_t NextBeat() const { return m_nNextBeat; }

    // The beat period the predictions step by, samples × 256; the readout's level, never another.
    int64_t BeatPeriod() const { return m_nBeatPeriod; }

    // Grows by one each time a beat is found anew (lock gained, or the phase found again after the
    // readout moved), so a consumer can tell a continuing grid from a new one.
    uint32_t Generation() const { return m_nGeneration; }

    // Samples given since the last Reset.
    int64_t SamplesSeen() const { return m_nSamplesSeen; }

    // Steps of onset strength kept, 128 samples each: 5.9 s, five beats at the slowest tempo.
    static constexpr int32_t kHistorySteps = 2048;
    // The longest beat period followed, steps: just under twice the slowest range's shortest, with
    // room for the fold's periods up to 5 % around it.
    static constexpr int32_t kMaxPeriodSteps = 2 * kTempoRanges[0].nRangeMin * 21 / 20 / kStepSamples + 4;

private:
    // The fold of the kept onsets at one period: for each offset into the past, in steps, the
    // onsets a beat grid through it meets, the newer weighing more.
    struct Fold {
        int64_t nBest = 0, nMean = 0;              // weighted strength, at the best offset and on average
        int64_t nRecentBest = 0, nRecentMean = 0;  // the same over the last seconds only, unweighted
        int32_t nOffset = 0;                       // the best offset, steps
        int32_t nFraction = 0;                     // and the fraction of a step to add to it, 1/256 step
    };
    void FoldAt(int64_t period, Fold& fold);
    void Lose();

    COnsetSteps m_onsets;
    int32_t m_nHistory[kHistorySteps] = {};      // onset strength by step (COnsetSteps); a ring
    int64_t m_nSteps = 0;                        // steps written; the newest is at (m_nSteps - 1) % kHistorySteps
    int64_t m_nScore[kMaxPeriodSteps + 8] = {};  // the fold's strength by offset: one period and a neighbour
    int32_t m_nTrackReadout = 0;                 // the readout the phase was found at, tenths of a BPM
    int32_t m_nGoodBlocks = 0;                   // blocks in a row with a clear fold, while not locked
    int32_t m_nBadBlocks = 0;                    // blocks in a row without one, while locked
    int32_t m_nAwayBlocks = 0;                   // blocks in a row the fold put the beat away from the prediction
    bool m_bLocked = false;
    int64_t m_nNextBeat = 0;    // samples × 256
    int64_t m_nBeatPeriod = 0;  // samples × 256
    uint32_t m_nGeneration = 0;
    int64_t m_nSamplesSeen = 0;  // samples
};
