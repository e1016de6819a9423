// Speed of the beat picture's painting on Qt's offscreen platform: one full repaint of the
// drawing area, and one scroll step (the step and the repaint it makes) as the idle loop runs it
// on a steady track, with the period held and with the period moving by a hair on every pass, at
// 1920 x 1080 and 3840 x 2160. The window carries its control bar. Run with QT_SCALE_FACTOR=2
// for a device pixel ratio of 2 (the sizes are then logical).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <cstdint>
#include <cstdlib>

#include "display/beat_wnd.h"
#include "platform/qt/widget_access.h"
#include "platform/win_app.h"
#include "res/resource.h"
#include "res/resources.h"

namespace {

CWinApp g_app(AppResources());

// 124 BPM: 44100 · 60 / 124 samples, that is rows × 1024.
constexpr int32_t kSteadyPeriod = 21338;

// A block colour that looks like music: a bright onset at every beat, dimmer rows between.
COLORREF BlockColour(int64_t nBlock) {
    const int64_t nPhase = nBlock * 1024 % kSteadyPeriod;
    const auto nBeat = static_cast<uint8_t>(nPhase < 2048 ? 230 : 40 + (nBlock * 37) % 60);
    return RGB(nBeat, static_cast<uint8_t>((nBlock * 13) % 90), static_cast<uint8_t>((nBlock * 7) % 120));
}

class Picture {
public:
    Picture(int nWidth, int nHeight) {
        m_pWnd = new CBeatWnd;
        m_pWnd->CreateMainWindow();
        g_app.m_pMainWnd = m_pWnd;
        m_pWnd->CreateControlBar(IDD_CONTROLBAR);
        platform::qt::widgetOf(m_pWnd)->resize(nWidth, nHeight);
        QCoreApplication::processEvents();
        m_pWnd->SetPeriod(kSteadyPeriod);
        m_nWidth = nWidth;
        // 2300 blocks fill the strip and the whole width with columns.
        for (int i = 0; i < 2300; ++i)
            Step();
    }
    ~Picture() {
        m_pWnd->DestroyWindow();
        g_app.m_pMainWnd = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // What one idle pass does to the picture with blocks arriving in real time: the width
    // scrolls 2000 rows' worth, so 2000 / W blocks arrive per step.
    // nWobble: how far the period moves from the steady one, in rows × 1024, on every second
    // step, as the engine's smoothed period does while it holds a tempo.
    void Step(int32_t nWobble = 0) {
        m_nOwed += 2000;
        while (m_nOwed >= m_nWidth) {
            m_nOwed -= m_nWidth;
            m_pWnd->PlotBlock(BlockColour(m_nBlock++));
        }
        m_bOdd = !m_bOdd;
        m_pWnd->SetPeriod(kSteadyPeriod + (m_bOdd ? nWobble : 0));
        m_pWnd->ScrollStep();
        QCoreApplication::processEvents();
    }

    void Repaint() {
        m_pWnd->InvalidateRect(nullptr, TRUE);
        m_pWnd->UpdateWindow();
    }

private:
    CBeatWnd* m_pWnd = nullptr;
    int m_nWidth = 0;
    int m_nOwed = 0;
    int64_t m_nBlock = 0;
    bool m_bOdd = false;
};

void BM_FullRepaint(benchmark::State& state) {
    Picture picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state)
        picture.Repaint();
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_FullRepaint)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

void BM_ScrollStep(benchmark::State& state) {
    Picture picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state)
        picture.Step();
}
BENCHMARK(BM_ScrollStep)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

// A scroll step on every pass of which the period moves by 1/1024 row, to and fro.
void BM_ScrollStepPeriodMoves(benchmark::State& state) {
    Picture picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state)
        picture.Step(1);
}
BENCHMARK(BM_ScrollStepPeriodMoves)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Painting without a screen: the offscreen platform paints into the same kind of backing
    // store as a desktop's, and nothing is sent to a display server.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int qtArgc = 1;
    static char name[] = "repaint_bench";
    static char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
