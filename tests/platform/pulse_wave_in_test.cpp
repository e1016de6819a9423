// The sound-server wave-in device against a private server whose default source is a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "platform/wave.h"
#include "tests/platform/private_server.h"

namespace {

using server_test::PrivateServer;
using server_test::SilentServer;
using server_test::WaitDone;

constexpr DWORD kBytes = 2048;

PCMWAVEFORMAT CaptureFormat() { return {WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16}; }

// A block of 2048 bytes that differs from every other block.
std::vector<char> Block(uint32_t index) {
    std::vector<char> bytes(kBytes);
    uint32_t x = index * 2654435761u + 12345;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Buffers the test queues at the device, each 2048 bytes.
struct Ring {
    std::vector<std::vector<char>> memory;
    std::vector<WAVEHDR> headers;
    explicit Ring(size_t count) : memory(count, std::vector<char>(kBytes)), headers(count) {
        for (size_t i = 0; i < count; ++i) {
            headers[i].lpData = memory[i].data();
            headers[i].dwBufferLength = kBytes;
        }
    }
};

void Queue(HWAVEIN device, WAVEHDR& header) {
    header.dwFlags = 0;
    ASSERT_EQ(waveInPrepareHeader(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
}

// One line when recording stopped, naming what was lost, and one when it came back, whatever the
// failed attempts between them, with the time away (s) within [nAtLeast, nAtMost].
void ExpectOnePair(const std::string& said, const std::string& lost, const std::string& without, double nAtLeast,
                   double nAtMost) {
    const std::string stopped = "metrovo: recording stopped: " + lost + "; trying again\n";
    const std::string again = "metrovo: recording again, after ";
    ASSERT_EQ(said.find(stopped), 0u) << said;
    const size_t at = stopped.size();
    ASSERT_EQ(said.find(again, at), at) << said;
    const std::string rest = said.substr(at + again.size());
    double seconds = 0;
    ASSERT_EQ(std::sscanf(rest.c_str(), "%lf", &seconds), 1) << said;
    EXPECT_NE(rest.find(" s without " + without + "\n"), std::string::npos) << said;
    EXPECT_GE(seconds, nAtLeast) << said;
    EXPECT_LE(seconds, nAtMost + 0.1) << said;
    EXPECT_EQ(said.find('\n', at) + 1, said.size()) << "more than one pair:\n" << said;
}

class PulseWaveIn : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.Ready()) << "no private server:\n" << m_server.Log(); }
    void TearDown() override {
        if (m_device != nullptr) {
            waveInReset(m_device);
            waveInClose(m_device);
        }
    }

    HWAVEIN Open() {
        const PCMWAVEFORMAT format = CaptureFormat();
        EXPECT_EQ(waveInOpen(&m_device, WAVE_MAPPER, &format, 0, 0, WAVE_ALLOWSYNC), MMSYSERR_NOERROR)
            << m_server.Log();
        return m_device;
    }

    PrivateServer m_server;
    HWAVEIN m_device = nullptr;
    Ring m_ring{4};  // outlives the device: TearDown resets and closes before members go
};

TEST_F(PulseWaveIn, WrittenBytesArriveUnchangedInQueueOrder) {
    HWAVEIN device = Open();
    ASSERT_NE(device, nullptr);
    for (WAVEHDR& h : m_ring.headers)
        Queue(device, h);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);

