// A JACK MIDI reader for the end-to-end tests: e2e_midi_reader prints one line per event,
// "FRAME NS BYTE": its absolute frame, its time on CLOCK_MONOTONIC (when the reader's process
// callback for its period began, plus its place in the period at the server's rate), and the first
// byte in hex. A dummy backend's frames fall behind real time when the machine is busy, so the
// frames alone do not time the events; the wakes do. It runs until SIGTERM or SIGINT.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace {

struct Event {
    uint64_t nFrame;
    int64_t nAtNs;
    unsigned char nByte;
};

// A single-producer, single-consumer ring: the process callback writes, the main thread prints.
constexpr uint32_t kRing = 1u << 16;
Event g_ring[kRing];
std::atomic<uint32_t> g_nWritten{0};
std::atomic<uint32_t> g_nLost{0};
std::atomic<bool> g_bStop{false};
jack_port_t* g_hPort = nullptr;
jack_client_t* g_hClient = nullptr;
int64_t g_nRate = 48000;

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int Process(jack_nframes_t nFrames, void*) {
    const int64_t nWakeNs = MonotonicNs();
    const jack_nframes_t nFirst = jack_last_frame_time(g_hClient);
    void* buffer = jack_port_get_buffer(g_hPort, nFrames);
    const uint32_t nCount = jack_midi_get_event_count(buffer);
    uint32_t nAt = g_nWritten.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < nCount; ++i) {
        jack_midi_event_t event{};
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0)
            continue;
        g_ring[nAt % kRing] = {static_cast<uint64_t>(nFirst) + event.time,
                               nWakeNs + static_cast<int64_t>(event.time) * 1000000000 / g_nRate, event.buffer[0]};
        ++nAt;
    }
    g_nWritten.store(nAt, std::memory_order_release);
    return 0;
}

void OnSignal(int) { g_bStop.store(true); }

}  // namespace

int main() {
    g_hClient = jack_client_open("midi-reader", JackNoStartServer, nullptr);
    if (g_hClient == nullptr) {
        std::fprintf(stderr, "e2e_midi_reader: no JACK server\n");
        return 1;
    }
    g_nRate = jack_get_sample_rate(g_hClient);
    g_hPort = jack_port_register(g_hClient, "input", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (g_hPort == nullptr || jack_set_process_callback(g_hClient, Process, nullptr) != 0 ||
        jack_activate(g_hClient) != 0) {
        std::fprintf(stderr, "e2e_midi_reader: cannot make the port\n");
        return 1;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    uint32_t nRead = 0;
    for (;;) {
        const bool bLast = g_bStop.load();
        const uint32_t nWritten = g_nWritten.load(std::memory_order_acquire);
        if (nWritten - nRead > kRing) {
            g_nLost.fetch_add(nWritten - nRead - kRing);
            nRead = nWritten - kRing;
        }
        for (; nRead != nWritten; ++nRead) {
            const Event& e = g_ring[nRead % kRing];
            std::printf("%llu %lld %02x\n", static_cast<unsigned long long>(e.nFrame), static_cast<long long>(e.nAtNs),
                        e.nByte);
        }
        std::fflush(stdout);
        if (bLast)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    jack_client_close(g_hClient);
    if (g_nLost.load() != 0)
        std::fprintf(stderr, "e2e_midi_reader: %u events lost\n", g_nLost.load());
    return 0;
}
