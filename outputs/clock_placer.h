// Where MIDI clock messages fall in one audio period: the frames, from the grid and the period's
// times; no JACK in here, so it can be checked cycle by cycle.
#pragma once

#include <cstdint>

#include "outputs/beat_output.h"
#include "outputs/grid_mailbox.h"

inline constexpr int64_t kClocksPerBeat = 24;
inline constexpr unsigned char kMidiClock = 0xF8;
inline constexpr unsigned char kMidiStart = 0xFA;
inline constexpr unsigned char kMidiStop = 0xFC;

// The clock's state from one period to the next. Plain data; runs in the audio callback, so it
// allocates nothing and never waits.
class CClockPlacer {
public:
    // One period of nFrames (> 0) frames whose first frame is heard at nStartNs and which lasts
    // nCycleNs (> 0), CLOCK_MONOTONIC. Calls emit(frame, byte) in frame order for what falls in it:
    // Stop at frame 0 when the grid is not locked or bStop (and the clock was running); else Start
    // and the first clock on the first beat still ahead, then every clock of the grid in the period.
    template <class Emit>
    void PlacePeriod(const BeatGrid& grid, bool bStop, int64_t nStartNs, int64_t nCycleNs, uint32_t nFrames,
                     Emit&& emit) {
        if (bStop || !grid.bLocked || grid.nPeriodNs <= 0) {
            if (m_bRunning)
                emit(0u, kMidiStop);
            m_bRunning = false;
            return;
        }
        const int64_t nEndNs = nStartNs + nCycleNs;
        auto frameOf = [&](int64_t nAtNs) {
            if (nAtNs <= nStartNs)
                return 0u;  // late: as soon as possible
            const int64_t nFrame = (nAtNs - nStartNs) * static_cast<int64_t>(nFrames) / nCycleNs;
            return static_cast<uint32_t>(nFrame < nFrames ? nFrame : nFrames - 1);
        };
        if (!m_bRunning) {
            const int64_t nBeatNs = FirstBeatAfter(grid.nBeatNs, grid.nPeriodNs, nStartNs - 1);
            if (nBeatNs >= nEndNs)
                return;
            emit(frameOf(nBeatNs), kMidiStart);
            emit(frameOf(nBeatNs), kMidiClock);
            m_bRunning = true;
            m_nLastClockNs = nBeatNs;
        }
        // Each clock is the grid's next after the last one written and at least half a clock later,
        // so a grid that moves (a new phase, a refined period) is followed without a doubled clock.
        // A clock already late (the callback was not run for a while) goes out at the period's
        // start and is the period's only one: late clocks follow one a period, none lost, no burst.
        const int64_t nHalfClockNs = grid.nPeriodNs / kClocksPerBeat / 2;
        for (;;) {
            const int64_t nAtNs =
                FirstBeatAfter(grid.nBeatNs, grid.nPeriodNs, m_nLastClockNs + nHalfClockNs, kClocksPerBeat);
            if (nAtNs >= nEndNs)
                break;
            emit(frameOf(nAtNs), kMidiClock);
            m_nLastClockNs = nAtNs;
            if (nAtNs < nStartNs)
                break;
        }
    }

    bool Running() const { return m_bRunning; }

private:
    bool m_bRunning = false;     // Start sent, Stop not yet
    int64_t m_nLastClockNs = 0;  // grid time of the last clock placed, while running; CLOCK_MONOTONIC ns
};
