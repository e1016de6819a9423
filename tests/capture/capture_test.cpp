// The capture ring against the test wave-in device and the Qt message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "platform/core/app_state.h"
#include "platform/qt/widget_access.h"
#include "platform/testing/wave_in.h"
#include "platform/win_app.h"
#include "res/resources.h"
#include "tests/capture/blocks.h"
#include "tests/support/device_calls.h"
#include "tests/support/message_boxes.h"

namespace headless = platform::headless;
using headless::Call;

namespace {

constexpr const char* kOpenFailedText = "WaveIn open failed.\nMetrovo must open a 44100/16 Mono device.";

// Expectations rather than assertions, so one wrong box reports every field that differs. A null
// owner means the box must have no parent widget.
void ExpectWarningBox(const ShownBox& box, const std::string& text, const std::string& caption, QWidget* owner) {
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, caption);
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.owner, owner);
}

// The ring under test lives in globals (g_waveHdr, g_hBuffer, g_nNextBuffer), so the fixture
// brings the device and those globals back to a known state around each test.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        headless::resetDevice();
        ClearBuffers();
        // OpenCapture queues header 0 first, so the expected buffer must be 0 too. An index left
        // by an earlier test would have NextBlock wait on the wrong header.
        g_nNextBuffer = 0;
    }
    void TearDown() override {
        // A test that closed the device itself has left the handle null. Otherwise the close comes
        // before the device reset, while the handle still belongs to an open device.
        if (m_hWaveIn != nullptr)
            CloseCapture(m_hWaveIn);
        headless::resetDevice();
    }

    std::vector<uint32_t> Drain() { return DrainBlocks(m_hWaveIn); }

    HWAVEIN m_hWaveIn = nullptr;
    CWinApp m_app{AppResources()};  // captions the application's message boxes
};

TEST_F(CaptureTest, OpenQueuesEveryBufferInOrderThenStarts) {
    ASSERT_EQ(OpenCapture(m_hWaveIn), TRUE);
    ASSERT_NE(m_hWaveIn, nullptr);

    const auto request = headless::lastOpen();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->deviceId, WAVE_MAPPER);
    // No callback and no callback flag: the device notifies nobody, and the program learns of a
    // filled buffer by looking at the header.
    EXPECT_EQ(request->callback, 0u);
    EXPECT_EQ(request->flags, DWORD{WAVE_ALLOWSYNC});
    EXPECT_EQ(request->format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(request->format.nChannels, 1);
    EXPECT_EQ(request->format.nSamplesPerSec, 44100u);
    // 44100 samples per second times 2 bytes (one channel of 16 bits) gives 88200 bytes per
    // second.
    EXPECT_EQ(request->format.nAvgBytesPerSec, 88200u);
    EXPECT_EQ(request->format.nBlockAlign, 2);
    EXPECT_EQ(request->format.wBitsPerSample, 16);

    const auto calls = headless::calls();
    // One Open, a Prepare and an Add for each buffer, and one Start. Buffer i has its pair at
    // positions 1 + 2i and 2 + 2i, so buffer 3 is found at 7 and 8.
    ASSERT_EQ(calls.size(), 2u + 2u * kCaptureBuffers);
    EXPECT_EQ(calls.front().call, Call::Open);
    for (int32_t i = 0; i < kCaptureBuffers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[1 + 2 * i].call, Call::Prepare);
        EXPECT_EQ(calls[1 + 2 * i].header, &g_waveHdr[i]);
        EXPECT_EQ(calls[2 + 2 * i].call, Call::Add);
        EXPECT_EQ(calls[2 + 2 * i].header, &g_waveHdr[i]);
    }
    EXPECT_EQ(calls.back().call, Call::Start);
    for (const auto& call : calls)
        EXPECT_EQ(call.result, MMSYSERR_NOERROR);

    const auto queued = headless::queuedHeaders();
    ASSERT_EQ(queued.size(), size_t(kCaptureBuffers));
    for (int32_t i = 0; i < kCaptureBuffers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(queued[i], &g_waveHdr[i]);
        EXPECT_NE(g_hBuffer[i], nullptr);
        EXPECT_EQ(g_waveHdr[i].dwBufferLength, kCaptureBufferBytes);
        // An assertion, because the next check reads through the pointer.
        ASSERT_NE(g_waveHdr[i].lpData, nullptr);
        EXPECT_TRUE(
            std::all_of(g_waveHdr[i].lpData, g_waveHdr[i].lpData + kCaptureBufferBytes, [](char c) { return c == 0; }));
    }
    EXPECT_EQ(g_nNextBuffer, 0);
    EXPECT_TRUE(headless::isRecording());
}

