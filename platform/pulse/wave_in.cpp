// Implements waveInOpen, waveInPrepareHeader, waveInUnprepareHeader, waveInAddBuffer, waveInStart,
// waveInReset and waveInClose on the sound server's default source, through libpulse's
// asynchronous API on its threaded main loop.
#include <pulse/pulseaudio.h>

#include <memory>

#include "platform/core/wave_queue.h"
#include "platform/wave.h"

namespace platform::pulse {

namespace {

// How long opening may wait for the server and the stream before it gives up.
constexpr pa_usec_t kOpenTimeout = PA_USEC_PER_SEC;

// The server sends the audio in pieces of about one buffer.
constexpr uint32_t kFragmentBytes = 2048;

// Every member after m_loop is guarded by the main loop's lock: the program's thread takes it in
// each call, and the loop thread holds it while it runs the callbacks below.
struct Device {
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    pa_time_event* m_deadline = nullptr;
    bool m_timedOut = false;
    bool m_recording = false;
    core::HeaderQueue m_queue;
};

Device* deviceOf(HWAVEIN handle) { return reinterpret_cast<Device*>(handle); }

// The state and deadline callbacks run on the loop thread and only wake a waiting opener.
void onContextState(pa_context*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<Device*>(userdata)->m_loop, 0);
}

void onStreamState(pa_stream*, void* userdata) {
    pa_threaded_mainloop_signal(static_cast<Device*>(userdata)->m_loop, 0);
}

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* device = static_cast<Device*>(userdata);
    device->m_timedOut = true;
    pa_threaded_mainloop_signal(device->m_loop, 0);
}

// Loop thread: hands whatever has arrived to the queued headers, in order; with none queued, or
// before start and after reset, the audio is dropped as a device would.
void onRead(pa_stream* stream, size_t, void* userdata) {
    auto* device = static_cast<Device*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (null data) is recorded as silence, so later audio keeps its place.
        if (device->m_recording)
            device->m_queue.feed(data, bytes);
        pa_stream_drop(stream);
    }
}

