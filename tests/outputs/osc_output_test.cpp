// The OSC output against a receiver on the loopback address that stamps each datagram on arrival.
#include <gtest/gtest.h>

#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "outputs/osc_output.h"

namespace {

// Times in these tests are int64_t nanoseconds, so a count of milliseconds is multiplied by this:
// 200 * kMs is 200 ms.
constexpr int64_t kMs = 1000000;

// Beat times given to Update() and arrival times in Message both come from this clock, so they can
// be subtracted directly.
int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast comes before the multiplication so that the product is 64-bit even where time_t is
    // narrower.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One received datagram. Collect() appends the type string to the path, as in "/metrovo/beat i",
// and fills the value that matches the first type; the other value stays zero.
struct Message {
    int64_t nAtNs;  // arrival, CLOCK_MONOTONIC
    std::string path;
    float fValue = 0.0f;
    int32_t nValue = 0;
};

// A UDP socket bound to 127.0.0.1 on a port the system picks.
class Receiver {
public:
    Receiver() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        const int nOn = 1;
        // Asks the kernel to attach a receive time to each datagram. Without it ArrivalNs() finds
        // no stamp and falls back to the time of reading.
        setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &nOn, sizeof nOn);
        // The port in addr is still zero here, which makes the system pick a free one;
        // getsockname() then reads back which.
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_nPort = ntohs(addr.sin_port);
    }
    ~Receiver() { close(m_fd); }

    std::string Target() const { return "127.0.0.1:" + std::to_string(m_nPort); }

    // Takes what arrives for the next nForNs, into Messages().
    void Collect(int64_t nForNs) {
        // The end is fixed once, so a steady stream of datagrams cannot stretch the collection.
        const int64_t nUntilNs = NowNs() + nForNs;
        for (int64_t nNowNs = NowNs(); nNowNs < nUntilNs; nNowNs = NowNs()) {
            pollfd fd{m_fd, POLLIN, 0};
            // The division rounds down and the 1 is added back: with 0.4 ms left the timeout is 1
            // ms, not 0, so the loop does not spin. The price is that a collection can overrun by
            // up to about a millisecond.
            if (poll(&fd, 1, static_cast<int>((nUntilNs - nNowNs) / kMs) + 1) <= 0)
                continue;
            char buf[512];
            // recvmsg() writes cmsghdr structures into this buffer, so it needs their alignment,
            // which a plain char array does not promise.
            alignas(cmsghdr) char control[128];
            iovec iov{buf, sizeof buf};
            msghdr header{};
            header.msg_iov = &iov;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(m_fd, &header, 0);
            if (n <= 0)
                continue;
            const int64_t nAtNs = ArrivalNs(header);
            Message msg{nAtNs, lo_get_path(buf, n)};
            int nResult = 0;
            // A datagram that does not decode is still recorded, with its bare path and no types,
            // so Messages() shows it while a lookup by path and types does not match it.
            if (lo_message m = lo_message_deserialise(buf, static_cast<size_t>(n), &nResult)) {
                const char* types = lo_message_get_types(m);
                lo_arg** argv = lo_message_get_argv(m);
                // For a message without arguments the type string is empty, so types[0] is the
                // terminator, neither branch runs and argv is not touched.
                if (types[0] == 'f')
                    msg.fValue = argv[0]->f;
                else if (types[0] == 'i')
                    msg.nValue = argv[0]->i;
                // types and argv belong to m, so they are used before lo_message_free().
                msg.path += std::string(" ") + types;
                lo_message_free(m);
            }
            m_messages.push_back(msg);
        }
    }

    const std::vector<Message>& Messages() const { return m_messages; }
    // Returns copies in order of reading, so the result stays valid when a later Collect() makes
    // m_messages grow, which a reference into Messages() would not.
    std::vector<Message> Only(const std::string& pathAndTypes) const {
        std::vector<Message> out;
        for (const Message& m : m_messages)
            if (m.path == pathAndTypes)
                out.push_back(m);
        return out;
    }

