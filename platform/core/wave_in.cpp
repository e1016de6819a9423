// Implements waveInOpen, waveInPrepareHeader, waveInUnprepareHeader, waveInAddBuffer, waveInStart,
// waveInReset, waveInGetPosition and waveInClose once for every device: the argument checks and their order, the
// registered headers, the one open device and the header queue; the device linked in does the rest.
#include "platform/core/wave_in.h"

#include <mutex>
#include <set>

// The one device; its address is the handle.
struct HWAVEIN__ {
    int unused;
};

namespace platform::core {

namespace {

// Guarded by m_mutex, which is always taken before the device's own lock, never after it. The
// queue is shared with the device's filling and is touched only inside withQueue.
struct Face {
    std::mutex m_mutex;
    HWAVEIN__ m_handle{};
    bool m_open = false;
    std::set<const WAVEHDR*> m_registered;
    HeaderQueue m_queue;

    bool owns(HWAVEIN handle) const { return m_open && handle == &m_handle; }

    bool queued(const WAVEHDR* header) {
        bool found = false;
        waveInDevice().withQueue([&] { found = m_queue.contains(header); });
        return found;
    }

    MMRESULT report(WaveCall call, const WAVEHDR* header, MMRESULT result) {
        waveInDevice().called(call, header, result);
        return result;
    }
};

Face& face() {
    static Face f;
    return f;
}

}  // namespace

bool isRegisteredHeader(const WAVEHDR* header) {
    Face& f = face();
    std::lock_guard lock(f.m_mutex);
    return f.m_registered.count(header) != 0;
}

std::vector<WAVEHDR*> queuedHeaderList() {
    Face& f = face();
    std::lock_guard lock(f.m_mutex);
    std::vector<WAVEHDR*> headers;
    waveInDevice().withQueue([&] { headers.assign(f.m_queue.headers().begin(), f.m_queue.headers().end()); });
    return headers;
}

void forgetWaveInDevice() {
    Face& f = face();
    std::lock_guard lock(f.m_mutex);
    f.m_open = false;
    f.m_registered.clear();
    waveInDevice().withQueue([&] { f.m_queue.clear(); });
}

}  // namespace platform::core

using platform::core::face;
using platform::core::WaveCall;
using platform::core::waveInDevice;

// The calls run on the program's thread.

MMRESULT waveInOpen(HWAVEIN* handle, UINT deviceId, const PCMWAVEFORMAT* format, DWORD_PTR callback,
                    DWORD_PTR /*instance*/, DWORD flags) {
    auto& f = face();
    std::lock_guard lock(f.m_mutex);
    if (handle == nullptr || format == nullptr)
        return f.report(WaveCall::Open, nullptr, MMSYSERR_INVALPARAM);
    if (f.m_open)
        return f.report(WaveCall::Open, nullptr, MMSYSERR_ALLOCATED);
    if (deviceId != WAVE_MAPPER || callback != 0)
        return f.report(WaveCall::Open, nullptr, MMSYSERR_INVALPARAM);
    if (!platform::core::isCaptureFormat(*format))
        return f.report(WaveCall::Open, nullptr, WAVERR_BADFORMAT);
    // The count of samples starts with the device; nothing fills the queue before the open.
    f.m_queue.clear();
    const MMRESULT result = waveInDevice().open({deviceId, *format, callback, flags}, f.m_queue);
    if (result != MMSYSERR_NOERROR)
        return f.report(WaveCall::Open, nullptr, result);
    f.m_open = true;
    *handle = &f.m_handle;
    return f.report(WaveCall::Open, nullptr, MMSYSERR_NOERROR);
}

MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) {
    auto& f = face();
    std::lock_guard lock(f.m_mutex);
    if (!f.owns(handle))
        return f.report(WaveCall::Prepare, header, MMSYSERR_INVALHANDLE);
    if (!platform::core::isUsableHeader(header, size))
        return f.report(WaveCall::Prepare, header, MMSYSERR_INVALPARAM);
    f.m_registered.insert(header);
    return f.report(WaveCall::Prepare, header, MMSYSERR_NOERROR);
}

