// Implements waveInOpen, waveInPrepareHeader, waveInUnprepareHeader, waveInAddBuffer, waveInStart,
// waveInReset and waveInClose on a device that tests feed, plus its control in platform::headless.
#include "platform/testing/wave_in.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/core/wave_queue.h"

// The one device; its address is the handle.
struct HWAVEIN__ {
    int unused;
};

namespace platform::headless {

namespace {

// Everything below is guarded by m_mutex: the test thread, the program and the pacing thread all
// reach it.
struct Device {
    std::mutex m_mutex;
    HWAVEIN__ m_handle{};
    bool m_open = false;
    bool m_recording = false;
    Failures m_failures;
    std::optional<OpenRequest> m_lastOpen;
    std::vector<CallRecord> m_calls;
    std::set<const WAVEHDR*> m_prepared;
    core::HeaderQueue m_queue;

    MMRESULT log(Call call, const WAVEHDR* header, MMRESULT result) {
        m_calls.push_back({call, header, result});
        return result;
    }
    bool owns(HWAVEIN handle) const { return m_open && handle == &m_handle; }

    // Caller holds m_mutex.
    bool deliverLocked(std::span<const int16_t> samples) {
        if (!m_recording || m_queue.empty())
            return false;
        const DWORD length = m_queue.headers().front()->dwBufferLength;
        std::vector<unsigned char> bytes(length, 0);
        std::memcpy(bytes.data(), samples.data(), std::min<size_t>(samples.size_bytes(), length));
        m_queue.feed(bytes.data(), bytes.size());
        return true;
    }
};

Device& device() {
    static Device d;
    return d;
}

// The pacing thread and its stop signal; touched only by the thread that starts and stops it.
struct Pacer {
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    uint64_t m_produced = 0;
};

Pacer& pacer() {
    static Pacer p;
    return p;
}

// Runs on the pacing thread.
void pace(std::chrono::microseconds interval, BlockSource source) {
    Pacer& p = pacer();
    std::vector<int16_t> samples;
    auto next = std::chrono::steady_clock::now();
    for (uint64_t index = 0;; ++index) {
        next += interval;
        {
            std::unique_lock lock(p.m_mutex);
            if (p.m_wake.wait_until(lock, next, [&] { return p.m_stop; }))
                return;
        }
        source(index, samples);
        {
            Device& d = device();
            std::lock_guard lock(d.m_mutex);
            d.deliverLocked(samples);
        }
        std::lock_guard lock(p.m_mutex);
        p.m_produced = index + 1;
    }
}

}  // namespace

void resetDevice() {
    stopPacing();
    Device& d = device();
    std::lock_guard lock(d.m_mutex);
    d.m_open = false;
    d.m_recording = false;
    d.m_failures = {};
    d.m_lastOpen.reset();
    d.m_calls.clear();
    d.m_prepared.clear();
    d.m_queue.clear();
}

void setFailures(Failures failures) {
    Device& d = device();
    std::lock_guard lock(d.m_mutex);
    d.m_failures = failures;
}

std::vector<CallRecord> calls() {
    Device& d = device();
    std::lock_guard lock(d.m_mutex);
    return d.m_calls;
}

void clearCalls() {
    Device& d = device();
    std::lock_guard lock(d.m_mutex);
    d.m_calls.clear();
}

std::optional<OpenRequest> lastOpen() {
    Device& d = device();
    std::lock_guard lock(d.m_mutex);
    return d.m_lastOpen;
}

bool isOpen() {
    Device& d = device();
    std::lock_guard lock(d.m_mutex);
    return d.m_open;
}

bool isRecording() {
    Device& d = device();
    std::lock_guard lock(d.m_mutex);
    return d.m_recording;
}

std::vector<WAVEHDR*> queuedHeaders() {
    Device& d = device();
    std::lock_guard lock(d.m_mutex);
    return {d.m_queue.headers().begin(), d.m_queue.headers().end()};
}

bool isPrepared(const WAVEHDR* header) {
    Device& d = device();
    std::lock_guard lock(d.m_mutex);
    return d.m_prepared.count(header) != 0;
}

bool deliverBlock(std::span<const int16_t> samples) {
    Device& d = device();
    std::lock_guard lock(d.m_mutex);
    return d.deliverLocked(samples);
}

void startPacing(std::chrono::microseconds interval, BlockSource source) {
    stopPacing();
    Pacer& p = pacer();
    {
        std::lock_guard lock(p.m_mutex);
        p.m_stop = false;
        p.m_produced = 0;
    }
    p.m_thread = std::thread(pace, interval, std::move(source));
}

uint64_t stopPacing() {
    Pacer& p = pacer();
    if (p.m_thread.joinable()) {
        {
            std::lock_guard lock(p.m_mutex);
            p.m_stop = true;
        }
        p.m_wake.notify_all();
        p.m_thread.join();
    }
    std::lock_guard lock(p.m_mutex);
    return p.m_produced;
}

}  // namespace platform::headless