TEST_F(CaptureTest, TakesOnlyTheExpectedBufferAndRequeuesItAtTheBack) {
    ASSERT_EQ(OpenCapture(m_hWaveIn), TRUE);
    EXPECT_EQ(NextBlock(m_hWaveIn), nullptr);

    for (uint32_t k = 0; k < 3; ++k)
        ASSERT_TRUE(headless::deliverBlock(Block(k)));
    for (int32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const int16_t* samples = NextBlock(m_hWaveIn);
        ASSERT_NE(samples, nullptr);
        // The samples are the header's own memory, not a copy, so they may be read only until
        // ReturnBlock hands that memory back to the device.
        EXPECT_EQ(reinterpret_cast<const char*>(samples), g_waveHdr[k].lpData);
        EXPECT_TRUE(IsBlock(samples, k));
        // Only the buffer being processed is unregistered; the ones already handed back are queued again.
        EXPECT_FALSE(headless::isPrepared(&g_waveHdr[k]));
        // Three filled buffers have left the queue and k have come back: for a ring of 256 that is
        // 253, 254, then 255.
        EXPECT_EQ(headless::queuedHeaders().size(), size_t(kCaptureBuffers - 3 + k));

        ReturnBlock(m_hWaveIn);
        EXPECT_EQ(g_nNextBuffer, k + 1);
        EXPECT_TRUE(headless::isPrepared(&g_waveHdr[k]));
        EXPECT_EQ(headless::queuedHeaders().back(), &g_waveHdr[k]);
        // A flag left set would make this buffer pass for a fresh block when the ring comes round
        // to it again.
        EXPECT_FALSE(g_waveHdr[k].dwFlags & WHDR_DONE);
    }

    // A later buffer claiming to be done is not taken while the expected one is still recording.
    const size_t before = headless::calls().size();
    g_waveHdr[5].dwFlags = WHDR_DONE;
    EXPECT_EQ(NextBlock(m_hWaveIn), nullptr);
    EXPECT_EQ(g_nNextBuffer, 3);
    // Finding nothing ready must not touch the device: no header is unregistered or queued.
    EXPECT_TRUE(CallsSince(before).empty());
    g_waveHdr[5].dwFlags = 0;

    for (const auto& call : headless::calls())
        EXPECT_EQ(call.result, MMSYSERR_NOERROR);
}

// Bursts of blocks arrive while the pass is away, up to the whole ring, then the pass drains
// them all; every block comes out once, unchanged and in recording order, across many wraps.
TEST_F(CaptureTest, DrainsStallsUpToTheWholeRingInOrderAcrossWraps) {
    ASSERT_EQ(OpenCapture(m_hWaveIn), TRUE);
    // The bursts add up to 1075 blocks, so a ring of 256 wraps four times, and the full bursts
    // start at different places in it (1 + 7 = 8, then 10, then 50).
    const int kBursts[] = {1, 7, 256, 3, 255, 256, 40, 256, 1};
    uint32_t next = 0;
    for (const int burst : kBursts) {
        SCOPED_TRACE("burst of " + std::to_string(burst));
        const int32_t first = g_nNextBuffer;
        for (int k = 0; k < burst; ++k)
            ASSERT_TRUE(headless::deliverBlock(Block(next + k)));
        // With every buffer filled and none returned, the device must refuse one more block. Its
        // index is far above those the test uses, and the size check below would notice if it had
        // overwritten or joined the others.
        if (burst == kCaptureBuffers) {
            EXPECT_FALSE(headless::deliverBlock(Block(99999))) << "a full ring has nowhere to record";
        }
        const std::vector<uint32_t> indices = Drain();
        ASSERT_EQ(indices.size(), size_t(burst));
        for (int k = 0; k < burst; ++k)
            EXPECT_EQ(indices[k], next + k);
        // For example, the burst of 255 starts at 11 and ends at 266 % 256 = 10.
        EXPECT_EQ(g_nNextBuffer, (first + burst) % kCaptureBuffers);
        next += burst;
    }
    EXPECT_EQ(headless::queuedHeaders().size(), size_t(kCaptureBuffers));
}