MMRESULT waveInUnprepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) {
    auto& f = face();
    std::lock_guard lock(f.m_mutex);
    if (!f.owns(handle))
        return f.report(WaveCall::Unprepare, header, MMSYSERR_INVALHANDLE);
    if (header == nullptr || size != sizeof(WAVEHDR))
        return f.report(WaveCall::Unprepare, header, MMSYSERR_INVALPARAM);
    if (f.queued(header))
        return f.report(WaveCall::Unprepare, header, WAVERR_STILLPLAYING);
    f.m_registered.erase(header);
    return f.report(WaveCall::Unprepare, header, MMSYSERR_NOERROR);
}

MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* header, UINT size) {
    auto& f = face();
    std::lock_guard lock(f.m_mutex);
    if (!f.owns(handle))
        return f.report(WaveCall::Add, header, MMSYSERR_INVALHANDLE);
    if (!platform::core::isUsableHeader(header, size))
        return f.report(WaveCall::Add, header, MMSYSERR_INVALPARAM);
    if (f.m_registered.count(header) == 0)
        return f.report(WaveCall::Add, header, WAVERR_UNPREPARED);
    MMRESULT result = MMSYSERR_NOERROR;
    waveInDevice().withQueue([&] {
        if (f.m_queue.contains(header))
            result = WAVERR_STILLPLAYING;
        else
            f.m_queue.add(header);
    });
    return f.report(WaveCall::Add, header, result);
}

MMRESULT waveInStart(HWAVEIN handle) {
    auto& f = face();
    std::lock_guard lock(f.m_mutex);
    if (!f.owns(handle))
        return f.report(WaveCall::Start, nullptr, MMSYSERR_INVALHANDLE);
    return f.report(WaveCall::Start, nullptr, waveInDevice().start());
}

MMRESULT waveInReset(HWAVEIN handle) {
    auto& f = face();
    std::lock_guard lock(f.m_mutex);
    if (!f.owns(handle))
        return f.report(WaveCall::Reset, nullptr, MMSYSERR_INVALHANDLE);
    if (const MMRESULT result = waveInDevice().stop(); result != MMSYSERR_NOERROR)
        return f.report(WaveCall::Reset, nullptr, result);
    // The device has stopped filling, so no header is half-way through being written.
    waveInDevice().withQueue([&] { f.m_queue.markAllDone(); });
    return f.report(WaveCall::Reset, nullptr, MMSYSERR_NOERROR);
}

// A question that changes nothing, asked on every pass: it stays out of the device's call log.
MMRESULT waveInGetPosition(HWAVEIN handle, WAVEINTIME* time, UINT size) {
    auto& f = face();
    std::lock_guard lock(f.m_mutex);
    if (!f.owns(handle))
        return MMSYSERR_INVALHANDLE;
    if (time == nullptr || size != sizeof(WAVEINTIME))
        return MMSYSERR_INVALPARAM;
    MMRESULT result = MMSYSERR_NOERROR;
    // Under the device's lock, so the count and the time describe the same moment.
    waveInDevice().withQueue([&] {
        int64_t monotonicNs = 0;
        result = waveInDevice().position(f.m_queue, monotonicNs);
        if (result == MMSYSERR_NOERROR)
            *time = {f.m_queue.keptBytes() / 2, monotonicNs};
    });
    return result;
}

MMRESULT waveInClose(HWAVEIN handle) {
    auto& f = face();
    std::lock_guard lock(f.m_mutex);
    if (!f.owns(handle))
        return f.report(WaveCall::Close, nullptr, MMSYSERR_INVALHANDLE);
    bool busy = false;
    waveInDevice().withQueue([&] { busy = !f.m_queue.empty(); });
    if (busy)
        return f.report(WaveCall::Close, nullptr, WAVERR_STILLPLAYING);
    if (const MMRESULT result = waveInDevice().close(); result != MMSYSERR_NOERROR)
        return f.report(WaveCall::Close, nullptr, result);
    f.m_open = false;
    f.m_registered.clear();
    return f.report(WaveCall::Close, nullptr, MMSYSERR_NOERROR);
}
