// The rules of the wave-in calls, the same for every device, and what a device does itself.
#pragma once

#include <functional>
#include <vector>

#include "platform/core/wave_queue.h"
#include "platform/wave.h"

namespace platform::core {

enum class WaveCall { Open, Prepare, Unprepare, Add, Start, Reset, Close };

struct WaveOpenRequest {
    UINT deviceId;
    PCMWAVEFORMAT format;
    DWORD_PTR callback;
    DWORD flags;
};

// What a device does itself. The wave-in calls check their arguments, keep the registered
// headers and the one open device, and call these on the program's thread, one at a time.
class WaveInDevice {
public:
    virtual ~WaveInDevice() = default;

    // Opens the default source to record in request.format (a capture format), not recording yet;
    // from then on the device fills queue, always under the lock that withQueue takes. Nonzero on
    // failure, and then nothing stays open.
    virtual MMRESULT open(const WaveOpenRequest& request, HeaderQueue& queue) = 0;

    // Runs body with the lock under which the device fills the queue.
    virtual void withQueue(const std::function<void()>& body) = 0;

    // Begins filling the queued headers.
    virtual MMRESULT start() = 0;

    // Stops filling: no header is written once it returns 0. Nonzero: nothing changed.
    virtual MMRESULT stop() = 0;

    // Lets go of the source; the queue is empty. Nonzero: the device stays open.
    virtual MMRESULT close() = 0;

    // When sample queue.keptBytes() / 2 reached the server, on CLOCK_MONOTONIC (ns), from the
    // device's own timing; WAVERR_NOTIMING when it has none now. Called under the lock that
    // withQueue takes (the capture format is mono 16-bit, so a sample is two bytes).
    virtual MMRESULT position(const HeaderQueue& queue, int64_t& monotonicNs) = 0;

    // Every wave-in call's outcome, for a device that records them.
    virtual void called(WaveCall, const WAVEHDR*, MMRESULT) {}
};

// The device linked into this program: each device backend defines it.
WaveInDevice& waveInDevice();

// For the test device: the registered headers, the queued ones in order, and a way to forget an
// open device with its queue without touching any header.
bool isRegisteredHeader(const WAVEHDR* header);
std::vector<WAVEHDR*> queuedHeaderList();
void forgetWaveInDevice();

}  // namespace platform::core