TEST_F(CaptureTest, CloseResetsUnregistersClosesAndFrees) {
    ASSERT_EQ(OpenCapture(m_hWaveIn), TRUE);
    for (uint32_t k = 0; k < 3; ++k)
        ASSERT_TRUE(headless::deliverBlock(Block(k)));
    // Taking one of the three blocks leaves two filled but unread while the rest are queued, so
    // the close meets buffers in both states.
    ASSERT_NE(NextBlock(m_hWaveIn), nullptr);
    ReturnBlock(m_hWaveIn);

    BoxReader reader;
    // The number of calls so far marks where the close begins, so that only its own calls are
    // examined.
    const size_t before = headless::calls().size();
    CloseCapture(m_hWaveIn);

    ExpectRingReleased(CallsSince(before));

    EXPECT_EQ(m_hWaveIn, nullptr);
    EXPECT_FALSE(headless::isOpen());
    EXPECT_TRUE(reader.Boxes().empty());
    for (int32_t i = 0; i < kCaptureBuffers; ++i) {
        EXPECT_EQ(g_hBuffer[i], nullptr);
        EXPECT_FALSE(g_waveHdr[i].dwFlags & WHDR_DONE) << "a freed buffer must not look done";
    }
    EXPECT_EQ(NextBlock(m_hWaveIn), nullptr);
}

TEST_F(CaptureTest, OpenFailureShowsItsMessageOnceAndNeverRecords) {
    CWnd mainWindow;
    ASSERT_TRUE(mainWindow.CreateEx(0, AfxRegisterWndClass(0), "Metrovo", 0, 0, 0, 100, 50, nullptr, 0));
    // The failure box is expected to belong to the application's main window, so a real one must
    // be in place before the open.
    m_app.m_pMainWnd = &mainWindow;
    headless::setFailures({.open = true});

    BoxReader reader;
    EXPECT_EQ(OpenCapture(m_hWaveIn), FALSE);
    EXPECT_EQ(m_hWaveIn, nullptr);
    ASSERT_EQ(reader.Boxes().size(), 1u);
    ExpectWarningBox(reader.Boxes()[0], kOpenFailedText, "Metrovo", platform::qt::widgetOf(&mainWindow));

    const auto calls = headless::calls();
    // The failed Open is the only call: no buffer is registered or queued, and recording is not
    // started.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].call, Call::Open);
    for (int32_t i = 0; i < kCaptureBuffers; ++i)
        EXPECT_EQ(g_hBuffer[i], nullptr);

    // The exit handler then finds nothing to close or free.
    CloseCapture(m_hWaveIn);
    // With a null handle CloseCapture makes no device call and shows no second box.
    EXPECT_EQ(headless::calls().size(), 1u);
    EXPECT_EQ(reader.Boxes().size(), 1u);
    mainWindow.DestroyWindow();
    platform::core::takeQuit(nullptr);
}

