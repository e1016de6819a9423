// The MIDI clock output: a JACK client whose process callback writes each clock at the frame where
// the grid puts it; the grid reaches the callback through a sequence lock, so the callback never waits.
#include "outputs/midi_clock.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "outputs/clock_placer.h"
#include "outputs/grid_mailbox.h"

namespace {

// The longest the destructor waits for the Stop to go out; a stalled server must not hang exit.
constexpr auto kStopWait = std::chrono::milliseconds(500);
// How often a lost server is looked for: an attempt without one fails in well under a millisecond.
constexpr int64_t kRetryNs = 1'000'000'000;

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Quiet(const char*) {}

class CMidiClock final : public CBeatOutput {
public:
    CMidiClock() = default;

    // Window's thread; the client is not active yet, so the callback cannot run before this ends.
    // On failure nothing is left open.
    bool Open(std::string& error) {
        jack_status_t status{};
        jack_client_t* hClient = jack_client_open("metrovo", JackNoStartServer, &status);
        if (hClient == nullptr) {
            error = (status & JackServerFailed) ? "--midi-clock: no JACK server is running"
                                                : "--midi-clock: the JACK server refused the client";
            return false;
        }
        jack_port_t* hPort = jack_port_register(hClient, "clock", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (hPort == nullptr) {
            error = "--midi-clock: cannot make the JACK port 'clock'";
            jack_client_close(hClient);
            return false;
        }
        m_hClient = hClient;
        m_hPort = hPort;
        // The callback's own state starts afresh with each server: no clock running, its clock's
        // offset unknown. Activation starts the callback's thread after these writes.
        m_placer = CClockPlacer();
        m_bHaveOffset = false;
        m_bServerGone.store(false, std::memory_order_relaxed);
        jack_set_process_callback(m_hClient, &CMidiClock::ProcessThunk, this);
        jack_set_latency_callback(m_hClient, &CMidiClock::LatencyThunk, this);
        jack_on_shutdown(m_hClient, &CMidiClock::ShutdownThunk, this);
        if (jack_activate(m_hClient) != 0) {
            error = "--midi-clock: cannot start the JACK client";
            jack_client_close(m_hClient);
            m_hClient = nullptr;
            return false;
        }
        m_bActive = true;
        return true;
    }

    ~CMidiClock() override {
        if (m_hClient == nullptr)
            return;
        if (m_bActive) {
            m_bClosing.store(true, std::memory_order_release);
            // Two cycles after closing was seen: the one that wrote the Stop has been delivered.
            const auto until = std::chrono::steady_clock::now() + kStopWait;
            while (m_nClosingCycles.load(std::memory_order_acquire) < 2 &&
                   !m_bServerGone.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!m_bServerGone.load(std::memory_order_acquire))
                jack_deactivate(m_hClient);
        }
        jack_client_close(m_hClient);
    }

    void Update(const BeatGrid& grid) override {
        m_mailbox.Write(grid);
        KeepServer();
    }

private:
    static int ProcessThunk(jack_nframes_t nFrames, void* arg) {
        static_cast<CMidiClock*>(arg)->Process(nFrames);
        return 0;
    }
    static void LatencyThunk(jack_latency_callback_mode_t mode, void* arg) {
        static_cast<CMidiClock*>(arg)->Latency(mode);
    }
    static void ShutdownThunk(void* arg) {
        static_cast<CMidiClock*>(arg)->m_bServerGone.store(true, std::memory_order_release);
    }

    void KeepServer();
    void Latency(jack_latency_callback_mode_t mode);
    void Process(jack_nframes_t nFrames);
    void TrackClockOffset();

    jack_client_t* m_hClient = nullptr;
    jack_port_t* m_hPort = nullptr;
    bool m_bActive = false;
    CGridMailbox m_mailbox;
    std::atomic<bool> m_bClosing{false};
    std::atomic<int> m_nClosingCycles{0};  // cycles run since closing was seen
    std::atomic<bool> m_bServerGone{false};
    std::atomic<uint32_t> m_nPlaybackFrames{0};  // from the port to where it is heard, frames
    int64_t m_nLostAtNs = 0;                     // window's thread: when the server was found gone, CLOCK_MONOTONIC ns
    int64_t m_nRetryAtNs = 0;                    // and when to look for it next

    // The process callback's own state.
    BeatGrid m_grid;
    CClockPlacer m_placer;
    bool m_bHaveOffset = false;
    int64_t m_nOffsetNs = 0;  // CLOCK_MONOTONIC minus JACK's clock, nanoseconds
};

// Window's thread, after each pass. The client dies with its server (JACK has run the shutdown
// callback, and closing it is all that is left) and a new one is made when a server is back; the
// user hears of each once, as of the sound server.
void CMidiClock::KeepServer() {
    const int64_t nNowNs = MonotonicNs();
    if (m_hClient != nullptr) {
        if (!m_bServerGone.load(std::memory_order_acquire))
            return;
        jack_client_close(m_hClient);
        m_hClient = nullptr;
        m_bActive = false;
        m_nLostAtNs = nNowNs;
        m_nRetryAtNs = nNowNs + kRetryNs;
        std::fprintf(stderr, "metrovo: MIDI clock stopped: lost the JACK server; trying again\n");
        return;
    }
    if (nNowNs < m_nRetryAtNs)
        return;
    std::string error;
    if (!Open(error)) {
        m_nRetryAtNs = nNowNs + kRetryNs;
        return;
    }
    std::fprintf(stderr, "metrovo: MIDI clock again, after %.1f s without the JACK server\n",
                 static_cast<double>(nNowNs - m_nLostAtNs) / 1e9);
}

void CMidiClock::Latency(jack_latency_callback_mode_t mode) {
    if (mode != JackPlaybackLatency)
        return;
    jack_latency_range_t range{};
    jack_port_get_latency_range(m_hPort, JackPlaybackLatency, &range);
    m_nPlaybackFrames.store(range.max, std::memory_order_relaxed);
}

void CMidiClock::TrackClockOffset() {
    // JACK's clock need not be the grid's: jackd2 on Linux counts CLOCK_MONOTONIC_RAW, which lies
    // hundreds of milliseconds from CLOCK_MONOTONIC and drifts from it as time is slewed; another
    // server may count CLOCK_MONOTONIC itself. So the offset is measured, between two readings of
    // the monotonic clock, and followed slowly.
    const int64_t nBeforeNs = MonotonicNs();
    const int64_t nJackNs = static_cast<int64_t>(jack_get_time()) * 1000;
    const int64_t nAfterNs = MonotonicNs();
    if (nAfterNs - nBeforeNs > 20000)
        return;  // preempted between the readings: the sample is worthless
    const int64_t nSampleNs = (nBeforeNs + nAfterNs) / 2 - nJackNs;
    if (!m_bHaveOffset) {
        m_nOffsetNs = nSampleNs;
        m_bHaveOffset = true;
    } else {
        m_nOffsetNs += (nSampleNs - m_nOffsetNs) / 32;
    }
}

// JACK's process thread.
void CMidiClock::Process(jack_nframes_t nFrames) {
    void* buffer = jack_port_get_buffer(m_hPort, nFrames);
    jack_midi_clear_buffer(buffer);
    auto emit = [buffer](uint32_t nFrame, unsigned char nByte) { jack_midi_event_write(buffer, nFrame, &nByte, 1); };
    if (m_bClosing.load(std::memory_order_acquire)) {
        m_placer.PlacePeriod(m_grid, true, 0, 1, nFrames, emit);
        m_nClosingCycles.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    m_mailbox.TryRead(m_grid);  // on a torn read, the last cycle's grid serves once more
    TrackClockOffset();
    // The period on the monotonic clock: frame i is heard at cycle start + (i + playback latency)
    // frames, by JACK's estimate of this cycle's start and length.
    jack_nframes_t nCycleFrame = 0;
    jack_time_t nCycleUs = 0, nNextUs = 0;
    float fPeriodUs = 0.0f;
    if (nFrames == 0 || !m_bHaveOffset ||
        jack_get_cycle_times(m_hClient, &nCycleFrame, &nCycleUs, &nNextUs, &fPeriodUs) != 0 || nNextUs <= nCycleUs)
        return;
    const int64_t nCycleNs = static_cast<int64_t>(nNextUs - nCycleUs) * 1000;
    const int64_t nLatencyNs = nCycleNs * m_nPlaybackFrames.load(std::memory_order_relaxed) /
                               static_cast<int64_t>(nFrames);
    const int64_t nStartNs = static_cast<int64_t>(nCycleUs) * 1000 + m_nOffsetNs + nLatencyNs;
    m_placer.PlacePeriod(m_grid, false, nStartNs, nCycleNs, nFrames, emit);
}

}  // namespace

std::unique_ptr<CBeatOutput> OpenMidiClock(std::string& error) {
    // The JACK library prints its own complaints (no server, ...) on stderr; the message is ours.
    jack_set_error_function(&Quiet);
    jack_set_info_function(&Quiet);
    auto clock = std::make_unique<CMidiClock>();
    if (!clock->Open(error))
        return nullptr;
    return clock;
}
