// The grid's hand-over between threads, and the beat arithmetic both outputs schedule by.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "outputs/grid_mailbox.h"

namespace {

TEST(FirstBeatAfter, IsTheFirstBeatStrictlyLater) {
    struct Case {
        const char* name;
        int64_t beat, period, after, parts, expected;
    };
    const Case cases[] = {
        {"after the anchor", 1000, 300, 1000, 1, 1300},
        {"just before a beat", 1000, 300, 1299, 1, 1300},
        {"on a beat", 1000, 300, 1300, 1, 1600},
        {"before the anchor", 1000, 300, 0, 1, 100},
        {"far before, on a beat", 1000, 300, -2000, 1, -1700},
        {"parts that do not divide the period", 0, 100, 0, 24, 4},
        {"part 5 of 24 of 100 is at 20.83", 0, 100, 17, 24, 20},
        {"before the anchor, in parts", 0, 100, -1, 24, 0},
        {"a floor that lands on the bound", 0, 100, 4, 24, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstBeatAfter(c.beat, c.period, c.after, c.parts), c.expected);
    }
}

// A reader never sees half of one grid and half of another.
TEST(GridMailbox, ReaderSeesWholeGridsOnly) {
    CGridMailbox mailbox;
    std::atomic<bool> bDone{false};
    std::thread writer([&] {
        for (int32_t i = 1; i <= 200000; ++i) {
            BeatGrid grid;
            grid.bLocked = (i & 1) != 0;
            grid.nBeatNs = i * 3;
            grid.nPeriodNs = i * 5;
            grid.nReadoutTenths = i;
            grid.nGeneration = static_cast<uint32_t>(i) * 7u;
            mailbox.Write(grid);
        }
        bDone.store(true);
    });
    int nRead = 0;
    while (!bDone.load()) {
        BeatGrid grid;
        if (!mailbox.TryRead(grid) || grid.nReadoutTenths == 0)
            continue;
        const int32_t i = grid.nReadoutTenths;
        ASSERT_EQ(grid.bLocked, (i & 1) != 0);
        ASSERT_EQ(grid.nBeatNs, i * 3);
        ASSERT_EQ(grid.nPeriodNs, i * 5);
        ASSERT_EQ(grid.nGeneration, static_cast<uint32_t>(i) * 7u);
        ++nRead;
    }
    writer.join();
    BeatGrid last;
    ASSERT_TRUE(mailbox.TryRead(last));
    EXPECT_EQ(last.nReadoutTenths, 200000);
    EXPECT_GT(nRead, 0);
}

}  // namespace