// Failures at exit: each shows its own box and shut-down goes on. Buffers are freed only once
// the device has let go of them; the test device, like a real one, refuses to close while
// buffers are still queued.
TEST_F(CaptureTest, ExitFailuresShowTheirMessagesAndKeepMemoryTheDeviceMayFill) {
    struct Case {
        const char* name;
        headless::Failures failures;
        std::vector<std::string> texts;
        // Whether CloseCapture must leave the ring's memory allocated because the device still
        // holds the buffers.
        bool memoryKept;
    };
    // A failed reset leaves the buffers queued, so the close is refused as well: one injected
    // failure gives two boxes. When only the close fails, the reset has already released the
    // buffers and their memory can go.
    const Case cases[] = {
        {"reset fails", {.reset = true}, {"WaveReset error", "WaveClose error"}, true},
        {"close fails", {.close = true}, {"WaveClose error"}, false},
        {"both fail", {.reset = true, .close = true}, {"WaveReset error", "WaveClose error"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed close leaves the previous case's device open, so each case starts on a fresh
        // one.
        headless::resetDevice();
        ASSERT_EQ(OpenCapture(m_hWaveIn), TRUE);
        headless::setFailures(c.failures);

        BoxReader reader;
        CloseCapture(m_hWaveIn);
        // The handle is given up even when closing failed, so TearDown does not try to close it a
        // second time.
        EXPECT_EQ(m_hWaveIn, nullptr);
        ASSERT_EQ(reader.Boxes().size(), c.texts.size());
        for (size_t k = 0; k < c.texts.size(); ++k)
            ExpectWarningBox(reader.Boxes()[k], c.texts[k], "Error", nullptr);

        const bool anyKept = std::any_of(std::begin(g_hBuffer), std::end(g_hBuffer), [](HGLOBAL h) { return h; });
        EXPECT_EQ(anyKept, c.memoryKept);
        if (c.memoryKept) {
            // The device still holds the buffers and may record into them: they must be alive.
            EXPECT_TRUE(headless::deliverBlock(Block(7)));
            // Nothing was recorded before, so the block lands in the head of the queue, header 0.
            // Reading it back shows that the memory is still there and writable.
            EXPECT_TRUE(IsBlock(reinterpret_cast<const int16_t*>(g_waveHdr[0].lpData), 7));
            // The device must forget the headers before their memory is freed below, or it could
            // still record into it.
            headless::resetDevice();
            for (HGLOBAL& h : g_hBuffer) {
                GlobalUnlock(h);
                GlobalFree(h);
                // Cleared so that g_hBuffer does not keep handles to freed memory into the next
                // case.
                h = nullptr;
            }
        }
    }
}

// The device records on a thread of its own while the pass drains on this one, as in the
// program; every block that was not dropped for want of a queued buffer arrives whole and in order.
TEST_F(CaptureTest, BlocksFromADeviceThreadArriveWholeAndInOrder) {
    ASSERT_EQ(OpenCapture(m_hWaveIn), TRUE);
    headless::startPacing(std::chrono::microseconds(100), [](uint64_t index, std::vector<int16_t>& samples) {
        samples = Block(static_cast<uint32_t>(index));
    });

    // Enough blocks to go round a ring of 256 more than five times while both threads are at work.
    constexpr size_t kWanted = 1500;
    std::vector<uint32_t> received;
    while (received.size() < kWanted) {
        const std::vector<uint32_t> batch = Drain();
        received.insert(received.end(), batch.begin(), batch.end());
        // Sleeps only when nothing was ready. At one block every 100 µs, about two arrive
        // meanwhile, far fewer than the ring holds.
        if (batch.empty())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The device thread is stopped before the last drain, so no block can arrive behind it.
    const uint64_t produced = headless::stopPacing();
    const std::vector<uint32_t> tail = Drain();
    received.insert(received.end(), tail.begin(), tail.end());

    // Sorted and without equal neighbours means strictly rising: 4, 5, 7 passes, as block 6 may
    // have been dropped, while 4, 5, 5 and 5, 4 fail. That each block is whole is checked in
    // DrainBlocks.
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
    EXPECT_EQ(std::adjacent_find(received.begin(), received.end()), received.end()) << "a block came out twice";
    // Not equality, since blocks produced while no buffer was queued are lost.
    EXPECT_LE(received.size(), produced);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display; running them needs the widgets.
    std::unique_ptr<QApplication> app;
    // InitGoogleTest has parsed the command line by now, so the flag is set. The application
    // object lives in main's scope and so outlasts every test that shows a box.
    if (!::testing::GTEST_FLAG(list_tests))
        app = std::make_unique<QApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