    // Rounds of one block per queued buffer, then re-queueing all of them in the same order.
    uint32_t next = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (size_t k = 0; k < m_ring.headers.size(); ++k)
            m_server.Write(Block(next + static_cast<uint32_t>(k)));
        for (size_t k = 0; k < m_ring.headers.size(); ++k) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(WaitDone(m_ring.headers[k]));
            EXPECT_EQ(m_ring.headers[k].dwBytesRecorded, kBytes);
            EXPECT_EQ(m_ring.memory[k], Block(next + static_cast<uint32_t>(k)));
            EXPECT_EQ(waveInUnprepareHeader(device, &m_ring.headers[k], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        next += static_cast<uint32_t>(m_ring.headers.size());
        for (WAVEHDR& h : m_ring.headers)
            Queue(device, h);
    }
}

// Once the source stops sending, nothing arrives any more; reset and close must not wait for it.
TEST_F(PulseWaveIn, ResetAndCloseReturnAfterTheSourceWentQuiet) {
    HWAVEIN device = Open();
    ASSERT_NE(device, nullptr);
    for (WAVEHDR& h : m_ring.headers)
        Queue(device, h);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    m_server.Write(Block(0));
    ASSERT_TRUE(WaitDone(m_ring.headers[0]));

    EXPECT_EQ(waveInUnprepareHeader(device, &m_ring.headers[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInClose(device), WAVERR_STILLPLAYING) << "buffers are still queued";
    EXPECT_EQ(waveInReset(device), MMSYSERR_NOERROR);
    for (WAVEHDR& h : m_ring.headers) {
        EXPECT_TRUE(h.dwFlags & WHDR_DONE);
        EXPECT_EQ(waveInUnprepareHeader(device, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(m_ring.headers[1].dwBytesRecorded, 0u);
    EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
    m_device = nullptr;
}

// A server that dies and comes back on the same socket: the device reconnects by itself, and the
// headers that waited meanwhile fill again, in queue order, with what the new server sends.
TEST_F(PulseWaveIn, RecordingComesBackWhenTheServerReturns) {
    HWAVEIN device = Open();
    ASSERT_NE(device, nullptr);
    for (WAVEHDR& h : m_ring.headers)
        Queue(device, h);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    m_server.Write(Block(0));
    ASSERT_TRUE(WaitDone(m_ring.headers[0]));

    ::testing::internal::CaptureStderr();
    const auto killed = std::chrono::steady_clock::now();
    m_server.Kill();
    // Away long enough for several attempts to fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(m_ring.headers[1].dwFlags & WHDR_DONE);
    // The program goes on as ever: the done header goes back to the end of the queue.
    EXPECT_EQ(waveInUnprepareHeader(device, &m_ring.headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    Queue(device, m_ring.headers[0]);

    m_server.Start();
    ASSERT_TRUE(m_server.Ready()) << m_server.Log();
    ASSERT_TRUE(m_server.WaitRecording()) << "the device did not come back to the server";
    for (uint32_t k = 1; k <= 4; ++k)
        m_server.Write(Block(k));
    for (uint32_t k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        const size_t slot = k % m_ring.headers.size();
        ASSERT_TRUE(WaitDone(m_ring.headers[slot]));
        EXPECT_EQ(m_ring.memory[slot], Block(k));
    }
    const double away = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    ExpectOnePair(::testing::internal::GetCapturedStderr(), "lost the sound server", "the sound server", 1.5, away);
}

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The position counts the samples that went into headers and says when the next one reached the
// server: written at real time, the audio has all been read, so that is about when it was written.
TEST_F(PulseWaveIn, PositionTellsWhenTheRecordedAudioReachedTheServer) {
    HWAVEIN device = Open();
    ASSERT_NE(device, nullptr);
    Ring ring(32);
    for (WAVEHDR& h : ring.headers)
        Queue(device, h);
    WAVEINTIME time;
    EXPECT_EQ(waveInGetPosition(device, &time, sizeof time), WAVERR_NOTIMING) << "not recording yet";
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    int64_t nWrittenNs = 0;
    for (uint32_t k = 0; k < 20; ++k) {
        std::this_thread::sleep_for(std::chrono::microseconds(23220));
        m_server.Write(Block(k));
        nWrittenNs = MonotonicNs();
    }
    ASSERT_TRUE(WaitDone(ring.headers[19]));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(waveInGetPosition(device, &time, sizeof time), MMSYSERR_NOERROR);
    EXPECT_EQ(time.qwSamples, 20u * 1024u);
    EXPECT_NEAR(double(time.llMonotonicNs - nWrittenNs) / 1e6, 0.0, 60.0) << "ms after the last write";
    EXPECT_EQ(waveInGetPosition(device, nullptr, sizeof time), MMSYSERR_INVALPARAM);
    waveInReset(device);
    for (WAVEHDR& h : ring.headers)
        waveInUnprepareHeader(device, &h, sizeof(WAVEHDR));
}

// A server that comes up a moment after the program (a login, a restart) is waited for.
TEST_F(PulseWaveIn, OpenWaitsForAServerThatIsStillComingUp) {
    m_server.Kill();
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        m_server.Start();
    });
    const HWAVEIN device = Open();
    later.join();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(m_server.Ready()) << m_server.Log();
    Queue(device, m_ring.headers[0]);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    m_server.Write(Block(7));
    ASSERT_TRUE(WaitDone(m_ring.headers[0]));
    EXPECT_EQ(m_ring.memory[0], Block(7));
}

// A stream the server ends (its source removed) is made again on whatever source is now the
// default.
TEST_F(PulseWaveIn, RecordingMovesOnWhenTheSourceIsRemoved) {
    HWAVEIN device = Open();
    ASSERT_NE(device, nullptr);
    for (WAVEHDR& h : m_ring.headers)
        Queue(device, h);
    ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
    m_server.Write(Block(0));
    ASSERT_TRUE(WaitDone(m_ring.headers[0]));

    ::testing::internal::CaptureStderr();
    const auto removed = std::chrono::steady_clock::now();
    const std::string modules = m_server.Pactl("list short modules");
    const size_t at = modules.find("\tmodule-pipe-source\t");
    ASSERT_NE(at, std::string::npos) << modules;
    const std::string index = modules.substr(modules.rfind('\n', at) + 1, at - (modules.rfind('\n', at) + 1));
    m_server.Pactl("unload-module " + index);
    const std::string other = m_server.Dir() + "/other.fifo";
    m_server.Pactl("load-module module-pipe-source source_name=other file=" + other +
                   " format=s16le rate=44100 channels=1");
    m_server.Pactl("set-default-source other");
    ASSERT_TRUE(m_server.WaitRecording()) << "the device did not record again";
    const int fifo = open(other.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    const std::vector<char> block = Block(1);
    EXPECT_EQ(write(fifo, block.data(), block.size()), ssize_t(block.size()));
    close(fifo);
    ASSERT_TRUE(WaitDone(m_ring.headers[1]));
    EXPECT_EQ(m_ring.memory[1], Block(1));
    // The server stayed: the lines say the stream went, not the server.
    const double away = std::chrono::duration<double>(std::chrono::steady_clock::now() - removed).count();
    ExpectOnePair(::testing::internal::GetCapturedStderr(), "lost the recording stream (its source may have gone)",
                  "a recording stream", 0, away);
}

// While the server is away the device keeps trying; reset and close end that at once, also when
// an attempt is half-way (a socket that accepts and never answers), and never wait for a server.
TEST_F(PulseWaveIn, ResetAndCloseWhileTheServerIsAwayReturnAtOnce) {
    struct Case {
        const char* name;
        bool bSilent;
    };
    for (const Case c : {Case{"no server", false}, Case{"a server that never answers", true}}) {
        SCOPED_TRACE(c.name);
        if (!m_server.Ready())
            m_server.Start();
        HWAVEIN device = Open();
        ASSERT_NE(device, nullptr);
        for (WAVEHDR& h : m_ring.headers)
            Queue(device, h);
        ASSERT_EQ(waveInStart(device), MMSYSERR_NOERROR);
        m_server.Write(Block(0));
        ASSERT_TRUE(WaitDone(m_ring.headers[0]));
        EXPECT_EQ(waveInUnprepareHeader(device, &m_ring.headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);

        m_server.Kill();
        const SilentServer silent(c.bSilent ? m_server.Socket() : m_server.Dir() + "/unused");
        ASSERT_TRUE(silent.Ok());
        // Long enough for the first attempt to be under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        Queue(device, m_ring.headers[0]);

        EXPECT_EQ(waveInReset(device), MMSYSERR_NOERROR);
        for (WAVEHDR& h : m_ring.headers) {
            EXPECT_TRUE(h.dwFlags & WHDR_DONE);
            EXPECT_EQ(waveInUnprepareHeader(device, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
        EXPECT_EQ(waveInClose(device), MMSYSERR_NOERROR);
        m_device = nullptr;
    }
}

// The whole road from the sound server to the processing pass: blocks written into the default
// source come out of the capture ring unchanged and in order, across the ring's wrap.
TEST_F(PulseWaveIn, BlocksReachTheCaptureRingUnchangedAndInOrder) {
    ClearBuffers();
    ASSERT_EQ(OpenCapture(m_device), TRUE);
    constexpr uint32_t kBlocks = 400;
    uint32_t written = 0;
    uint32_t received = 0;
    for (int spins = 0; received < kBlocks && spins < 20000; ++spins) {
        // Never more in flight than the ring holds, so nothing is dropped.
        while (written < kBlocks && written - received < 200)
            m_server.Write(Block(written++));
        bool any = false;
        while (const int16_t* samples = NextBlock(m_device)) {
            const char* bytes = reinterpret_cast<const char*>(samples);
            const std::vector<char> expected = Block(received);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), bytes)) << "block " << received;
            ReturnBlock(m_device);
            ++received;
            any = true;
        }
        if (!any)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(received, kBlocks);
    EXPECT_EQ(g_nNextBuffer, int32_t(kBlocks % kCaptureBuffers));
    CloseCapture(m_device);
    EXPECT_EQ(m_device, nullptr);
}

// Opening without a usable server fails, and does so by itself: the deadline ends the wait for a
// server that accepts the connection but never answers.
TEST(PulseWaveInOpen, FailsWithoutAnAnsweringServer) {
    char pattern[] = "/tmp/metrovo-silent-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string silentPath = dir + "/silent";
    const int silent = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", silentPath.c_str());
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 4), 0);

    struct Case {
        const char* name;
        std::string server;
    };
    const Case cases[] = {
        {"no socket", "unix:" + dir + "/none"},
        {"silent server", "unix:" + silentPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("PULSE_SERVER", c.server.c_str(), 1);
        HWAVEIN device = nullptr;
        const PCMWAVEFORMAT format = CaptureFormat();
        EXPECT_NE(waveInOpen(&device, WAVE_MAPPER, &format, 0, 0, WAVE_ALLOWSYNC), MMSYSERR_NOERROR);
        EXPECT_EQ(device, nullptr);
    }
    unsetenv("PULSE_SERVER");
    close(silent);
    std::filesystem::remove_all(dir);
}

TEST(PulseWaveInOpen, RefusesEveryOtherFormat) {
    struct Case {
        const char* name;
        PCMWAVEFORMAT format;
    };
    const Case cases[] = {
        {"stereo", {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16}},
        {"48000 Hz", {WAVE_FORMAT_PCM, 1, 48000, 96000, 2, 16}},
        {"8-bit", {WAVE_FORMAT_PCM, 1, 44100, 44100, 1, 8}},
        {"not PCM", {3, 1, 44100, 88200, 2, 16}},
        {"inconsistent rate", {WAVE_FORMAT_PCM, 1, 44100, 44100, 2, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWAVEIN device = nullptr;
        EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &c.format, 0, 0, WAVE_ALLOWSYNC), WAVERR_BADFORMAT);
        EXPECT_EQ(device, nullptr);
    }
}

}  // namespace
