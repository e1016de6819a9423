// Where MIDI clock messages fall in one audio period: the frames, from the grid and the period's
// times; no JACK in here, so it can be checked cycle by cycle.
#pragma once

#include <algorithm>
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
    // and the first clock on the first beat still ahead, then the clock's own ticks in the period.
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
            m_bRunning = true;
            m_bCatchingUp = false;
            m_nGeneration = grid.nGeneration;
            Anchor(nBeatNs, grid.nPeriodNs);
        } else if (grid.nGeneration != m_nGeneration) {
            // A new grid: its clocks from here on, the first at least half a clock after the last
            // one written, so neither a doubled nor a skipped clock; those of its clocks that fell
            // before this period were never due, so none is overdue.
            m_nGeneration = grid.nGeneration;
            m_bCatchingUp = false;
            AnchorOnGrid(grid, std::max(m_nLastClockNs + grid.nPeriodNs / kClocksPerBeat / 2, nStartNs - 1));
        } else if (grid.nPeriodNs != m_nPeriodNs && !m_bCatchingUp) {
            // A refined period: the clock's pace from the next clock on, its beats still every 24th.
            const int64_t nNextNs = NextClockNs();
            m_nIndex %= kClocksPerBeat;
            m_nPeriodNs = grid.nPeriodNs;
            m_nAnchorNs = nNextNs - FloorDiv(m_nIndex * m_nPeriodNs, kClocksPerBeat);
        }
        // The clock keeps its own phase and steps at the grid's period: the small phase changes of
        // every grid of one generation are followed a bounded slew a clock, which a receiver that
        // locks to the clock's intervals follows without hearing them.
        if (NextClockNs() < nStartNs)
            BeginCatchUp(nStartNs);
        for (;;) {
            const int64_t nAtNs = NextClockNs();
            if (nAtNs >= nEndNs)
                break;
            emit(frameOf(nAtNs), kMidiClock);
            m_nLastClockNs = nAtNs;
            ++m_nIndex;
            if (m_bCatchingUp && m_nIndex == m_nCatchToIndex)
                m_bCatchingUp = false;
            Slew(grid);
        }
    }

    bool Running() const { return m_bRunning; }

private:
    // The largest phase step between two clocks, and the share of the phase error taken per clock.
    static constexpr int64_t kMaxSlewNs = 20000;
    static constexpr int64_t kSlewShare = 16;

    void Anchor(int64_t nAtNs, int64_t nPeriodNs) {
        m_nAnchorNs = nAtNs;
        m_nPeriodNs = nPeriodNs;
        m_nIndex = 0;
    }
    int64_t ClockNs(int64_t nIndex) const { return m_nAnchorNs + FloorDiv(nIndex * m_nPeriodNs, kClocksPerBeat); }

    // The callback ran late or not at all for a while, and clocks are overdue at nStartNs. A
    // receiver counts clocks to keep its place in the bar, so none is dropped; a burst would be
    // heard as a tempo spike. The overdue clocks and those up to a later beat go out evenly from
    // nStartNs to that beat, at most twice the clock's pace, and the beat falls where it belongs:
    // the count and the beat stay right, and the pace recovers within a beat or a few.
    void BeginCatchUp(int64_t nStartNs) {
        int64_t nTo = (m_nIndex / kClocksPerBeat + 1) * kClocksPerBeat;
        while (2 * (ClockNs(nTo) - nStartNs) * kClocksPerBeat < (nTo - m_nIndex) * m_nPeriodNs)
            nTo += kClocksPerBeat;
        m_bCatchingUp = true;
        m_nCatchFromNs = nStartNs;
        m_nCatchFromIndex = m_nIndex;
        m_nCatchToIndex = nTo;
    }
    // The grid's first clock after nAfterNs is the next, the anchor on the grid's beat before it.
    void AnchorOnGrid(const BeatGrid& grid, int64_t nAfterNs) {
        const int64_t nAtNs = FirstBeatAfter(grid.nBeatNs, grid.nPeriodNs, nAfterNs, kClocksPerBeat);
        const int64_t nBeatNs = FirstBeatAfter(grid.nBeatNs, grid.nPeriodNs, nAtNs - grid.nPeriodNs);
        Anchor(nBeatNs, grid.nPeriodNs);
        while (NextClockNs() < nAtNs)
            ++m_nIndex;
    }
    // Clock k from the anchor is at anchor + floor(k × period / 24), a beat when k is a multiple of
    // 24: stepping by a rounded clock would drift. While catching up, the clocks are spread evenly
    // from where the catch-up began to its beat.
    int64_t NextClockNs() const {
        if (!m_bCatchingUp)
            return ClockNs(m_nIndex);
        const int64_t nSpanNs = ClockNs(m_nCatchToIndex) - m_nCatchFromNs;
        return m_nCatchFromNs + FloorDiv((m_nIndex - m_nCatchFromIndex) * nSpanNs, m_nCatchToIndex - m_nCatchFromIndex);
    }

    // Moves the clock's beats toward the grid's nearest beat: by a bounded step, so the intervals
    // stay even, and toward a beat, not a clock, so the clock's beats stay the grid's beats.
    void Slew(const BeatGrid& grid) {
        int64_t nErrorNs = (grid.nBeatNs - m_nAnchorNs) % m_nPeriodNs;
        if (nErrorNs >= m_nPeriodNs / 2)
            nErrorNs -= m_nPeriodNs;
        else if (nErrorNs < -m_nPeriodNs / 2)
            nErrorNs += m_nPeriodNs;
        m_nAnchorNs += std::clamp(nErrorNs / kSlewShare, -kMaxSlewNs, kMaxSlewNs);
    }

    bool m_bRunning = false;        // Start sent, Stop not yet
    uint32_t m_nGeneration = 0;     // the grid generation the clock follows, while running
    int64_t m_nAnchorNs = 0;        // the clock's own grid: its anchor, CLOCK_MONOTONIC ns,
    int64_t m_nPeriodNs = 0;        // its beat period, ns,
    int64_t m_nIndex = 0;           // and the index of the next clock from the anchor
    int64_t m_nLastClockNs = 0;     // time of the last clock placed, while running; CLOCK_MONOTONIC ns
    bool m_bCatchingUp = false;     // overdue clocks are being spread up to the beat of clock m_nCatchToIndex,
    int64_t m_nCatchFromNs = 0;     // from this time (CLOCK_MONOTONIC ns)
    int64_t m_nCatchFromIndex = 0;  // and this clock
    int64_t m_nCatchToIndex = 0;
};
