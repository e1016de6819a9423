// Control of the test wave-in device: feeding blocks, pacing from a thread, failures, the call log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/wave_in.h"
#include "platform/wave.h"

namespace platform::headless {

// Calls to make fail: waveInOpen with MMSYSERR_ERROR (nothing opened), waveInReset and waveInClose
// with MMSYSERR_ERROR and no effect at all.
struct Failures {
    bool open = false;
    bool reset = false;
    bool close = false;
};

using Call = core::WaveCall;

struct CallRecord {
    Call call;
    const WAVEHDR* header;  // for Prepare, Unprepare and Add; null otherwise
    MMRESULT result;
};

struct OpenRequest {
    UINT deviceId;
    PCMWAVEFORMAT format;
    DWORD_PTR callback;
    DWORD flags;
};

// Stops pacing, forgets any open device and its queue without touching the headers, and clears
// failures and the call log. Any thread but the pacing one.
void resetDevice();

void setFailures(Failures failures);

std::vector<CallRecord> calls();
// Empties the call log and nothing else, so that a long run does not grow it.
void clearCalls();
std::optional<OpenRequest> lastOpen();
bool isOpen();
bool isRecording();
std::vector<WAVEHDR*> queuedHeaders();
bool isPrepared(const WAVEHDR* header);

// The clock the device reads at each delivery, CLOCK_MONOTONIC ns; null: the real one. Its
// waveInGetPosition tells the time of the last delivery (the block's last sample came then).
void setClock(std::function<int64_t()> clock);

// Fills the front queued header with samples (cut or zero-padded to its length) and marks it
// done; returns false, dropping the block, when the device is not recording or nothing is queued.
bool deliverBlock(std::span<const int16_t> samples);

// Writes block index into samples (resized by the source to the block's length). Called on the
// pacing thread.
using BlockSource = std::function<void(uint64_t index, std::vector<int16_t>& samples)>;

// Starts a thread that delivers one block from source every interval, as a device would, until
// stopPacing; blocks that find nothing queued are dropped and still count.
void startPacing(std::chrono::microseconds interval, BlockSource source);

// Stops and joins the pacing thread; returns how many blocks it produced (delivered or dropped).
uint64_t stopPacing();

}  // namespace platform::headless