// Program thread, without the lock: tears down whatever opening got as far as. The callbacks are
// detached under the lock, then the loop thread is stopped, so none of them runs afterwards.
void destroy(Device* device) {
    if (device->m_loop == nullptr) {
        delete device;
        return;
    }
    pa_threaded_mainloop_lock(device->m_loop);
    if (device->m_deadline != nullptr) {
        pa_threaded_mainloop_get_api(device->m_loop)->time_free(device->m_deadline);
        device->m_deadline = nullptr;
    }
    if (device->m_stream != nullptr) {
        pa_stream_set_state_callback(device->m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(device->m_stream, nullptr, nullptr);
        // Neither call waits for the server, so a dead or silent server cannot hold us here.
        pa_stream_disconnect(device->m_stream);
        pa_stream_unref(device->m_stream);
        device->m_stream = nullptr;
    }
    if (device->m_context != nullptr) {
        pa_context_set_state_callback(device->m_context, nullptr, nullptr);
        pa_context_disconnect(device->m_context);
        pa_context_unref(device->m_context);
        device->m_context = nullptr;
    }
    pa_threaded_mainloop_unlock(device->m_loop);
    pa_threaded_mainloop_stop(device->m_loop);
    pa_threaded_mainloop_free(device->m_loop);
    delete device;
}

// Program thread, lock held: waits until the context and, if any, the stream are ready, or one of
// them failed, or the open deadline passed. True when everything is ready.
bool waitReady(Device* device) {
    for (;;) {
        const pa_context_state_t context = pa_context_get_state(device->m_context);
        if (!PA_CONTEXT_IS_GOOD(context))
            return false;
        if (context == PA_CONTEXT_READY) {
            if (device->m_stream == nullptr)
                return true;
            const pa_stream_state_t stream = pa_stream_get_state(device->m_stream);
            if (!PA_STREAM_IS_GOOD(stream))
                return false;
            if (stream == PA_STREAM_READY)
                return true;
        }
        if (device->m_timedOut)
            return false;
        pa_threaded_mainloop_wait(device->m_loop);
    }
}

// Program thread, lock held.
bool connect(Device* device) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(device->m_loop);
    device->m_context = pa_context_new(api, "Metrovo");
    if (device->m_context == nullptr)
        return false;
    pa_context_set_state_callback(device->m_context, onContextState, device);
    // No autospawn: a missing server is a failed open, not a server started behind the user's back.
    if (pa_context_connect(device->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    device->m_deadline = pa_context_rttime_new(device->m_context, pa_rtclock_now() + kOpenTimeout, onDeadline, device);
    if (device->m_deadline == nullptr || !waitReady(device))
        return false;

    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, 44100, 1};
    device->m_stream = pa_stream_new(device->m_context, "Capture", &sampleFormat, nullptr);
    if (device->m_stream == nullptr)
        return false;
    pa_stream_set_state_callback(device->m_stream, onStreamState, device);
    pa_stream_set_read_callback(device->m_stream, onRead, device);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = kFragmentBytes;
    // Corked until waveInStart, so nothing is recorded before the program asks.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(device->m_stream, nullptr, &attr, flags) < 0)
        return false;
    return waitReady(device);
}

// Program thread, lock held: asks the server to pause or resume the stream without waiting.
void cork(Device* device, bool paused) {
    if (device->m_stream == nullptr || pa_stream_get_state(device->m_stream) != PA_STREAM_READY)
        return;
    if (pa_operation* op = pa_stream_cork(device->m_stream, paused ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
}

// The calls below run on the program's thread.

MMRESULT open(HWAVEIN* handle) {
    auto* device = new Device;
    device->m_loop = pa_threaded_mainloop_new();
    if (device->m_loop == nullptr || pa_threaded_mainloop_start(device->m_loop) < 0) {
        destroy(device);
        return MMSYSERR_ERROR;
    }
    pa_threaded_mainloop_lock(device->m_loop);
    const bool ready = connect(device);
    if (device->m_deadline != nullptr) {
        pa_threaded_mainloop_get_api(device->m_loop)->time_free(device->m_deadline);
        device->m_deadline = nullptr;
    }
    pa_threaded_mainloop_unlock(device->m_loop);
    if (!ready) {
        destroy(device);
        return MMSYSERR_ERROR;
    }
    *handle = reinterpret_cast<HWAVEIN>(device);
    return MMSYSERR_NOERROR;
}

// Runs body with the device's lock held.
template <typename Body>
MMRESULT locked(HWAVEIN handle, Body body) {
    Device* device = deviceOf(handle);
    if (device == nullptr)
        return MMSYSERR_INVALHANDLE;
    pa_threaded_mainloop_lock(device->m_loop);
    const MMRESULT result = body(device);
    pa_threaded_mainloop_unlock(device->m_loop);
    return result;
}

}  // namespace

}  // namespace platform::pulse

using platform::pulse::Device;

// The wave-in calls run on the program's thread; each takes the loop's lock around the device
// state, which is what orders them against the read callback on the loop thread.

MMRESULT waveInOpen(HWAVEIN* handle, UINT deviceId, const PCMWAVEFORMAT* format, DWORD_PTR callback,
                    DWORD_PTR /*instance*/, DWORD /*flags*/) {
    if (handle == nullptr || format == nullptr || deviceId != WAVE_MAPPER || callback != 0)
        return MMSYSERR_INVALPARAM;
    if (!platform::core::isCaptureFormat(*format))
        return WAVERR_BADFORMAT;
    return platform::pulse::open(handle);
}

MMRESULT waveInPrepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) {
    if (handle == nullptr)
        return MMSYSERR_INVALHANDLE;
    return platform::core::isUsableHeader(header, size) ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
}

MMRESULT waveInUnprepareHeader(HWAVEIN handle, WAVEHDR* header, UINT size) {
    if (header == nullptr || size != sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    return platform::pulse::locked(handle, [&](Device* device) -> MMRESULT {
        return device->m_queue.contains(header) ? WAVERR_STILLPLAYING : MMSYSERR_NOERROR;
    });
}

MMRESULT waveInAddBuffer(HWAVEIN handle, WAVEHDR* header, UINT size) {
    if (!platform::core::isUsableHeader(header, size))
        return MMSYSERR_INVALPARAM;
    return platform::pulse::locked(handle, [&](Device* device) -> MMRESULT {
        if (device->m_queue.contains(header))
            return WAVERR_STILLPLAYING;
        // Accepted even after the server died: the header then simply never completes.
        device->m_queue.add(header);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveInStart(HWAVEIN handle) {
    return platform::pulse::locked(handle, [](Device* device) -> MMRESULT {
        device->m_recording = true;
        platform::pulse::cork(device, false);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveInReset(HWAVEIN handle) {
    return platform::pulse::locked(handle, [](Device* device) -> MMRESULT {
        device->m_recording = false;
        platform::pulse::cork(device, true);
        // Under the lock the read callback cannot be half-way through a header.
        device->m_queue.markAllDone();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT waveInClose(HWAVEIN handle) {
    Device* device = platform::pulse::deviceOf(handle);
    if (device == nullptr)
        return MMSYSERR_INVALHANDLE;
    pa_threaded_mainloop_lock(device->m_loop);
    const bool busy = !device->m_queue.empty();
    pa_threaded_mainloop_unlock(device->m_loop);
    if (busy)
        return WAVERR_STILLPLAYING;
    platform::pulse::destroy(device);
    return MMSYSERR_NOERROR;
}
