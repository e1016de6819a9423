// Implements the test wave-in device (what the calls of platform/core/wave_in.cpp leave to a
// device) on blocks that tests feed, plus its control in platform::headless.
#include "platform/testing/wave_in.h"

#include <time.h>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform::headless {

namespace {

// Everything below is guarded by m_mutex: the test thread, the program and the pacing thread all
// reach it. The rules of the calls take their own lock first, then this one.
struct Device final : core::WaveInDevice {
    std::mutex m_mutex;
    bool m_open = false;
    bool m_recording = false;
    Failures m_failures;
    std::optional<OpenRequest> m_lastOpen;
    std::vector<CallRecord> m_calls;
    // Set by open and cleared by close, together with m_open; not owned, so it has to stay alive
    // while the device is open.
    core::HeaderQueue* m_queue = nullptr;  // the open device's queue
    std::function<int64_t()> m_clock;
    bool m_timed = false;       // a block was delivered since the open
    int64_t m_deliveredNs = 0;  // when the last one was, on m_clock

    MMRESULT open(const core::WaveOpenRequest& request, core::HeaderQueue& queue) override {
        std::lock_guard lock(m_mutex);
        // Recorded before the failure check, so lastOpen also shows a request that was refused.
        m_lastOpen = OpenRequest{request.deviceId, request.format, request.callback, request.flags};
        if (m_failures.open)
            return MMSYSERR_ERROR;
        m_open = true;
        m_recording = false;
        m_queue = &queue;
        m_timed = false;
        return MMSYSERR_NOERROR;
    }
    // The mutex is not recursive: body may call position, which takes no lock, but not start, stop
    // or close.
    void withQueue(const std::function<void()>& body) override {
        std::lock_guard lock(m_mutex);
        body();
    }
    MMRESULT start() override {
        std::lock_guard lock(m_mutex);
        m_recording = true;
        return MMSYSERR_NOERROR;
    }
    MMRESULT stop() override {
        std::lock_guard lock(m_mutex);
        // A failed stop leaves m_recording set, so blocks can still be delivered afterwards.
        if (m_failures.reset)
            return MMSYSERR_ERROR;
        m_recording = false;
        return MMSYSERR_NOERROR;
    }
    MMRESULT close() override {
        std::lock_guard lock(m_mutex);
        if (m_failures.close)
            return MMSYSERR_ERROR;
        m_open = false;
        m_recording = false;
        m_queue = nullptr;
        return MMSYSERR_NOERROR;
    }
    MMRESULT position(const core::HeaderQueue&, int64_t& monotonicNs) override {
        // Called under m_mutex, which withQueue holds.
        if (!m_timed)
            return WAVERR_NOTIMING;
        monotonicNs = m_deliveredNs;
        return MMSYSERR_NOERROR;
    }
    void called(core::WaveCall call, const WAVEHDR* header, MMRESULT result) override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({call, header, result});
    }

    // Caller holds m_mutex.
    bool deliverLocked(std::span<const int16_t> samples) {
        // m_open is tested first because m_queue is null while the device is closed.
        if (!m_open || !m_recording || m_queue->empty())
            return false;
        // The block always fills the front header's whole buffer. With dwBufferLength 8, three
        // samples give 6 bytes and two zero bytes; five samples are cut to the first 8 bytes.
        const DWORD length = m_queue->headers().front()->dwBufferLength;
        std::vector<unsigned char> bytes(length, 0);
        std::memcpy(bytes.data(), samples.data(), std::min<size_t>(samples.size_bytes(), length));
        m_queue->feed(bytes.data(), bytes.size());
        m_timed = true;
        m_deliveredNs = now();
        return true;
    }

    // Reads m_clock, so the caller holds m_mutex; a test's clock therefore must not call the
    // control functions that lock the device.
    int64_t now() const {
        if (m_clock)
            return m_clock();
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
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

// The thread must be joined through stopPacing before this static is destroyed at exit, since
// destroying a joinable std::thread terminates the process.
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
        // Deadlines are absolute, so time spent in source does not add up: at 10 ms, blocks are
        // due 10, 20 and 30 ms after the start even if each takes 3 ms to make.
        next += interval;
        {
            std::unique_lock lock(p.m_mutex);
            // The predicate is checked before waiting, so a stop signalled while a block was being
            // made is not missed.
            if (p.m_wake.wait_until(lock, next, [&] { return p.m_stop; }))
                return;
        }
        // Runs with neither mutex held, so source may query the device. The vector is reused and
        // still holds the previous block.
        source(index, samples);
        {
            Device& d = device();
            std::lock_guard lock(d.m_mutex);
            d.deliverLocked(samples);
        }
        std::lock_guard lock(p.m_mutex);
        // Counts blocks made, including those the device did not take because it was closed, not
        // recording or without a queued header.
        p.m_produced = index + 1;
    }
}

}  // namespace

void resetDevice() {
    // Must come before the device lock: the pacing thread needs that mutex to finish its block,
    // and joining it with the mutex held could deadlock.
    stopPacing();
    core::forgetWaveInDevice();
    Device& d = device();
    std::lock_guard lock(d.m_mutex);
    d.m_open = false;
    d.m_recording = false;
    d.m_failures = {};
    d.m_lastOpen.reset();
    d.m_calls.clear();
    d.m_queue = nullptr;
    d.m_clock = nullptr;
    d.m_timed = false;
}

// Applies from the next delivery; an empty function brings back CLOCK_MONOTONIC.
void setClock(std::function<int64_t()> clock) {
    Device& d = device();
    std::lock_guard lock(d.m_mutex);
    d.m_clock = std::move(clock);
}

void setFailures(Failures failures) {
    Device& d = device();
    std::lock_guard lock(d.m_mutex);
    d.m_failures = failures;
}

// Returns a copy, because called may append from another thread once the lock is released.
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

// Goes through core without holding m_mutex, which keeps the lock order: core's own lock first,
// the device's second.
std::vector<WAVEHDR*> queuedHeaders() { return core::queuedHeaderList(); }

bool isPrepared(const WAVEHDR* header) { return core::isRegisteredHeader(header); }

// False means the samples were dropped; nothing is kept for a later header.
bool deliverBlock(std::span<const int16_t> samples) {
    Device& d = device();
    std::lock_guard lock(d.m_mutex);
    return d.deliverLocked(samples);
}

void startPacing(std::chrono::microseconds interval, BlockSource source) {
    // The old thread has to be joined before m_stop is cleared, or it could miss its stop, and
    // before m_thread is assigned, which terminates the process if still joinable.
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
            // Set under the mutex so that the change cannot fall between the waiter's check and
            // its sleep, where the notification would be lost.
            p.m_stop = true;
        }
        p.m_wake.notify_all();
        p.m_thread.join();
    }
    // With no thread running this returns the last run's count again, as only startPacing sets it
    // to zero.
    std::lock_guard lock(p.m_mutex);
    return p.m_produced;
}

}  // namespace platform::headless

namespace platform::core {

WaveInDevice& waveInDevice() { return headless::device(); }

}  // namespace platform::core