private:
    // The kernel's stamp of the datagram's arrival, moved to the monotonic clock: the moment this
    // thread got to read it is later by however long it waited for a core.
    static int64_t ArrivalNs(msghdr& header) {
        // The two clocks are read back to back, because any delay between the readings goes
        // straight into the converted time.
        const int64_t nNowNs = NowNs();
        timespec real{};
        clock_gettime(CLOCK_REALTIME, &real);
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                // The nanosecond difference may be negative and the seconds make up for it: now 12
                // s + 100 ns and a stamp of 11 s + 999999900 ns give 1000000000 - 999999800 = 200
                // ns ago.
                const int64_t nAgoNs = (real.tv_sec - stamp.tv_sec) * 1000000000LL + (real.tv_nsec - stamp.tv_nsec);
                return nNowNs - nAgoNs;
            }
        }
        return nNowNs;
    }

    int m_fd = -1;
    int m_nPort = 0;
    // Grows over successive Collect() calls and is not cleared, so the counts a test checks cover
    // its whole run.
    std::vector<Message> m_messages;
};

BeatGrid Locked(int64_t nBeatNs, int64_t nPeriodNs, uint32_t nGeneration) {
    BeatGrid grid;
    grid.bLocked = true;
    grid.nBeatNs = nBeatNs;
    grid.nPeriodNs = nPeriodNs;
    // Tenths of a beat per minute: 600 s in nanoseconds divided by the period. 200 ms gives 3000,
    // that is 300.0. The period must not be zero.
    grid.nReadoutTenths = static_cast<int32_t>(600000000000LL / nPeriodNs);
    grid.nGeneration = nGeneration;
    return grid;
}

// How far t is from the nearest beat of the grid, nanoseconds.
int64_t FromGrid(int64_t nAtNs, int64_t nBeatNs, int64_t nPeriodNs) {
    // The remainder takes the sign of the dividend, so a time before nBeatNs gives a negative one,
    // which is lifted into 0..period-1 below.
    int64_t nOff = (nAtNs - nBeatNs) % nPeriodNs;
    if (nOff < 0)
        nOff += nPeriodNs;
    // Past half a period the next beat is nearer and the result turns negative: with a 200 ms
    // period, 30 ms after a beat is +30 ms, and 190 ms after it is -10 ms.
    return nOff <= nPeriodNs / 2 ? nOff : nOff - nPeriodNs;
}

// The median of the beats' distances from the grid: a beat that waited for a core on a loaded
// machine moves it little, a sender off the grid moves it all.
int64_t MedianFromGrid(const std::vector<Message>& beats, int64_t nBeatNs, int64_t nPeriodNs) {
    std::vector<int64_t> off;
    for (const Message& beat : beats)
        off.push_back(std::abs(FromGrid(beat.nAtNs, nBeatNs, nPeriodNs)));
    std::sort(off.begin(), off.end());
    // An even count takes the upper of the two middle values. No beats gives 0, which would pass
    // an upper bound, so the callers first assert that there are enough beats.
    return off.empty() ? 0 : off[off.size() / 2];
}

// Uses EXPECT because ASSERT needs a function returning void. The receiver comes first in each
// test: its port is part of the target, and it is destroyed after the output, so its socket is
// still open while the output closes.
std::unique_ptr<CBeatOutput> Open(const Receiver& receiver, OscSendHook hook = {}) {
    std::string error;
    auto output = OpenOscOutput(receiver.Target().c_str(), error, std::move(hook));
    EXPECT_TRUE(output) << error;
    return output;
}

// The numbers must run without a gap or a repeat, so both a lost beat and a doubled one fail here:
// with nFirst 1, beats[2] must carry 3.
void ExpectCountsFrom(const std::vector<Message>& beats, int32_t nFirst) {
    for (size_t i = 0; i < beats.size(); ++i)
        EXPECT_EQ(beats[i].nValue, nFirst + static_cast<int32_t>(i)) << "beat " << i;
}

TEST(OscOutput, RejectsMalformedTargetsWithOneLine) {
    // Covers a missing host, a missing port, ports just outside 1..65535, trailing text, a number
    // too large for 32 bits and empty brackets.
    const char* targets[] = {"",
                             "127.0.0.1",
                             "127.0.0.1:",
                             ":9000",
                             "127.0.0.1:0",
                             "127.0.0.1:65536",
                             "127.0.0.1:12x",
                             "127.0.0.1:99999999999",
                             "[]:9000"};
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        std::string error;
        EXPECT_EQ(OpenOscOutput(target, error), nullptr);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    std::string error;
    EXPECT_EQ(OpenOscOutput(nullptr, error), nullptr);
    EXPECT_FALSE(error.empty());
}

