// The tempo engine: band split, levels, onsets, running autocorrelation, tempo search, readout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tempo/ranges.h"

// Block geometry and ring sizes shared by the engine and its callers.
inline constexpr int32_t kBlockSamples = 1024;  // samples per block, 23.2 ms at 44100 Hz
inline constexpr int32_t kLags = 512;           // onset ring length and autocorrelation lags, in blocks
inline constexpr int32_t kBands = 3;            // 0 = low, 1 = mid, 2 = high

// Fixed-point scales of a beat period. The display period is in rows × 1024, and a row is one
// block, so it is the same number as samples; the smoothed period is in blocks × 2^20.
inline constexpr int32_t kPeriodRowScale = kBlockSamples;
inline constexpr int32_t kPeriodSmoothScale = 1048576;

// Shortest beat period of the start-up range, in samples.
inline constexpr int32_t kStartRangeMin = kTempoRanges[kStartRange].nRangeMin;
// Start value of the smoothed period: 19 blocks, in blocks × 2^20.
inline constexpr int32_t kStartPeriodSmooth = 19 * kPeriodSmoothScale;
inline constexpr int32_t kLevelFloor = 1000;

// Room for a readout text and its terminator: "%3d.%1d" of any 32-bit value fits.
inline constexpr size_t kReadoutTextSize = 16;

// What one tempo search hands to the processing pass.
struct TempoResult {
    int32_t nPeriod = 0;                 // display period, rows × 1024
    bool bNewText = false;               // set only when the readout value changed
    char szText[kReadoutTextSize] = {};  // the readout's text (FormatReadout), when bNewText
};

struct CSearchShare;

// What a tempo search keeps from one search to the next for one range; everything else it reads
// is the autocorrelation, which all ranges share.
struct CRangeState {
    int32_t m_nLastReadout = 0;                    // last readout value written, tenths of a BPM
    int32_t m_nPeriodSmooth = kStartPeriodSmooth;  // smoothed beat period, blocks × 2^20
};

// The whole engine state. Plain data, no heap: the application holds it as its own members. The
// range the live program shows keeps its search state in the engine itself, as its base.
struct CTempoEngine : CRangeState {
    int32_t m_nEnergy[kBands] = {};  // latest block's band energies, sum of squares / 16384
    int32_t m_nLowOut = 0;           // low filter output for the current sample
    int32_t m_nMidOut = 0;           // mid filter output for the current sample
    int32_t m_nSample = 0;           // current input sample
    int32_t m_nLowY1 = 0;            // low filter output one sample back
    int32_t m_nMidY1 = 0;            // mid filter output one sample back
    int32_t m_nX1 = 0;               // input one sample back
    int32_t m_nLowY2 = 0;            // low filter output two samples back
    int32_t m_nMidY2 = 0;            // mid filter output two samples back
    int32_t m_nX2 = 0;               // input two samples back
    int32_t m_nLevel[kBands] = {kLevelFloor, kLevelFloor, kLevelFloor};  // adaptive level, energy units, >= 1000
    int32_t m_nPrevEnergy[kBands] = {};                                  // previous block's band energies
    int32_t m_nOnset[kBands][kLags] = {};                                // onset rings, one value per block, -254..254
    int32_t m_nAcf[kLags] = {};            // leaky running autocorrelation by lag in blocks
    int32_t m_nRingPos = 0;                // slot the next block's onsets go to, 0..511
    int32_t m_nRangeMin = kStartRangeMin;  // shortest beat period of the selected range, samples

    // Start-up reset: everything but the block energies and the ring position.
    void ResetEngine();

    // Runs both band filters over count samples and leaves the block's band energies in m_nEnergy.
    void FilterBlock(const int16_t* samples, int32_t count);

    // The whole per-block step on kBlockSamples samples; returns the block colour 0x00BBGGRR.
    uint32_t AnalyseBlock(const int16_t* samples);

    // Folds the onsets just written at m_nRingPos into the autocorrelation.
    void UpdateAcf();

    // Tempo search over the autocorrelation for the checked range button (one of kTempoRanges, or
    // 0 or any other value, which keeps the range).
    TempoResult FindTempo(int32_t checkedButton);
    // The same search, with what it computes kept in share for the next search over the same
    // autocorrelation; the result is FindTempo's, to the bit.
    TempoResult FindTempo(int32_t checkedButton, CSearchShare& share);

    // The range form: the search over this autocorrelation for the range whose shortest beat period
    // is rangeMin samples, with state's smoothed period and last readout, which it updates. Writes
    // nothing of the engine: any number of ranges can be read over one autocorrelation, each
    // exactly as if it had been the only one.
    TempoResult FindTempo(int32_t rangeMin, CRangeState& state) const;
    TempoResult FindTempo(int32_t rangeMin, CRangeState& state, CSearchShare& share) const;
};

// Most beats a search averages over: the longest lag examined over the shortest beat period.
inline constexpr int32_t kMaxSearchBeats = (kLags - 2) * kBlockSamples / kTempoRanges[kTempoRangeCount - 1].nRangeMin;

// What searches of several ranges over one autocorrelation have in common: each lag's
// neighbour maximum, and the mean over the beat positions of a lag and a beat count, which do not
// depend on the range. Begin it after each block, before that block's searches.
struct CSearchShare {
    int32_t m_nNear[kLags] = {};                          // acf units
    int32_t m_nAverage[kLags][kMaxSearchBeats + 1] = {};  // acf units, where stamped
    uint32_t m_nStamp[kLags][kMaxSearchBeats + 1] = {};   // m_nGeneration when m_nAverage holds
    uint32_t m_nGeneration = 0;

    void Begin(const CTempoEngine& engine);
};

// Readout value, tenths of a BPM, for a beat period in samples, rounded half up.
int32_t ReadoutForPeriod(int32_t periodSamples);

// The readout field's text for a value in tenths of a BPM: the whole BPM right aligned in three
// characters, a point and the tenth (" 68.0", "215.3").
void FormatReadout(int32_t tenths, char (&text)[kReadoutTextSize]);
