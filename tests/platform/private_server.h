// A private sound server for one test, whose default source is a pipe the test writes into, and
// a socket that never answers; for the tests of the sound-server device. The test's target defines
// METROVO_PRIVATE_PULSE, the script that runs the server.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave.h"

extern char** environ;

namespace server_test {

// Waits until header is done, bounded only so that a broken device fails instead of hanging.
inline bool WaitDone(const WAVEHDR& header) {
    for (int i = 0; i < 20000; ++i) {
        if (header.dwFlags & WHDR_DONE)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

inline std::string Run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, pipe) != nullptr)
            out += buf;
        pclose(pipe);
    }
    return out;
}

// A private sound server for one test, started by the script beside the build, killed at the end.
// Started again, it listens on the same socket, as a restarted desktop server does.
class PrivateServer {
public:
    PrivateServer() {
        char pattern[] = "/tmp/metrovo-pulse-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        m_dir = pattern;
        setenv("PULSE_SERVER", Address().c_str(), 1);
        Start();
    }

    ~PrivateServer() {
        unsetenv("PULSE_SERVER");
        Kill();
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }

    bool Ready() const { return m_ready && m_fifo >= 0; }
    std::string Log() const {
        std::ifstream in(m_dir + "/server.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string Dir() const { return m_dir; }
    std::string Socket() const { return m_dir + "/pulse-native"; }
    std::string Address() const { return "unix:" + Socket(); }

    // Starts the server and waits until its default source is there.
    void Start() {
        m_ready = false;
        const std::string script = METROVO_PRIVATE_PULSE;
        const char* argv[] = {"bash", script.c_str(), m_dir.c_str(), "60", nullptr};
        if (posix_spawnp(&m_pid, "bash", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            m_pid = -1;
            return;
        }
        for (int i = 0; i < 200 && !m_ready; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            m_ready = Pactl("list short sources").find("fifo_in") != std::string::npos;
            if (!m_ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The pipe module holds the read end, so this neither blocks nor fails.
        m_fifo = open((m_dir + "/mic.fifo").c_str(), O_WRONLY | O_NONBLOCK);
    }

    std::string Pactl(const std::string& args) const {
        return Run("timeout 5 pactl -s " + Address() + " " + args + " 2>/dev/null");
    }

    // Waits until a client records from the server; false if none does within 20 s.
    bool WaitRecording() const {
        for (int i = 0; i < 400; ++i) {
            if (!Pactl("list short source-outputs").empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Writes into the default source, waiting whenever the pipe is full.
    void Write(const std::vector<char>& bytes) {
        size_t at = 0;
        for (int spins = 0; at < bytes.size() && spins < 20000; ++spins) {
            const ssize_t n = write(m_fifo, bytes.data() + at, bytes.size() - at);
            if (n > 0)
                at += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(at, bytes.size());
    }

    // Kills the server outright, as a crash would, and waits until it is gone.
    void Kill() {
        if (m_fifo >= 0)
            close(m_fifo);
        m_fifo = -1;
        m_ready = false;
        if (m_pid <= 0)
            return;
        // The script has become `timeout`; the server is its only child.
        std::ifstream children("/proc/" + std::to_string(m_pid) + "/task/" + std::to_string(m_pid) + "/children");
        pid_t server = 0;
        if (children >> server && server > 0)
            kill(server, SIGKILL);
        else
            kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    std::string m_dir;
    pid_t m_pid = -1;
    bool m_ready = false;
    int m_fifo = -1;
};

// A socket that accepts connections and never answers, in place of a server.
class SilentServer {
public:
    explicit SilentServer(const std::string& path) : m_path(path) {
        std::filesystem::remove(path);
        m_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        m_ok = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               listen(m_fd, 4) == 0;
    }
    ~SilentServer() {
        if (m_fd >= 0)
            close(m_fd);
        std::filesystem::remove(m_path);
    }
    bool Ok() const { return m_ok; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_ok = false;
};

}  // namespace server_test