// Opening sends nothing: the sender waits for a grid.
TEST(OscOutput, AcceptsAddressesOfBothFamilies) {
    std::string error;
    EXPECT_NE(OpenOscOutput("127.0.0.1:9", error), nullptr) << error;
    const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    loopback.sin6_port = htons(9);
    // Connecting a datagram socket sends nothing; it just shows whether the system can reach the
    // IPv6 loopback. The IPv4 check above has already run when the test is skipped.
    const bool bHasV6 = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
    if (fd >= 0)
        close(fd);
    if (!bHasV6)
        GTEST_SKIP() << "no IPv6 loopback here";
    for (const char* target : {"[::1]:9", "::1:9"}) {
        SCOPED_TRACE(target);
        EXPECT_NE(OpenOscOutput(target, error), nullptr) << error;
    }
}

TEST(OscOutput, BeatsGoOutOnTheGridAfterLockCountingFromOne) {
    Receiver receiver;
    auto output = Open(receiver);
    const int64_t nPeriodNs = 200 * kMs;
    const int64_t nBeatNs = NowNs() + 50 * kMs;
    output->Update(Locked(nBeatNs, nPeriodNs, 1));
    // Beats fall due at 50, 250, 450, 650, 850 and 1050 ms. Five are required below, so the last
    // may miss the window.
    receiver.Collect(1100 * kMs);

    const auto& all = receiver.Messages();
    const auto beats = receiver.Only("/metrovo/beat i");
    ASSERT_GE(beats.size(), 5u);
    ExpectCountsFrom(beats, 1);
    // The median carries the tight 5 ms bound; the single beats below get a quarter period, 50 ms,
    // because one of them may be delayed by a busy machine.
    EXPECT_LT(MedianFromGrid(beats, nBeatNs, nPeriodNs), 5 * kMs);
    for (const Message& beat : beats)
        EXPECT_LT(std::abs(FromGrid(beat.nAtNs, nBeatNs, nPeriodNs)), nPeriodNs / 4);
    for (size_t i = 1; i < beats.size(); ++i)
        EXPECT_GT(beats[i].nAtNs - beats[i - 1].nAtNs, nPeriodNs / 2);
    // Lock 1 comes once, right before the first beat.
    const auto firstBeat = std::find_if(all.begin(), all.end(),
                                        [](const Message& m) { return m.path == "/metrovo/beat i"; });
    // std::prev() below needs an element before the first beat.
    ASSERT_NE(firstBeat, all.begin());
    EXPECT_EQ(std::prev(firstBeat)->path, "/metrovo/lock i");
    EXPECT_EQ(std::prev(firstBeat)->nValue, 1);
    EXPECT_EQ(receiver.Only("/metrovo/lock i").size(), 1u);
    const auto tempo = receiver.Only("/metrovo/tempo f");
    ASSERT_FALSE(tempo.empty());
    EXPECT_FLOAT_EQ(tempo.front().fValue, 300.0f);
}

TEST(OscOutput, TempoOnEachChangeAndOnceASecond) {
    Receiver receiver;
    auto output = Open(receiver);
    BeatGrid grid;  // a readout without a beat: the tempo goes out all the same
    grid.nReadoutTenths = 1200;
    const int64_t nStartNs = NowNs();
    output->Update(grid);
    // Long enough for the sends at 0, 1 and 2 s, and ending well before one at 3 s.
    receiver.Collect(2300 * kMs);
    grid.nReadoutTenths = 1255;
    const int64_t nChangeNs = NowNs();
    output->Update(grid);
    // Ends about 2.6 s after the start, before a repeat counted from the start (3 s) or from the
    // change (3.3 s), so the change accounts for one message.
    receiver.Collect(300 * kMs);
    grid.nReadoutTenths = 0;  // no readout: nothing to repeat
    output->Update(grid);
    // Runs to about 3.8 s, past both of those times, so a repeat that had not stopped would make a
    // fifth message.
    receiver.Collect(1200 * kMs);

    const auto tempo = receiver.Only("/metrovo/tempo f");
    ASSERT_EQ(tempo.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(tempo[i].fValue, 120.0f);
        EXPECT_NEAR(static_cast<double>(tempo[i].nAtNs - nStartNs), i * 1e9, 100e6);
    }
    EXPECT_FLOAT_EQ(tempo[3].fValue, 125.5f);
    EXPECT_LT(tempo[3].nAtNs - nChangeNs, 50 * kMs);
    EXPECT_TRUE(receiver.Only("/metrovo/beat i").empty());
    EXPECT_TRUE(receiver.Only("/metrovo/lock i").empty());
}

