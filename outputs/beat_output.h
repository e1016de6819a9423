// Where the live beat goes: the grid the application hands every output, on the monotonic clock.
#pragma once

#include <cstdint>

// The beat as heard, mapped to CLOCK_MONOTONIC, the sender's offset already applied.
struct BeatGrid {
    bool bLocked = false;        // a beat is held; when false the rest is stale
    int64_t nBeatNs = 0;         // one beat of the grid, CLOCK_MONOTONIC nanoseconds
    int64_t nPeriodNs = 0;       // beat period, nanoseconds
    int32_t nReadoutTenths = 0;  // the readout, tenths of a BPM (0 while there is none)
    uint32_t nGeneration = 0;    // the tracker's generation: a new value is a new grid
};

// One output (OSC, MIDI clock). Update is called on the window's thread, after each processing
// pass; the output does its timing on its own thread or callback and never blocks the caller.
class CBeatOutput {
public:
    virtual ~CBeatOutput() = default;
    virtual void Update(const BeatGrid& grid) = 0;
};
