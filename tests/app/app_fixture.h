// Shared set-up of the application tests: a CTempoApp of the test's own on Qt's offscreen
// platform, the test wave-in device, recorded sleeps, a scripted message pump and an offline engine.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tempo_app.h"
#include "platform/core/run_loop.h"
#include "platform/testing/wave_in.h"
#include "tempo/engine.h"
#include "tests/support/device_calls.h"
#include "tests/support/message_boxes.h"

// Audio cut into blocks of kBlockSamples; block i past the end wraps to the start.
class Track {
public:
    explicit Track(std::vector<int16_t> samples);
    const int16_t* Block(uint64_t nIndex) const;
    uint64_t Blocks() const { return m_nBlocks; }

private:
    std::vector<int16_t> m_samples;
    uint64_t m_nBlocks;
};

// Click tracks at 100 and then 140 BPM, 20 s each, with a noise floor: enough for the readout to move.
const Track& TestTrack();

// What the engine does with the same blocks when they come straight from the track, with one
// tempo search for the checked range after each batch.
class OfflineEngine {
public:
    OfflineEngine();
    // Analyses nCount blocks from track, starting at nFirst, and returns their colours.
    std::vector<uint32_t> Feed(const Track& track, uint64_t nFirst, uint64_t nCount);
    TempoResult Search(int32_t nChecked = 1003) { return m_engine.FindTempo(nChecked); }
    const CTempoEngine& Engine() const { return m_engine; }

private:
    CTempoEngine m_engine;
};

// "" when both engines hold the same state, else the first member that differs.
std::string EngineDifference(const CTempoEngine& a, const CTempoEngine& b);

// Sleeps recorded instead of slept, in call order.
std::vector<DWORD>& RecordedSleeps();

// A backend for the core message loop that delivers a script: each pump call hands out the next
// step's messages (an empty step means the queue is empty, so the loop goes idle). After the last
// step it destroys the main window, as closing it does. Before each step it notes whether an idle
// pass ran since the previous one (m_bIdleRan, which it clears) and how many sleeps there were.
class ScriptedPump : public platform::core::EventPump {
public:
    ScriptedPump(CTempoApp& app, std::vector<std::vector<platform::core::DeliveredMessage>> steps);
    void pump(bool wait, std::vector<platform::core::DeliveredMessage>& out) override;

    std::vector<bool> m_passRan;     // per pump call after the first: a pass ran in between
    std::vector<size_t> m_sleepsAt;  // per pump call: sleeps recorded so far
    std::vector<bool> m_waited;      // per pump call: the loop asked to wait

private:
    CTempoApp& m_app;
    std::deque<std::vector<platform::core::DeliveredMessage>> m_steps;
    bool m_bFirst = true;
};

class TempoAppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs start-up. Processes no events afterwards, so no real timer tick runs until a test
    // lets the loop run.
    BOOL Start();
    // What the program's entry point does after a failed start-up: destroy the main window if
    // there is one, then the exit handler; returns the exit code.
    int EndFailedStart();

    CBeatWnd* Wnd() const;
    QWidget* WndWidget() const;
    QLineEdit* Readout() const;
    QWidget* AboutButton() const;
    // Hands blocks nFirst.. of track to the device; they must all find a queued buffer.
    void Deliver(const Track& track, uint64_t nFirst, uint64_t nCount);
    // The colours of the newest nCount strip rows, oldest first.
    std::vector<uint32_t> NewestRows(int32_t nCount) const;
    const CTempoEngine& Engine() const { return *m_app; }

    std::unique_ptr<CTempoApp> m_app;
};

// Pixel colour of a QImage as 0x00BBGGRR.
uint32_t ColourAt(const class QImage& image, int x, int y);