TEST(OscOutput, LossSendsLockZeroAndSilenceAndTheCountGoesOnAtTheNextLock) {
    Receiver receiver;
    auto output = Open(receiver);
    const int64_t nPeriodNs = 150 * kMs;
    output->Update(Locked(NowNs() + 20 * kMs, nPeriodNs, 1));
    // Beats fall due at 20, 170, 320, 470 and 620 ms, five in all; the six required at the end
    // therefore need beats from the second lock too.
    receiver.Collect(700 * kMs);
    // The period, and with it the readout, stays valid while the lock is gone, which is why tempo
    // messages are allowed during the silence.
    BeatGrid lost = Locked(0, nPeriodNs, 1);
    lost.bLocked = false;
    const int64_t nLostNs = NowNs();
    output->Update(lost);
    receiver.Collect(600 * kMs);
    // Marks where the silent stretch ends in the message list; what comes after belongs to the new
    // lock.
    const size_t nBeforeRelock = receiver.Messages().size();
    output->Update(Locked(NowNs() + 20 * kMs, nPeriodNs, 2));
    receiver.Collect(500 * kMs);

    const auto& all = receiver.Messages();
    const auto lock = receiver.Only("/metrovo/lock i");
    ASSERT_EQ(lock.size(), 3u);
    EXPECT_EQ(lock[0].nValue, 1);
    EXPECT_EQ(lock[1].nValue, 0);
    EXPECT_EQ(lock[2].nValue, 1);
    // The next beat would have been about 70 ms after the loss, so this bound also shows that lock
    // 0 does not wait for it.
    EXPECT_LT(lock[1].nAtNs - nLostNs, 50 * kMs);
    // Between lock 0 and the new lock, nothing but the tempo.
    for (size_t i = 0; i < nBeforeRelock; ++i) {
        if (all[i].nAtNs > lock[1].nAtNs) {
            EXPECT_EQ(all[i].path, "/metrovo/tempo f");
        }
    }
    const auto beats = receiver.Only("/metrovo/beat i");
    ASSERT_GE(beats.size(), 6u);
    ExpectCountsFrom(beats, 1);
}

// A new generation moves the phase; whatever the shift, the next beat is on the new grid, none
// comes within half a period of the last, and the count carries on.
TEST(OscOutput, NewGenerationRephasesWithoutCloseBeats) {
    const int64_t nPeriodNs = 200 * kMs;
    // The shifts lie on both sides of half a period. The last old beat is at 420 ms and the switch
    // at 500. A shift of 90 puts a new beat at 510, only 90 ms later, so it must be left out and
    // 710 comes next; a shift of 110 puts one at 530, which is far enough away.
    for (const int64_t nShiftNs : {30 * kMs, 90 * kMs, 110 * kMs, 170 * kMs}) {
        SCOPED_TRACE(nShiftNs / kMs);
        Receiver receiver;
        auto output = Open(receiver);
        const int64_t nBeatNs = NowNs() + 20 * kMs;
        output->Update(Locked(nBeatNs, nPeriodNs, 1));
        receiver.Collect(500 * kMs);  // beats at 20, 220, 420 ms
        const int64_t nSwitchNs = NowNs();
        const int64_t nNewBeatNs = nBeatNs + nShiftNs;
        output->Update(Locked(nNewBeatNs, nPeriodNs, 2));
        receiver.Collect(700 * kMs);

        const auto beats = receiver.Only("/metrovo/beat i");
        ASSERT_GE(beats.size(), 5u);
        ExpectCountsFrom(beats, 1);
        for (size_t i = 1; i < beats.size(); ++i)
            EXPECT_GE(beats[i].nAtNs - beats[i - 1].nAtNs, nPeriodNs / 2) << "beat " << i;
        std::vector<Message> after;
        for (const Message& beat : beats) {
            // The 5 ms margin keeps a beat that was already on its way at the switch from being
            // judged by the new grid.
            if (beat.nAtNs > nSwitchNs + 5 * kMs)
                after.push_back(beat);
        }
        ASSERT_GE(after.size(), 2u);
        EXPECT_LT(MedianFromGrid(after, nNewBeatNs, nPeriodNs), 5 * kMs);
        for (const Message& beat : after)
            EXPECT_LT(std::abs(FromGrid(beat.nAtNs, nNewBeatNs, nPeriodNs)), nPeriodNs / 4);
    }
}

