// Waveform-audio input: the PCM format record, buffer headers and the wave-in device calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/types.h"

namespace platform {

// A status word that a device thread and the program share: stores release and loads acquire, so
// whoever sees a bit the device set also sees every byte the device wrote before setting it.
class AtomicFlags {
public:
    constexpr AtomicFlags() noexcept = default;
    AtomicFlags(const AtomicFlags&) = delete;
    AtomicFlags& operator=(const AtomicFlags&) = delete;

    AtomicFlags& operator=(DWORD value) noexcept {
        m_value.store(value, std::memory_order_release);
        return *this;
    }
    AtomicFlags& operator|=(DWORD bits) noexcept {
        m_value.fetch_or(bits, std::memory_order_acq_rel);
        return *this;
    }
    operator DWORD() const noexcept { return m_value.load(std::memory_order_acquire); }

private:
    std::atomic<DWORD> m_value{0};
};

}  // namespace platform

using MMRESULT = UINT;  // 0 on success, one of the codes below on failure

enum : MMRESULT {
    MMSYSERR_NOERROR = 0,
    MMSYSERR_ERROR = 1,        // the device or its server failed
    MMSYSERR_INVALHANDLE = 2,  // no such open device
    MMSYSERR_INVALPARAM = 3,   // a null or malformed argument
    MMSYSERR_ALLOCATED = 4,    // the device is already open
    WAVERR_BADFORMAT = 5,      // the device does not record in that format
    WAVERR_STILLPLAYING = 6,   // buffers are still queued at the device
    WAVERR_UNPREPARED = 7,     // the header is not registered with the device
    WAVERR_NOTIMING = 8,       // the device cannot say yet when its audio was recorded
};

enum : UINT {
    WAVE_MAPPER = 0xFFFFFFFFu,  // the system's default input device
};

enum : DWORD {
    WAVE_ALLOWSYNC = 0x2,  // open flag the program passes; no callback is ever requested
};

enum : DWORD {
    WHDR_DONE = 0x1,  // bit 0 of dwFlags: the device has finished with the buffer
};

enum : WORD {
    WAVE_FORMAT_PCM = 1,
};

// The 16-byte PCM format record, with no extension-size field.
struct PCMWAVEFORMAT {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
};
static_assert(sizeof(PCMWAVEFORMAT) == 16);

// One recording buffer as the program hands it to the device.
struct WAVEHDR {
    LPSTR lpData = nullptr;         // the buffer's memory
    DWORD dwBufferLength = 0;       // its size in bytes; the device fills all of it before marking it done
    DWORD dwBytesRecorded = 0;      // bytes the device wrote; valid once WHDR_DONE is set
    platform::AtomicFlags dwFlags;  // WHDR_DONE, set last by the device; the program clears it before re-queueing
};

// Where the recording stands on the monotonic clock.
struct WAVEINTIME {
    uint64_t qwSamples = 0;     // samples written into headers since the device was opened
    int64_t llMonotonicNs = 0;  // CLOCK_MONOTONIC, ns, at which sample qwSamples reached the sound server
};

// An open wave-in device; null means none.
struct HWAVEIN__;
using HWAVEIN = HWAVEIN__*;

// Opens deviceId (WAVE_MAPPER: the default source) to record in format, with no callback
// (callback 0), writing the handle into *device; nonzero on failure, and *device is then untouched.
MMRESULT waveInOpen(HWAVEIN* device, UINT deviceId, const PCMWAVEFORMAT* format, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags);

// Registers header (size = sizeof(WAVEHDR)) with the device; its lpData and dwBufferLength must be set.
MMRESULT waveInPrepareHeader(HWAVEIN device, WAVEHDR* header, UINT size);

// Unregisters header; fails with WAVERR_STILLPLAYING while it is queued.
MMRESULT waveInUnprepareHeader(HWAVEIN device, WAVEHDR* header, UINT size);

// Queues a registered header behind those already queued, clearing its WHDR_DONE; queued headers
// are filled strictly in queue order.
MMRESULT waveInAddBuffer(HWAVEIN device, WAVEHDR* header, UINT size);

// Begins recording into the queued headers; audio that arrives while none is queued is dropped.
MMRESULT waveInStart(HWAVEIN device);

// Stops recording and marks every queued header done, so the device holds none afterwards.
MMRESULT waveInReset(HWAVEIN device);

// Tells when the next sample the device will write into a header reached the sound server, from
// the server's own stream timing, raw: it jitters by a few milliseconds from call to call.
// WAVERR_NOTIMING while the device has no timing (before the stream runs, while the server is away).
MMRESULT waveInGetPosition(HWAVEIN device, WAVEINTIME* time, UINT size);

// Closes the device and invalidates the handle; fails with WAVERR_STILLPLAYING while headers are
// queued, and never blocks on the device.
MMRESULT waveInClose(HWAVEIN device);
