// The OSC output: the name resolved at open, a connected UDP socket, and a scheduler thread that
// sleeps to absolute CLOCK_MONOTONIC deadlines and wakes early when the window hands a new grid.
#include "outputs/osc_output.h"

#include <lo/lo.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "outputs/grid_mailbox.h"

namespace {

constexpr int64_t kSecondNs = 1000000000;
constexpr int64_t kTempoRepeatNs = kSecondNs;  // the tempo goes out again after this, unchanged
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kSecondNs + ts.tv_nsec;
}

// Whether the scheduler must look again now: the grid's pass-to-pass wobble of a few hundred
// microseconds reaches it at its next deadline anyway, through the mailbox.
constexpr int64_t kWakeShiftNs = 1000000;

int64_t Magnitude(int64_t n) { return n < 0 ? -n : n; }

bool Moved(const BeatGrid& a, const BeatGrid& b) {
    if (a.bLocked != b.bLocked || a.nReadoutTenths != b.nReadoutTenths || a.nGeneration != b.nGeneration)
        return true;
    if (!a.bLocked)
        return false;
    if (Magnitude(a.nPeriodNs - b.nPeriodNs) > kWakeShiftNs || b.nPeriodNs <= 0)
        return true;
    // The phase moved, on the circle of one period.
    int64_t nShiftNs = (a.nBeatNs - b.nBeatNs) % b.nPeriodNs;
    if (nShiftNs > b.nPeriodNs / 2)
        nShiftNs -= b.nPeriodNs;
    else if (nShiftNs < -b.nPeriodNs / 2)
        nShiftNs += b.nPeriodNs;
    return Magnitude(nShiftNs) > kWakeShiftNs;
}

// Splits "HOST:PORT" or "[HOST]:PORT"; the port must be a number, 1 to 65535.
bool SplitHostPort(const std::string& text, std::string& host, std::string& port, std::string& error) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        error = "--osc: expected HOST:PORT, got '" + text + "'";
        return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty()) {
        error = "--osc: no host in '" + text + "'";
        return false;
    }
    int nPort = 0;
    for (char c : port) {
        if (c < '0' || c > '9' || nPort > 65535) {
            nPort = -1;
            break;
        }
        nPort = nPort * 10 + (c - '0');
    }
    if (port.empty() || nPort < 1 || nPort > 65535) {
        error = "--osc: the port must be a number from 1 to 65535, got '" + port + "'";
        return false;
    }
    return true;
}

// A UDP socket connected to the first address of host that takes one; -1 and error otherwise.
int ConnectUdp(const std::string& host, const std::string& port, const std::string& text, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) {
        error = "--osc: cannot resolve '" + host + "': " + gai_strerror(rc);
        return -1;
    }
    int nErrno = 0;
    int fd = -1;
    for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd >= 0 && connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            nErrno = errno;
            close(fd);
            fd = -1;
        } else if (fd < 0) {
            nErrno = errno;
        }
    }
    freeaddrinfo(list);
    if (fd < 0)
        error = "--osc: cannot send to '" + text + "': " + std::strerror(nErrno);
    return fd;
}

class COscOutput final : public CBeatOutput {
public:
    COscOutput(int socketFd, int wakeFd, int timerFd, OscSendHook hook)
        : m_hSocket(socketFd), m_hWake(wakeFd), m_hTimer(timerFd), m_hook(std::move(hook)) {
        m_thread = std::thread([this] { Run(); });
    }

    ~COscOutput() override {
        m_bClosing.store(true, std::memory_order_release);
        Wake();
        m_thread.join();
        close(m_hTimer);
        close(m_hWake);
        close(m_hSocket);
    }

    // Window's thread: publish, and wake the scheduler only when the grid moved by more than its
    // wobble; each wake costs the scheduler a pass. Neither waits.
    void Update(const BeatGrid& grid) override {
        m_mailbox.Write(grid);
        if (!Moved(grid, m_woken))
            return;
        m_woken = grid;
        Wake();
    }

private:
    void Wake() {
        const uint64_t nOne = 1;
        // Fails only when the counter is full, and then the scheduler is already due to wake.
        [[maybe_unused]] ssize_t n = write(m_hWake, &nOne, sizeof nOne);
    }

    // Scheduler thread from here on.
    void Run();
    void Send(const char* path, char type, float fValue, int32_t nValue);
    void SleepUntil(int64_t nDeadlineNs);

    int m_hSocket;
    int m_hWake;   // eventfd: the window's thread adds to it when a grid arrives or at close
    int m_hTimer;  // timerfd on CLOCK_MONOTONIC, armed to absolute deadlines
    OscSendHook m_hook;
    CGridMailbox m_mailbox;
    std::atomic<bool> m_bClosing{false};
    BeatGrid m_woken;  // window's thread only: the grid at the last wake
    std::thread m_thread;
};

void COscOutput::Send(const char* path, char type, float fValue, int32_t nValue) {
    if (m_hook)
        m_hook(path);
    lo_message msg = lo_message_new();
    if (msg == nullptr)
        return;
    if (type == 'f')
        lo_message_add_float(msg, fValue);
    else
        lo_message_add_int32(msg, nValue);
    char buf[64];  // the longest message here is 28 bytes
    size_t nSize = lo_message_length(msg, path);
    if (nSize <= sizeof buf && lo_message_serialise(msg, path, buf, &nSize) != nullptr) {
        // UDP: a receiver that is not (yet) listening is not this sender's failure.
        [[maybe_unused]] ssize_t n = send(m_hSocket, buf, nSize, MSG_NOSIGNAL);
    }
    lo_message_free(msg);
}

