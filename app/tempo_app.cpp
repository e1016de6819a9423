// The application object's start-up order, processing pass, idle loop, timer fallback and exit.
#include "app/tempo_app.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "display/about_dlg.h"
#include "display/beat_wnd.h"
#include "outputs/midi_clock.h"
#include "outputs/osc_output.h"
#include "platform/sleep.h"
#include "res/resource.h"
#include "res/resources.h"

namespace {

constexpr int32_t kSleepMin = 5;
constexpr int32_t kSleepMax = 200;
constexpr int32_t kAheadExtraMs = 15;  // added to every sleep while the picture is ahead of the audio

const platform::MessageEntry kAppEntries[] = {
    platform::MapCommand(ID_APP_ABOUT, &CTempoApp::OnAppAbout),
};

}  // namespace

const platform::MessageMap CTempoApp::messageMap{&CWinApp::messageMap, kAppEntries, std::size(kAppEntries)};

const platform::MessageMap* CTempoApp::GetMessageMap() const { return &messageMap; }

CTempoApp::CTempoApp() : CWinApp(AppResources()) { ClearBuffers(); }

CBeatWnd* CTempoApp::MainWnd() const { return static_cast<CBeatWnd*>(m_pMainWnd); }

int CTempoApp::ParseCommandLine(int argc, char* argv[]) {
    const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (parsed.action) {
    case OptionsAction::Help:
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    case OptionsAction::Version:
        std::printf("%s\n", VersionText().c_str());
        return 0;
    case OptionsAction::Usage:
        std::fprintf(stderr, "metrovo: %s; see 'metrovo --help'\n", parsed.strError.c_str());
        return 2;
    case OptionsAction::Run:
        break;
    }
    m_options = parsed.options;
    // Opened before any window: a receiver that cannot be reached is a mistake on the command
    // line, and the user reads it where the command was typed.
    std::string strError;
    if (!m_options.strOsc.empty()) {
        std::unique_ptr<CBeatOutput> pOsc = OpenOscOutput(m_options.strOsc.c_str(), strError);
        if (pOsc == nullptr) {
            std::fprintf(stderr, "metrovo: %s\n", strError.c_str());
            return 2;
        }
        m_outputs.push_back(std::move(pOsc));
    }
    // No JACK server is no reason to go without the window: the clock is left out, and said so.
    if (m_options.bMidiClock) {
        if (std::unique_ptr<CBeatOutput> pMidi = OpenMidiClock(strError))
            m_outputs.push_back(std::move(pMidi));
        else
            std::fprintf(stderr, "metrovo: %s\n", strError.c_str());
    }
    return -1;
}

BOOL CTempoApp::InitInstance() {
    // Every way out below before the end is a failed start-up; the window, the bar and the
    // device each report their own failure first.
    m_bStartFailed = true;
    auto* pWnd = new CBeatWnd(this);
    if (!pWnd->CreateMainWindow())
        return FALSE;  // the window has deleted itself
    pWnd->ShowWindow(m_nCmdShow);
    pWnd->UpdateWindow();
    m_pMainWnd = pWnd;

    if (!pWnd->CreateControlBar(IDD_CONTROLBAR))
        return FALSE;
    if (!OpenCapture(m_hWaveIn))
        return FALSE;

    ResetEngine();
    // The tracker's time and the device's sample count both start with the first block.
    m_tracker.Reset();
    m_captureClock.Reset();
    pWnd->CheckRange(IDC_RANGE_75);
    m_nIdleSleep = 100;
    m_bIdleRan = 1;
    pWnd->SetTimer(kTimerId, kTimerMs, nullptr);
    m_bStartFailed = false;
    return TRUE;
}

void CTempoApp::ProcessAudio() {
    CBeatWnd* pWnd = MainWnd();
    // Drain every completed buffer before searching, so a stall of up to a full ring loses nothing.
    while (const int16_t* pSamples = NextBlock(m_hWaveIn)) {
        const uint32_t colour = AnalyseBlock(pSamples);
        // The shown range's period and readout, from the last search.
        m_tracker.TrackBlock(*this, pSamples, static_cast<const CRangeState&>(*this));
        pWnd->PlotBlock(colour);
        ReturnBlock(m_hWaveIn);
    }
    const int nChecked = pWnd->GetCheckedRange();
    const TempoResult result = FindTempo(nChecked);
    pWnd->SetPeriod(result.nPeriod);
    if (result.bNewText)
        pWnd->SetReadout(result.szText);

    if (m_outputs.empty())
        return;
    WAVEINTIME time;
    if (waveInGetPosition(m_hWaveIn, &time, sizeof time) == MMSYSERR_NOERROR)
        m_captureClock.Observe(time.qwSamples, time.llMonotonicNs);
    const BeatGrid grid = CurrentGrid();
    for (const std::unique_ptr<CBeatOutput>& pOutput : m_outputs)
        pOutput->Update(grid);
}

BeatGrid CTempoApp::CurrentGrid() const {
    BeatGrid grid;
    grid.nReadoutTenths = m_nLastReadout;
    grid.nGeneration = m_tracker.Generation();
    grid.bLocked = m_tracker.HasBeat() && m_captureClock.IsSet();
    if (grid.bLocked) {
        constexpr int64_t kNsPerMs = 1000000;
        grid.nBeatNs = m_captureClock.TimeOf(m_tracker.NextBeat()) + m_options.nBeatOffsetMs * kNsPerMs;
        grid.nPeriodNs = m_captureClock.Duration(m_tracker.BeatPeriod());
    }
    return grid;
}

BOOL CTempoApp::OnIdle(LONG lCount) {
    // The first call after a restarting message belongs to the framework; it runs no pass.
    if (CWinApp::OnIdle(lCount))
        return TRUE;
    ProcessAudio();
    m_bIdleRan = 1;
    // The step moves the picture one pixel and says whether it is now ahead of the audio. The
    // sleep drifts by 1 ms per pass toward the pace at which the picture scrolls as fast as the
    // blocks arrive.
    const BOOL bAhead = MainWnd()->ScrollStep();
    if (bAhead) {
        if (m_nIdleSleep < kSleepMax)
            ++m_nIdleSleep;
        Sleep(static_cast<DWORD>(m_nIdleSleep + kAheadExtraMs));
    } else {
        if (m_nIdleSleep > kSleepMin)
            --m_nIdleSleep;
        Sleep(static_cast<DWORD>(m_nIdleSleep));
    }
    return TRUE;
}

void CTempoApp::OnTimerTick() {
    // Keeps analysis and the picture going while a modal loop (the about box, moving or sizing
    // the window) holds the idle handler back.
    if (!m_bIdleRan) {
        ProcessAudio();
        MainWnd()->ScrollStep();
    }
    m_bIdleRan = 0;
}

int CTempoApp::ExitInstance() {
    CloseCapture(m_hWaveIn);
    // Closing an output sends its last word (lock 0, MIDI Stop) before the program ends.
    m_outputs.clear();
    const int nCode = CWinApp::ExitInstance();
    // A launcher or a script must be able to tell a start-up that failed from a user's close.
    return m_bStartFailed ? 1 : nCode;
}

void CTempoApp::OnAppAbout() {
    CAboutDlg aboutDlg;
    aboutDlg.DoModal();
}