using platform::headless::Call;
using platform::headless::device;

// The wave-in calls run on the program's thread.

MMRESULT waveInOpen(HWAVEIN* handle, UINT deviceId, const PCMWAVEFORMAT* format, DWORD_PTR callback,
                    DWORD_PTR /*instance*/, DWORD flags) {
    auto& d = device();
    std::lock_guard lock(d.m_mutex);
    if (handle == nullptr || format == nullptr)
        return d.log(Call::Open, nullptr, MMSYSERR_INVALPARAM);
    d.m_lastOpen = platform::headless::OpenRequest{deviceId, *format, callback, flags};
    if (d.m_failures.open)
        return d.log(Call::Open, nullptr, MMSYSERR_ERROR);
    if (d.m_open)
        return d.log(Call::Open, nullptr, MMSYSERR_ALLOCATED);
    if (deviceId != WAVE_MAPPER || callback != 0)
        return d.log(Call::Open, nullptr, MMSYSERR_INVALPARAM);
    if (!platform::core::isCaptureFormat(*format))
        return d.log(Call::Open, nullptr, WAVERR_BADFORMAT);
    d.m_open = true;
    d.m_recording = false;
    *handle = &d.m_handle;
    return d.log(Call::Open, nullptr, MMSYSERR_NOERROR);
}

MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) {
    auto& d = device();
    std::lock_guard lock(d.m_mutex);
    if (!d.owns(handle))
        return d.log(Call::Prepare, header, MMSYSERR_INVALHANDLE);
    if (!platform::core::isUsableHeader(header, size))
        return d.log(Call::Prepare, header, MMSYSERR_INVALPARAM);
    d.m_prepared.insert(header);
    return d.log(Call::Prepare, header, MMSYSERR_NOERROR);
}

MMRESULT waveInUnprepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) {
    auto& d = device();
    std::lock_guard lock(d.m_mutex);
    if (!d.owns(handle))
        return d.log(Call::Unprepare, header, MMSYSERR_INVALHANDLE);
    if (header == nullptr || size != sizeof(WAVEHDR))
        return d.log(Call::Unprepare, header, MMSYSERR_INVALPARAM);
    if (d.m_queue.contains(header))
        return d.log(Call::Unprepare, header, WAVERR_STILLPLAYING);
    d.m_prepared.erase(header);
    return d.log(Call::Unprepare, header, MMSYSERR_NOERROR);
}

MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* header, UINT size) {
    auto& d = device();
    std::lock_guard lock(d.m_mutex);
    if (!d.owns(handle))
        return d.log(Call::Add, header, MMSYSERR_INVALHANDLE);
    if (!platform::core::isUsableHeader(header, size))
        return d.log(Call::Add, header, MMSYSERR_INVALPARAM);
    if (d.m_prepared.count(header) == 0)
        return d.log(Call::Add, header, WAVERR_UNPREPARED);
    if (d.m_queue.contains(header))
        return d.log(Call::Add, header, WAVERR_STILLPLAYING);
    d.m_queue.add(header);
    return d.log(Call::Add, header, MMSYSERR_NOERROR);
}

MMRESULT waveInStart(HWAVEIN handle) {
    auto& d = device();
    std::lock_guard lock(d.m_mutex);
    if (!d.owns(handle))
        return d.log(Call::Start, nullptr, MMSYSERR_INVALHANDLE);
    d.m_recording = true;
    return d.log(Call::Start, nullptr, MMSYSERR_NOERROR);
}

MMRESULT waveInReset(HWAVEIN handle) {
    auto& d = device();
    std::lock_guard lock(d.m_mutex);
    if (!d.owns(handle))
        return d.log(Call::Reset, nullptr, MMSYSERR_INVALHANDLE);
    if (d.m_failures.reset)
        return d.log(Call::Reset, nullptr, MMSYSERR_ERROR);
    d.m_recording = false;
    d.m_queue.markAllDone();
    return d.log(Call::Reset, nullptr, MMSYSERR_NOERROR);
}

MMRESULT waveInClose(HWAVEIN handle) {
    auto& d = device();
    std::lock_guard lock(d.m_mutex);
    if (!d.owns(handle))
        return d.log(Call::Close, nullptr, MMSYSERR_INVALHANDLE);
    if (d.m_failures.close)
        return d.log(Call::Close, nullptr, MMSYSERR_ERROR);
    if (!d.m_queue.empty())
        return d.log(Call::Close, nullptr, WAVERR_STILLPLAYING);
    d.m_open = false;
    d.m_recording = false;
    d.m_prepared.clear();
    return d.log(Call::Close, nullptr, MMSYSERR_NOERROR);
}