// The second beat's send is held up past the third's time: the third goes out once, late, right
// after; the fourth is on time again.
TEST(OscOutput, BeatDueWhileThePreviousIsSentIsNeitherLostNorDoubled) {
    Receiver receiver;
    // Declared before output, so it outlives the hook that refers to it.
    int nBeatSends = 0;  // the sender's thread only
    auto output = Open(receiver, [&nBeatSends](const char* path) {
        // The path is tested first, so lock and tempo messages do not advance the count.
        if (std::string(path) == "/metrovo/beat" && ++nBeatSends == 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(260));
    });
    const int64_t nPeriodNs = 200 * kMs;
    const int64_t nBeatNs = NowNs() + 50 * kMs;
    output->Update(Locked(nBeatNs, nPeriodNs, 1));
    receiver.Collect(1100 * kMs);

    const auto beats = receiver.Only("/metrovo/beat i");
    ASSERT_GE(beats.size(), 5u);
    ExpectCountsFrom(beats, 1);
    // The second beat is due at 250 ms and held for 260, so it leaves at 510, which is 460 ms
    // after the first at 50.
    EXPECT_NEAR(static_cast<double>(beats[1].nAtNs - beats[0].nAtNs), 460e6, 40e6);
    // Waiting for its own turn would put it 140 ms later; the bounds leave room for a busy machine.
    EXPECT_LT(beats[2].nAtNs - beats[1].nAtNs, 60 * kMs) << "sent in the same turn as the held-up one";
    // The second and third beats are left out: both leave near 510 ms, 60 ms off the grid and
    // beyond the 50 ms bound.
    for (size_t i : {0u, 3u, 4u})
        EXPECT_LT(std::abs(FromGrid(beats[i].nAtNs, nBeatNs, nPeriodNs)), nPeriodNs / 4) << "beat " << i;
}

// Within one generation a grid that moves its beat earlier reaches the sleeping scheduler at once,
// not at the deadline it slept to.
TEST(OscOutput, AGridMovedEarlierWithinAGenerationIsSeenBeforeTheOldDeadline) {
    Receiver receiver;
    auto output = Open(receiver);
    const int64_t nPeriodNs = 1000 * kMs;
    const int64_t nOpenNs = NowNs();
    output->Update(Locked(nOpenNs + 600 * kMs, nPeriodNs, 1));
    receiver.Collect(50 * kMs);
    const int64_t nMovedNs = NowNs() + 50 * kMs;
    output->Update(Locked(nMovedNs, nPeriodNs, 1));
    // The moved grid has beats about 100 and 1100 ms after opening and collection ends near 750,
    // so exactly one beat fits. A second one would mean that the old deadline at 600 ms had also
    // fired.
    receiver.Collect(700 * kMs);

    const auto beats = receiver.Only("/metrovo/beat i");
    ASSERT_FALSE(beats.empty());
    // 400 ms lies between the moved beat at about 100 and the old one at 600, with room for delay
    // on either side.
    EXPECT_LT(beats[0].nAtNs, nOpenNs + 400 * kMs) << "the move was seen";
    // The millisecond of slack allows for the error in converting the arrival stamp between
    // clocks.
    EXPECT_GE(beats[0].nAtNs, nMovedNs - kMs);
    EXPECT_EQ(beats.size(), 1u);
}

TEST(OscOutput, CloseWhileLockedSendsLockZeroLast) {
    Receiver receiver;
    auto output = Open(receiver);
    output->Update(Locked(NowNs() + 20 * kMs, 100 * kMs, 1));
    receiver.Collect(250 * kMs);
    output.reset();
    // Datagrams sent during the close wait in the receiver's socket buffer, so collecting after
    // the output is gone still finds them.
    receiver.Collect(100 * kMs);
    ASSERT_FALSE(receiver.Messages().empty());
    EXPECT_EQ(receiver.Messages().back().path, "/metrovo/lock i");
    EXPECT_EQ(receiver.Messages().back().nValue, 0);
}

}  // namespace
