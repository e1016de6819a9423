// The application object's start-up order, processing pass, idle loop, timer fallback and exit.
#include "app/tempo_app.h"

#include <iterator>

#include "capture/capture.h"
#include "display/about_dlg.h"
#include "display/beat_wnd.h"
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

BOOL CTempoApp::InitInstance() {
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
    pWnd->CheckRange(IDC_RANGE_75);
    m_nIdleSleep = 100;
    m_bIdleRan = 1;
    pWnd->SetTimer(kTimerId, kTimerMs, nullptr);
    return TRUE;
}

void CTempoApp::ProcessAudio() {
    CBeatWnd* pWnd = MainWnd();
    // Drain every completed buffer before searching, so a stall of up to a full ring loses nothing.
    while (const int16_t* pSamples = NextBlock(m_hWaveIn)) {
        pWnd->PlotBlock(AnalyseBlock(pSamples));
        ReturnBlock(m_hWaveIn);
    }
    const int nChecked = pWnd->GetCheckedRange();
    const TempoResult result = FindTempo(nChecked);
    pWnd->SetPeriod(result.nPeriod);
    if (result.bNewText)
        pWnd->SetReadout(result.szText);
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
    return CWinApp::ExitInstance();
}

void CTempoApp::OnAppAbout() {
    CAboutDlg aboutDlg;
    aboutDlg.DoModal();
}
