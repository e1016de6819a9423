// The application object: start-up, the processing pass, idle-driven pacing, the timer fallback and exit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/options.h"
#include "beat/beat_tracker.h"
#include "capture/capture_clock.h"
#include "display/beat_wnd.h"
#include "outputs/beat_output.h"
#include "platform/wave.h"
#include "platform/win_app.h"
#include "tempo/engine.h"

// Where the engine's period meets the picture's. The engine's periods lie below twice the
// shortest period of the slowest range (each range's longest is just under twice its shortest),
// or at the start value; in samples, that is rows × 1024, as a row is one block.
inline constexpr int32_t kLongestEnginePeriod = [] {
    int32_t nLongest = kStartPeriodSmooth / (kPeriodSmoothScale / kPeriodRowScale);
    for (const TempoRange& range : kTempoRanges)
        nLongest = std::max(nLongest, 2 * range.nRangeMin);
    return nLongest;
}();
static_assert(kPeriodRowScale == kRowScale, "the engine's periods are the strip's rows × 1024");
static_assert(kLongestEnginePeriod <= kLongestPeriod, "the engine's longest period fits the mirror rows");

// The engine state lives in the application as plain members, beside the loop's own state.
class CTempoApp : public CWinApp, public CTempoEngine, public CTimerClient {
public:
    CTempoApp();

    // The options; --help, --version and mistakes end the program here, before any window.
    int ParseCommandLine(int argc, char* argv[]) override;
    BOOL InitInstance() override;
    BOOL OnIdle(LONG lCount) override;
    int ExitInstance() override;

    // Moves every completed capture buffer through the engine into the picture, then searches the
    // tempo and updates the period and the readout. Runs also when no buffer is waiting.
    void ProcessAudio();

    // The beat as heard, on the monotonic clock, with the offset of the options; not locked while
    // the tracker holds no beat or the capture has no timing yet.
    BeatGrid CurrentGrid() const;

    // The main window's timer tick: a pass and a scroll step when no idle pass ran since the last tick.
    void OnTimerTick() override;

    void OnAppAbout();

    const platform::MessageMap* GetMessageMap() const override;

    int32_t m_nIdleSleep = 100;   // idle-loop sleep, ms, kept within 5..200
    int32_t m_bIdleRan = 1;       // an idle pass ran since the last timer tick
    HWAVEIN m_hWaveIn = nullptr;  // the open capture device, null while there is none
    LiveOptions m_options;
    bool m_bStartFailed = false;   // start-up failed: the exit code says so
    CBeatTracker m_tracker;        // fed every block the engine analyses
    CCaptureClock m_captureClock;  // the samples of those blocks on the monotonic clock
    // Where the beat goes (the options opened them); each takes the grid after every pass.
    std::vector<std::unique_ptr<CBeatOutput>> m_outputs;

protected:
    static const platform::MessageMap messageMap;

private:
    CBeatWnd* MainWnd() const;
};

inline constexpr UINT kTimerId = 101;  // the main window's fallback timer
inline constexpr UINT kTimerMs = 200;
