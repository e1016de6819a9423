// The MIDI clock on a private jackd with the dummy backend, read back to the frame by a JACK client
// of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "outputs/midi_clock.h"

extern char** environ;

namespace {

constexpr int64_t kMs = 1000000;
constexpr double kRate = 48000.0;

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Quiet(const char*) {}

struct Event {
    uint64_t nFrame;   // absolute: the cycle's first frame plus the event's offset
    uint32_t nOffset;  // frames into its period
    uint64_t nUs;      // that frame on JACK's clock, microseconds
    unsigned char nByte;
};

// An input port "in" whose callback keeps every one-byte event with its absolute frame and the
// time JACK gives that frame. Times, not frames, are what the clocks are judged by: the dummy
// backend without realtime scheduling falls behind on a loaded machine, and its frames then run
// slower than the clock the grid is on, while JACK's frame times follow the cycles as they came.
class Reader {
public:
    bool Open() {
        m_hClient = jack_client_open("reader", JackNoStartServer, nullptr);
        if (m_hClient == nullptr)
            return false;
        m_hPort = jack_port_register(m_hClient, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_hClient, &Reader::Process, this);
        if (m_hPort == nullptr || jack_activate(m_hClient) != 0 ||
            jack_connect(m_hClient, "metrovo:clock", "reader:in") != 0)
            return false;
        // The server applies a connection a few cycles after the call returns; ready when this
        // client has been told and its callback has run since, so that the first beat is read.
        for (int i = 0; i < 2000 && jack_port_connected(m_hPort) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int nCycles = m_nCycles.load();
        for (int i = 0; i < 2000 && m_nCycles.load() < nCycles + 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return jack_port_connected(m_hPort) > 0 && m_nCycles.load() >= nCycles + 4;
    }
    ~Reader() {
        if (m_hClient != nullptr)
            jack_client_close(m_hClient);
    }

    std::vector<Event> Events() const {
        const size_t n = m_nEvents.load(std::memory_order_acquire);
        return {m_events.begin(), m_events.begin() + static_cast<std::ptrdiff_t>(n)};
    }

private:
    static int Process(jack_nframes_t nFrames, void* arg) {
        auto* self = static_cast<Reader*>(arg);
        void* buffer = jack_port_get_buffer(self->m_hPort, nFrames);
        const jack_nframes_t nCycle = jack_last_frame_time(self->m_hClient);
        size_t n = self->m_nEvents.load(std::memory_order_relaxed);
        const uint32_t nCount = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < nCount && n < self->m_events.size(); ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buffer, i) == 0 && ev.size == 1)
                self->m_events[n++] = {static_cast<uint64_t>(nCycle) + ev.time, ev.time,
                                       jack_frames_to_time(self->m_hClient, nCycle + ev.time), ev.buffer[0]};
        }
        self->m_nEvents.store(n, std::memory_order_release);
        self->m_nCycles.fetch_add(1);
        return 0;
    }

    jack_client_t* m_hClient = nullptr;
    jack_port_t* m_hPort = nullptr;
    std::array<Event, 20000> m_events{};
    std::atomic<size_t> m_nEvents{0};
    std::atomic<int> m_nCycles{0};
};