void COscOutput::SleepUntil(int64_t nDeadlineNs) {
    itimerspec due{};
    if (nDeadlineNs != kNever) {
        // A zero it_value disarms the timer; a deadline at or before 0 is long past anyway.
        const int64_t nAt = nDeadlineNs > 0 ? nDeadlineNs : 1;
        due.it_value.tv_sec = static_cast<time_t>(nAt / kSecondNs);
        due.it_value.tv_nsec = static_cast<long>(nAt % kSecondNs);
    }
    timerfd_settime(m_hTimer, TFD_TIMER_ABSTIME, &due, nullptr);
    pollfd fds[2] = {{m_hWake, POLLIN, 0}, {m_hTimer, POLLIN, 0}};
    if (poll(fds, 2, -1) <= 0)
        return;
    uint64_t nCount = 0;
    // Reading clears what woke the poll; the counts themselves do not matter.
    for (const pollfd& fd : fds) {
        if (fd.revents & POLLIN) {
            [[maybe_unused]] ssize_t n = read(fd.fd, &nCount, sizeof nCount);
        }
    }
}

void COscOutput::Run() {
    // Deadlines are met to the microsecond; the default slack would let the kernel add 50 µs. On a
    // busy machine an ordinary thread waits for a core for milliseconds, now and then a hundred:
    // the lowest realtime priority, where the system grants it, puts the few sends first. The
    // thread sleeps between them, so it takes nothing from the rest.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // refused: ordinary priority stays

    BeatGrid grid;
    bool bLockSent = false;        // the receiver was told lock 1 and not yet 0
    bool bWasLocked = false;       // the grid was locked when last looked at
    uint32_t nGeneration = 0;      // the grid's generation when last looked at, while locked
    int32_t nCount = 0;            // beats sent
    int64_t nLastBeatNs = 0;       // grid time of the last beat sent, when nCount > 0
    int64_t nStartFloorNs = 0;     // after a lock begins, beats start after this
    bool bFloorIsStart = false;    // no beat sent since the lock began
    int32_t nTempoSentTenths = 0;  // tenths of a BPM; 0: none sent for the current readout
    int64_t nTempoDueNs = kNever;  // the tempo's next repeat

    for (;;) {
        m_mailbox.TryRead(grid);  // on a torn read the previous grid stands; a wake follows the write
        const bool bClosing = m_bClosing.load(std::memory_order_acquire);
        const int64_t nNowNs = MonotonicNs();
        const bool bLocked = !bClosing && grid.bLocked && grid.nPeriodNs > 0;

        if (!bLocked && bLockSent) {
            Send("/metrovo/lock", 'i', 0.0f, 0);
            bLockSent = false;
        }
        if (bClosing)
            return;

        if (grid.nReadoutTenths <= 0) {
            nTempoSentTenths = 0;
            nTempoDueNs = kNever;
        } else if (grid.nReadoutTenths != nTempoSentTenths || nNowNs >= nTempoDueNs) {
            Send("/metrovo/tempo", 'f', static_cast<float>(grid.nReadoutTenths) / 10.0f, 0);
            nTempoSentTenths = grid.nReadoutTenths;
            nTempoDueNs = nNowNs + kTempoRepeatNs;
        }

        int64_t nBeatDueNs = kNever;
        if (bLocked) {
            const int64_t nPeriodNs = grid.nPeriodNs;
            if (!bWasLocked || grid.nGeneration != nGeneration) {
                // Beats of a new grid already past when it is first seen are not sent late: they would
                // be off the grid; and whatever its phase, no beat comes within half a period of the
                // last one sent.
                nStartFloorNs = nNowNs;
                if (nCount > 0 && nLastBeatNs + nPeriodNs / 2 > nStartFloorNs)
                    nStartFloorNs = nLastBeatNs + nPeriodNs / 2;
                bFloorIsStart = true;
            }
            nGeneration = grid.nGeneration;
            const int64_t nFloorNs = bFloorIsStart ? nStartFloorNs : nLastBeatNs + nPeriodNs / 2;
            int64_t nNextNs = FirstBeatAfter(grid.nBeatNs, nPeriodNs, nFloorNs);
            if (nNextNs <= nNowNs) {
                // Due, or late because the previous send took long: send it now, once. Beats that
                // are more than a period late are gone; only the latest of them goes out.
                if (nNowNs - nNextNs >= nPeriodNs)
                    nNextNs = FirstBeatAfter(grid.nBeatNs, nPeriodNs, nNowNs - nPeriodNs);
                if (!bLockSent) {
                    Send("/metrovo/lock", 'i', 0.0f, 1);
                    bLockSent = true;
                }
                Send("/metrovo/beat", 'i', 0.0f, ++nCount);
                nLastBeatNs = nNextNs;
                bFloorIsStart = false;
                bWasLocked = true;
                continue;  // the next beat may be due already
            }
            nBeatDueNs = nNextNs;
        }
        bWasLocked = bLocked;
        SleepUntil(nBeatDueNs < nTempoDueNs ? nBeatDueNs : nTempoDueNs);
    }
}

}  // namespace

std::unique_ptr<CBeatOutput> OpenOscOutput(const char* hostPort, std::string& error, OscSendHook hook) {
    const std::string text = hostPort != nullptr ? hostPort : "";
    std::string host, port;
    if (!SplitHostPort(text, host, port, error))
        return nullptr;
    const int hSocket = ConnectUdp(host, port, text, error);
    if (hSocket < 0)
        return nullptr;
    const int hWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int hTimer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (hWake < 0 || hTimer < 0) {
        error = std::string("--osc: cannot make the sender's timer: ") + std::strerror(errno);
        for (int fd : {hSocket, hWake, hTimer})
            if (fd >= 0)
                close(fd);
        return nullptr;
    }
    return std::make_unique<COscOutput>(hSocket, hWake, hTimer, std::move(hook));
}
