// The capture ring on the sound-server device, recording from a private server's default source:
// what the ring promises does not depend on which device fills it.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "platform/win_app.h"
#include "res/resources.h"
#include "tests/capture/blocks.h"
#include "tests/platform/private_server.h"

namespace {

class RingOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.Ready()) << "no private server:\n" << m_server.Log();
        ClearBuffers();
        g_nNextBuffer = 0;
        ASSERT_EQ(OpenCapture(m_hWaveIn), TRUE) << m_server.Log();
    }
    void TearDown() override {
        if (m_hWaveIn != nullptr)
            CloseCapture(m_hWaveIn);
    }

    void Record(uint32_t index) {
        const std::vector<int16_t> samples = Block(index);
        const auto* bytes = reinterpret_cast<const char*>(samples.data());
        m_server.Write({bytes, bytes + samples.size() * sizeof(int16_t)});
    }

    std::vector<uint32_t> Drain() { return DrainBlocks(m_hWaveIn); }

    server_test::PrivateServer m_server;
    HWAVEIN m_hWaveIn = nullptr;
    CWinApp m_app{AppResources()};  // captions the application's message boxes
};

// Bursts of blocks arrive while the pass is away, up to the whole ring, then the pass drains
// them all; every block comes out once, unchanged and in recording order, across the wraps.
TEST_F(RingOnServer, StallsUpToTheWholeRingDrainInOrderAcrossWraps) {
    const int kBursts[] = {1, 7, 256, 3, 255, 40};
    uint32_t next = 0;
    for (const int burst : kBursts) {
        SCOPED_TRACE("burst of " + std::to_string(burst));
        const int32_t first = g_nNextBuffer;
        for (int k = 0; k < burst; ++k)
            Record(next + k);
        ASSERT_TRUE(server_test::WaitDone(g_waveHdr[(first + burst - 1) % kCaptureBuffers]));
        const std::vector<uint32_t> indices = Drain();
        ASSERT_EQ(indices.size(), size_t(burst));
        for (int k = 0; k < burst; ++k)
            EXPECT_EQ(indices[k], next + k);
        EXPECT_EQ(g_nNextBuffer, (first + burst) % kCaptureBuffers);
        next += burst;
    }
}

// Closing while the device still holds every buffer but one, one of them part-filled: the
// device lets go of them all and every block of memory is freed.
TEST_F(RingOnServer, CloseReleasesTheRingWhileRecording) {
    for (uint32_t k = 0; k < 3; ++k)
        Record(k);
    ASSERT_TRUE(server_test::WaitDone(g_waveHdr[2]));
    ASSERT_EQ(Drain().size(), 3u);
    const std::vector<int16_t> half = Block(3);
    const auto* bytes = reinterpret_cast<const char*>(half.data());
    m_server.Write({bytes, bytes + kCaptureBufferBytes / 2});

    CloseCapture(m_hWaveIn);
    EXPECT_EQ(m_hWaveIn, nullptr);
    for (int32_t i = 0; i < kCaptureBuffers; ++i)
        EXPECT_EQ(g_hBuffer[i], nullptr) << i;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display; running them needs the widgets of the message boxes.
    std::unique_ptr<QApplication> app;
    if (!::testing::GTEST_FLAG(list_tests))
        app = std::make_unique<QApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