// jackd with the dummy backend at 48 kHz, 256 frames a period, without realtime scheduling (the
// test may run as root in a container that refuses it); under `timeout`, stopped by its PID. In
// synchronous mode the server waits for every client each period: on a loaded machine the reader
// was otherwise skipped now and then, and lost what the clock had sent in that period.
class JackServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        jack_set_error_function(&Quiet);
        jack_set_info_function(&Quiet);
        s_name = "metrovo-test" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", s_name.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        StartServer();
    }
    static void StartServer() {
        s_bReady = false;
        const char* argv[] = {"timeout", "120",   "jackd", "--no-realtime", "--sync", "-n",  s_name.c_str(),
                              "-d",      "dummy", "-r",    "48000",         "-p",     "256", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&s_pid, "timeout", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            s_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The server takes a moment to listen; the probe is not what is under test.
        for (int i = 0; i < 200 && s_pid > 0 && !s_bReady; ++i) {
            if (jack_client_t* probe = jack_client_open("probe", JackNoStartServer, nullptr)) {
                jack_client_close(probe);
                s_bReady = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    static void StopServer() {
        if (s_pid > 0) {
            kill(s_pid, SIGTERM);
            waitpid(s_pid, nullptr, 0);
        }
        s_pid = -1;
        s_bReady = false;
    }
    static void TearDownTestSuite() {
        StopServer();
        unsetenv("JACK_DEFAULT_SERVER");
    }
    void SetUp() override { ASSERT_TRUE(s_bReady) << "jackd did not start"; }

    static inline std::string s_name;
    static inline pid_t s_pid = -1;
    static inline bool s_bReady = false;
};

BeatGrid Locked(int64_t nBeatNs, double bpm, uint32_t nGeneration) {
    BeatGrid grid;
    grid.bLocked = true;
    grid.nBeatNs = nBeatNs;
    grid.nPeriodNs = static_cast<int64_t>(60e9 / bpm);
    grid.nReadoutTenths = static_cast<int32_t>(bpm * 10.0 + 0.5);
    grid.nGeneration = nGeneration;
    return grid;
}

std::vector<Event> Clocks(const std::vector<Event>& events, size_t from = 0, size_t to = SIZE_MAX) {
    std::vector<Event> clocks;
    for (size_t i = from; i < std::min(to, events.size()); ++i)
        if (events[i].nByte == 0xF8)
            clocks.push_back(events[i]);
    return clocks;
}

size_t IndexOf(const std::vector<Event>& events, unsigned char nByte, size_t from = 0) {
    for (size_t i = from; i < events.size(); ++i)
        if (events[i].nByte == nByte)
            return i;
    return SIZE_MAX;
}

void Wait(int64_t nNs) { std::this_thread::sleep_for(std::chrono::nanoseconds(nNs)); }

// Under the thread sanitizer both clients run many times slower than their periods, and the reader
// then misses much of what was sent (seen here: the Start and the next half second of clocks). There
// the runs serve the race checks alone.
#if defined(__SANITIZE_THREAD__)
#define SKIP_READBACK_UNDER_TSAN() GTEST_SKIP() << "read-back is not judged under the thread sanitizer"
#else
#define SKIP_READBACK_UNDER_TSAN() (void)0
#endif

TEST(MidiClockOpen, WithoutAServerFailsWithOneLineAndStartsNone) {
    jack_set_error_function(&Quiet);
    const std::string name = "metrovo-none" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    std::string error;
    EXPECT_EQ(OpenMidiClock(error), nullptr);
    EXPECT_NE(error.find("JACK"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    jack_client_t* probe = jack_client_open("probe", JackNoStartServer, nullptr);
    EXPECT_EQ(probe, nullptr) << "a server was started";
    if (probe != nullptr)
        jack_client_close(probe);
    unsetenv("JACK_DEFAULT_SERVER");
}

// 24 clocks a beat at the grid's tempo, each at its own frame: at 123.4 BPM a clock is 20.26 ms,
// 972.4 frames, so clocks placed at period starts (every 256 frames) would be 5.3 ms off. The exact
// placement is ClockPlacer's to show; here, through a real server, what a loaded machine cannot
// spoil: the median clock gives the tempo, nearly every clock is within 0.1 ms of the grid's
// interval, and the clocks' offsets inside their periods spread over the period.
TEST_F(JackServer, ClocksSitAtTheirFramesAtTheGridsTempoAfterAStart) {
    std::string error;
    auto clock = OpenMidiClock(error);
    ASSERT_NE(clock, nullptr) << error;
    Reader reader;
    ASSERT_TRUE(reader.Open());
    const double bpm = 123.4;
    const BeatGrid grid = Locked(NowNs() + 100 * kMs, bpm, 1);
    clock->Update(grid);
    Wait(3000 * kMs);

    SKIP_READBACK_UNDER_TSAN();
    const auto events = reader.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].nByte, 0xFA);
    EXPECT_EQ(events[1].nByte, 0xF8);
    EXPECT_EQ(events[1].nFrame, events[0].nFrame) << "the first clock is the Start's beat";
    EXPECT_EQ(IndexOf(events, 0xFA, 1), SIZE_MAX) << "one Start";
    EXPECT_EQ(IndexOf(events, 0xFC), SIZE_MAX) << "no Stop while locked";

    const auto clocks = Clocks(events);
    ASSERT_GE(clocks.size(), 24u * 5u);
    const double clockUs = static_cast<double>(grid.nPeriodNs) / 24e3;
    std::vector<double> intervals;  // microseconds
    for (size_t i = 1; i < clocks.size(); ++i)
        intervals.push_back(static_cast<double>(clocks[i].nUs - clocks[i - 1].nUs));
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    const double medianUs = sorted[sorted.size() / 2];
    EXPECT_NEAR(60e6 / (24.0 * medianUs), bpm, 0.05);
    const auto nSteady = std::count_if(intervals.begin(), intervals.end(),
                                       [&](double us) { return std::abs(us - clockUs) <= 100.0; });
    EXPECT_GE(static_cast<double>(nSteady), 0.8 * static_cast<double>(intervals.size()));
    const auto nInside = std::count_if(clocks.begin(), clocks.end(), [](const Event& e) { return e.nOffset != 0; });
    EXPECT_GE(static_cast<double>(nInside), 0.8 * static_cast<double>(clocks.size()));
    if (getenv("METROVO_OUTPUTS_REPORT") != nullptr) {
        const auto [lo, hi] = std::minmax_element(intervals.begin(), intervals.end());
        std::vector<uint64_t> frames;
        for (size_t i = 1; i < clocks.size(); ++i)
            frames.push_back(clocks[i].nFrame - clocks[i - 1].nFrame);
        const auto [flo, fhi] = std::minmax_element(frames.begin(), frames.end());
        std::fprintf(stderr,
                     "clocks %zu; intervals %.0f..%.0f us (%lu..%lu frames), %ld of %zu within 0.1 ms of "
                     "%.1f us; median tempo %.4f BPM; %ld inside their period\n",
                     clocks.size(), *lo, *hi, static_cast<unsigned long>(*flo), static_cast<unsigned long>(*fhi),
                     static_cast<long>(nSteady), intervals.size(), clockUs, 60e6 / (24.0 * medianUs),
                     static_cast<long>(nInside));
    }
}

TEST_F(JackServer, StopAtLossStartAgainAtTheNextLockStopAtClose) {
    std::string error;
    auto clock = OpenMidiClock(error);
    ASSERT_NE(clock, nullptr) << error;
    Reader reader;
    ASSERT_TRUE(reader.Open());
    clock->Update(Locked(NowNs() + 50 * kMs, 140.0, 1));
    Wait(800 * kMs);
    BeatGrid lost = Locked(0, 140.0, 1);
    lost.bLocked = false;
    clock->Update(lost);
    Wait(500 * kMs);
    const size_t nAtRelock = reader.Events().size();
    clock->Update(Locked(NowNs() + 50 * kMs, 100.0, 2));
    Wait(800 * kMs);
    clock.reset();

    SKIP_READBACK_UNDER_TSAN();
    const auto events = reader.Events();
    const size_t nStop = IndexOf(events, 0xFC);
    ASSERT_NE(nStop, SIZE_MAX) << "a Stop at loss";
    EXPECT_EQ(events[0].nByte, 0xFA);
    EXPECT_GE(Clocks(events, 0, nStop).size(), 24u);
    EXPECT_EQ(nStop + 1, nAtRelock) << "nothing after the Stop until the lock comes back";
    ASSERT_LT(nAtRelock, events.size());
    EXPECT_EQ(events[nAtRelock].nByte, 0xFA);
    EXPECT_FALSE(Clocks(events, nAtRelock).empty());
    EXPECT_EQ(events.back().nByte, 0xFC) << "a Stop at close";
    EXPECT_EQ(IndexOf(events, 0xFC, nStop + 1), events.size() - 1);
}

// The program hands a grid after every pass; each hand-over is also when the clock looks after its
// server.
void UpdateFor(CBeatOutput& clock, int64_t nNs, bool bLocked) {
    static const int64_t nBeatNs = NowNs();
    for (int64_t t = 0; t < nNs; t += 20 * kMs) {
        BeatGrid grid = Locked(nBeatNs, 120.0, 1);
        grid.bLocked = bLocked;
        clock.Update(grid);
        Wait(20 * kMs);
    }
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(JackServer, TheClockGoesWithItsServerAndComesBackWithANewOneSayingSoOnceEach) {
    std::string error;
    auto clock = OpenMidiClock(error);
    ASSERT_NE(clock, nullptr) << error;
    UpdateFor(*clock, 300 * kMs, true);

    // Unlocked from here until the reader listens, so that what it reads begins with the Start.
    testing::internal::CaptureStderr();
    StopServer();
    UpdateFor(*clock, 2500 * kMs, false);  // two looks for a server that is not there
    StartServer();
    const bool bRestarted = s_bReady;
    UpdateFor(*clock, 1500 * kMs, false);  // the next look finds it
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(bRestarted) << "jackd did not start again";
    EXPECT_EQ(Count(said, "metrovo: MIDI clock stopped: lost the JACK server; trying again\n"), 1u) << said;
    EXPECT_EQ(Count(said, "metrovo: MIDI clock again, after "), 1u) << said;
    EXPECT_EQ(Count(said, "\n"), 2u) << "nothing else: " << said;

    // The new server has the port, and the clock runs on it from a new Start.
    Reader reader;
    ASSERT_TRUE(reader.Open()) << "metrovo:clock on the new server";
    UpdateFor(*clock, 1000 * kMs, true);
    clock.reset();
    SKIP_READBACK_UNDER_TSAN();
    const auto events = reader.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().nByte, 0xFA);
    EXPECT_GE(Clocks(events).size(), 24u);
    EXPECT_EQ(events.back().nByte, 0xFC) << "a Stop at close";
}

}  // namespace
