// Implements the wave-in device (what the calls of platform/core/wave_in.cpp leave to a device) on
// the sound server's default source, through libpulse's asynchronous API on its threaded main
// loop; when the server or the stream goes away it reconnects by itself, and says so on standard
// error, once when recording stops and once when it comes back.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/core/wave_in.h"

namespace platform::pulse {

namespace {

// How long opening, and each later attempt to reconnect, may wait for the server and the stream.
constexpr pa_usec_t kOpenTimeout = PA_USEC_PER_SEC;

// How long opening goes on trying while there is no server: about what reconnecting takes.
constexpr pa_usec_t kOpenPatience = 5 * PA_USEC_PER_SEC;

// The wait before the first attempt to reconnect, doubled after each failed one up to the last.
constexpr pa_usec_t kFirstRetry = PA_USEC_PER_SEC / 4;
constexpr pa_usec_t kLastRetry = 2 * PA_USEC_PER_SEC;

// The server sends the audio in pieces of about one buffer.
constexpr uint32_t kFragmentBytes = 2048;

// How often the stream's timing is asked for. Each answer is off by up to a server cycle (PipeWire:
// 21 ms), and on its own the library asks only every 1.5 s, too few answers for a line through them
// to settle within a millisecond.
constexpr pa_usec_t kTimingEvery = 100 * PA_USEC_PER_MSEC;

enum class Link {
    Opening,     // waveInOpen waits for the context and the stream; the timer is its deadline
    Up,          // context and stream ready
    Waiting,     // let go after a failure; the timer starts the next attempt
    Connecting,  // a new context and stream are under way; the timer is the attempt's deadline
    Parked,      // reset while not up: nothing happens until recording starts again
};

// Every member after m_loop is guarded by the main loop's lock: the program's thread takes it in
// each call, and the loop thread holds it while it runs the callbacks below.
struct Device {
    pa_threaded_mainloop* m_loop = nullptr;
    pa_sample_spec m_spec{};
    core::HeaderQueue* m_queue = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    pa_time_event* m_timer = nullptr;
    pa_time_event* m_timingTimer = nullptr;  // asks for the stream's timing every kTimingEvery
    Link m_link = Link::Opening;
    bool m_timedOut = false;
    bool m_recording = false;
    pa_usec_t m_retry = kFirstRetry;
    // Since the link that was up broke, until recording is back (monotonic clock, µs); 0 while up.
    pa_usec_t m_lostAt = 0;
    // What that loss took, as the line for its return names it.
    const char* m_lostWhat = "";
};

// What broke a link: the server (the context failed, or an attempt did) or only the recording
// stream, killed by a server that stays (its source removed, say).
enum class Loss { Server, Stream };

void lost(Device* device, Loss loss = Loss::Server);
bool newStream(Device* device);

// Lock held: arms the one timer usec from now.
void arm(Device* device, pa_usec_t usec) {
    struct timeval when {};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, usec);
    pa_threaded_mainloop_get_api(device->m_loop)->time_restart(device->m_timer, &when);
}

void disarm(Device* device) { pa_threaded_mainloop_get_api(device->m_loop)->time_restart(device->m_timer, nullptr); }

// Lock held: drops the stream and the context. The pointers go first, so the callbacks that the
// disconnects still cause find nothing of theirs; neither call waits for the server.
void letGo(Device* device) {
    if (pa_stream* stream = device->m_stream) {
        device->m_stream = nullptr;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    if (pa_context* context = device->m_context) {
        device->m_context = nullptr;
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
}

// Loop thread. Wakes a waiting opener; after the open, a failure starts reconnecting, and a ready
// context during an attempt gets its stream.
void onContextState(pa_context* context, void* userdata) {
    auto* device = static_cast<Device*>(userdata);
    if (context != device->m_context)
        return;
    pa_threaded_mainloop_signal(device->m_loop, 0);
    const pa_context_state_t state = pa_context_get_state(context);
    if (device->m_link != Link::Up && device->m_link != Link::Connecting)
        return;
    if (!PA_CONTEXT_IS_GOOD(state))
        lost(device);
    else if (state == PA_CONTEXT_READY && device->m_link == Link::Connecting && device->m_stream == nullptr &&
             !newStream(device))
        lost(device);
}

void onStreamState(pa_stream* stream, void* userdata) {
    auto* device = static_cast<Device*>(userdata);
    if (stream != device->m_stream)
        return;
    pa_threaded_mainloop_signal(device->m_loop, 0);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (device->m_link != Link::Up && device->m_link != Link::Connecting)
        return;
    if (!PA_STREAM_IS_GOOD(state)) {
        // A server that goes fails the context before its streams; with the context still good,
        // the server ended only this stream.
        const bool serverGone = device->m_context == nullptr ||
                                !PA_CONTEXT_IS_GOOD(pa_context_get_state(device->m_context));
        lost(device, serverGone ? Loss::Server : Loss::Stream);
    } else if (state == PA_STREAM_READY && device->m_link == Link::Connecting) {
        device->m_link = Link::Up;
        device->m_retry = kFirstRetry;
        disarm(device);
        if (device->m_lostAt != 0) {
            const double seconds = static_cast<double>(pa_rtclock_now() - device->m_lostAt) / PA_USEC_PER_SEC;
            std::fprintf(stderr, "metrovo: recording again, after %.1f s without %s\n", seconds, device->m_lostWhat);
            device->m_lostAt = 0;
        }
    }
}

// Loop thread: hands whatever has arrived to the queued headers, in order; with none queued, or
// before start and after reset, the audio is dropped as a device would.
void onRead(pa_stream* stream, size_t, void* userdata) {
    auto* device = static_cast<Device*>(userdata);
    if (stream != device->m_stream)
        return;
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (null data) is recorded as silence, so later audio keeps its place.
        if (device->m_recording)
            device->m_queue->feed(data, bytes);
        pa_stream_drop(stream);
    }
}

// Lock held: a new context, connecting. False when it failed at once.
bool newContext(Device* device) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(device->m_loop);
    device->m_context = pa_context_new(api, "Metrovo");
    if (device->m_context == nullptr)
        return false;
    pa_context_set_state_callback(device->m_context, onContextState, device);
    // No autospawn: a missing server is a failed open, not a server started behind the user's back.
    return pa_context_connect(device->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

// Lock held, context ready: the recording stream on the default source, corked unless recording.
// The same for the open and for every reconnection.
bool newStream(Device* device) {
    device->m_stream = pa_stream_new(device->m_context, "Capture", &device->m_spec, nullptr);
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
    // The server's timing, kept up to date and interpolated between updates, says when each
    // sample was recorded; the beat outputs need that to a millisecond.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                PA_STREAM_INTERPOLATE_TIMING);
    if (!device->m_recording)
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
    return pa_stream_connect_record(device->m_stream, nullptr, &attr, flags) >= 0;
}

// Loop thread: the link broke (the server went, the stream was killed, an attempt failed or
// timed out). Nothing more is read from it; the next attempt comes after the current wait, and
// each failure doubles the wait up to the last.
void lost(Device* device, Loss loss) {
    if (device->m_link != Link::Up && device->m_link != Link::Connecting)
        return;
    // Only a link that was up is a loss to tell of; the failed attempts after it are not.
    if (device->m_link == Link::Up) {
        device->m_lostAt = std::max<pa_usec_t>(pa_rtclock_now(), 1);
        device->m_lostWhat = loss == Loss::Server ? "the sound server" : "a recording stream";
        std::fputs(loss == Loss::Server
                       ? "metrovo: recording stopped: lost the sound server; trying again\n"
                       : "metrovo: recording stopped: lost the recording stream (its source may have gone); "
                         "trying again\n",
                   stderr);
    }
    device->m_link = Link::Waiting;
    // Dropped only when the next attempt starts: this may run inside a callback of the very
    // context or stream that failed.
    if (device->m_stream != nullptr) {
        pa_stream_set_state_callback(device->m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(device->m_stream, nullptr, nullptr);
    }
    arm(device, device->m_retry);
    device->m_retry = std::min(2 * device->m_retry, kLastRetry);
}

// Loop thread: the open's deadline, an attempt's start or an attempt's deadline.
void onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* device = static_cast<Device*>(userdata);
    switch (device->m_link) {
    case Link::Opening:
        device->m_timedOut = true;
        pa_threaded_mainloop_signal(device->m_loop, 0);
        break;
    case Link::Connecting:
        lost(device);
        break;
    case Link::Waiting:
        letGo(device);
        device->m_link = Link::Connecting;
        arm(device, kOpenTimeout);
        if (!newContext(device))
            lost(device);
        break;
    case Link::Up:
    case Link::Parked:
        break;
    }
}

// Loop thread: one more timing answer while the link is up and recording, and the next ask.
void onTimingTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* device = static_cast<Device*>(userdata);
    if (device->m_link == Link::Up && device->m_recording) {
        if (pa_operation* op = pa_stream_update_timing_info(device->m_stream, nullptr, nullptr))
            pa_operation_unref(op);
    }
    struct timeval when {};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, kTimingEvery);
    api->time_restart(event, &when);
}

// Program thread, without the lock: tears down whatever there is. Everything is let go under the
// lock, then the loop thread is stopped, so no callback runs afterwards.
void destroy(Device* device) {
    if (device->m_loop == nullptr) {
        delete device;
        return;
    }
    pa_threaded_mainloop_lock(device->m_loop);
    if (device->m_timer != nullptr) {
        pa_threaded_mainloop_get_api(device->m_loop)->time_free(device->m_timer);
        device->m_timer = nullptr;
    }
    if (device->m_timingTimer != nullptr) {
        pa_threaded_mainloop_get_api(device->m_loop)->time_free(device->m_timingTimer);
        device->m_timingTimer = nullptr;
    }
    letGo(device);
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

// Program thread, lock held: one attempt, within kOpenTimeout.
bool connectOnce(Device* device) {
    device->m_timedOut = false;
    arm(device, kOpenTimeout);
    return newContext(device) && waitReady(device) && newStream(device) && waitReady(device);
}

// Program thread, lock held. A server that is still coming up (a login, a restart) is waited
// for as long as reconnecting would take to find it, with the same growing waits between attempts.
bool connect(Device* device) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(device->m_loop);
    device->m_timer = api->time_new(api, nullptr, onTimer, device);
    if (device->m_timer == nullptr)
        return false;
    const pa_usec_t giveUpAt = pa_rtclock_now() + kOpenPatience;
    pa_usec_t retry = kFirstRetry;
    for (;;) {
        if (connectOnce(device))
            return true;
        disarm(device);
        letGo(device);
        const pa_usec_t now = pa_rtclock_now();
        if (now >= giveUpAt)
            return false;
        pa_threaded_mainloop_unlock(device->m_loop);
        std::this_thread::sleep_for(std::chrono::microseconds(std::min(retry, giveUpAt - now)));
        pa_threaded_mainloop_lock(device->m_loop);
        retry = std::min(2 * retry, kLastRetry);
    }
}

// Program thread, lock held: asks the server to pause or resume the stream without waiting.
void cork(Device* device, bool paused) {
    if (device->m_link != Link::Up)
        return;
    if (pa_operation* op = pa_stream_cork(device->m_stream, paused ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
}

// The one device of the program; its members run on the program's thread.
class PulseDevice final : public core::WaveInDevice {
public:
    MMRESULT open(const core::WaveOpenRequest& request, core::HeaderQueue& queue) override {
        auto* device = new Device;
        // The format was checked: PCM, 16-bit; the rate and the channels are taken as given.
        device->m_spec = {PA_SAMPLE_S16LE, request.format.nSamplesPerSec,
                          static_cast<uint8_t>(request.format.nChannels)};
        device->m_queue = &queue;
        device->m_loop = pa_threaded_mainloop_new();
        if (device->m_loop == nullptr || pa_threaded_mainloop_start(device->m_loop) < 0) {
            destroy(device);
            return MMSYSERR_ERROR;
        }
        pa_threaded_mainloop_lock(device->m_loop);
        bool ready = connect(device);
        if (ready) {
            device->m_link = Link::Up;
            disarm(device);
            struct timeval when {};
            pa_gettimeofday(&when);
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(device->m_loop);
            device->m_timingTimer = api->time_new(api, &when, onTimingTimer, device);
            ready = device->m_timingTimer != nullptr;
        }
        pa_threaded_mainloop_unlock(device->m_loop);
        if (!ready) {
            destroy(device);
            return MMSYSERR_ERROR;
        }
        m_device = device;
        return MMSYSERR_NOERROR;
    }

    void withQueue(const std::function<void()>& body) override {
        // Before the open and after the close nothing fills the queue.
        if (m_device == nullptr) {
            body();
            return;
        }
        pa_threaded_mainloop_lock(m_device->m_loop);
        body();
        pa_threaded_mainloop_unlock(m_device->m_loop);
    }

    MMRESULT start() override {
        pa_threaded_mainloop_lock(m_device->m_loop);
        m_device->m_recording = true;
        if (m_device->m_link == Link::Parked) {
            m_device->m_link = Link::Waiting;
            arm(m_device, 0);
        }
        cork(m_device, false);
        pa_threaded_mainloop_unlock(m_device->m_loop);
        return MMSYSERR_NOERROR;
    }

    MMRESULT stop() override {
        pa_threaded_mainloop_lock(m_device->m_loop);
        m_device->m_recording = false;
        cork(m_device, true);
        // No retry after a reset, and a half-made connection goes now: nothing of it may fill a
        // header later, and nothing here waits for the server.
        if (m_device->m_link == Link::Waiting || m_device->m_link == Link::Connecting) {
            disarm(m_device);
            letGo(m_device);
            m_device->m_link = Link::Parked;
            m_device->m_retry = kFirstRetry;
        }
        pa_threaded_mainloop_unlock(m_device->m_loop);
        return MMSYSERR_NOERROR;
    }

    // Lock held (withQueue). The latency of a recording stream is the audio between the source
    // and the next byte the program reads, which is the next byte that goes into a header: that
    // byte was recorded that long before now. Both clocks are the monotonic one.
    MMRESULT position(const core::HeaderQueue&, int64_t& monotonicNs) override {
        if (m_device == nullptr || m_device->m_link != Link::Up || !m_device->m_recording)
            return WAVERR_NOTIMING;
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(m_device->m_stream, &latency, &negative) < 0)
            return WAVERR_NOTIMING;
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t latencyNs = static_cast<int64_t>(latency) * 1000;
        monotonicNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec + (negative ? latencyNs : -latencyNs);
        return MMSYSERR_NOERROR;
    }

    MMRESULT close() override {
        destroy(m_device);
        m_device = nullptr;
        return MMSYSERR_NOERROR;
    }

private:
    Device* m_device = nullptr;
};

}  // namespace

}  // namespace platform::pulse

namespace platform::core {

WaveInDevice& waveInDevice() {
    static pulse::PulseDevice device;
    return device;
}

}  // namespace platform::core
