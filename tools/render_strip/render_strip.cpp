// metrovo-render-strip: runs an audio file through the engine into the beat window, offscreen,
// and writes a PNG of the window: the picture a track makes, for a person to look at.
#include <sndfile.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/beat_wnd.h"
#include "platform/qt/inspect.h"
#include "platform/win_app.h"
#include "res/resource.h"
#include "res/resources.h"
#include "tempo/engine.h"

namespace {

// The tool's application object: it gives the window its icon and the program its title.
CWinApp g_app(AppResources());

struct Options {
    int nWidth = 620;
    int nHeight = 200;
    int nRangeButton = IDC_RANGE_75;
    bool bRaw = false;
    bool bShow = false;
    const char* pszInput = nullptr;
    const char* pszOutput = nullptr;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: metrovo-render-strip [--width W] [--height H] [--range 50|75|100|150] [--raw] [--show]\n"
                 "                            INPUT OUTPUT.png\n"
                 "  INPUT: an audio file at 44100 Hz (channels are mixed to mono), or with --raw signed\n"
                 "         16-bit little-endian mono at 44100 Hz; \"-\" reads standard input (--raw only).\n"
                 "  Writes a PNG of the window (control bar and beat picture) after the whole input,\n"
                 "  one tempo search per block, and prints the last readout.\n"
                 "  --show: afterwards also shows the window on the desktop until it is closed.\n");
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--width" || arg == "--height") {
            const char* v = value();
            const int n = v != nullptr ? std::atoi(v) : 0;
            if (n < 1 || n > 16384)
                return false;
            (arg == "--width" ? options.nWidth : options.nHeight) = n;
        } else if (arg == "--range") {
            const char* v = value();
            const int nLow = v != nullptr ? std::atoi(v) : 0;
            const int nButtons[][2] = {{50, IDC_RANGE_50}, {75, IDC_RANGE_75}, {100, IDC_RANGE_100}, {150, IDC_RANGE_150}};
            options.nRangeButton = 0;
            for (const auto& button : nButtons)
                if (button[0] == nLow)
                    options.nRangeButton = button[1];
            if (options.nRangeButton == 0)
                return false;
        } else if (arg == "--raw") {
            options.bRaw = true;
        } else if (arg == "--show") {
            options.bShow = true;
        } else if (options.pszInput == nullptr) {
            options.pszInput = argv[i];
        } else if (options.pszOutput == nullptr) {
            options.pszOutput = argv[i];
        } else {
            return false;
        }
    }
    return options.pszInput != nullptr && options.pszOutput != nullptr;
}

bool ReadRaw(const char* pszPath, std::vector<int16_t>& samples) {
    FILE* file = std::strcmp(pszPath, "-") == 0 ? stdin : std::fopen(pszPath, "rb");
    if (file == nullptr)
        return false;
    unsigned char bytes[2];
    while (std::fread(bytes, 1, 2, file) == 2)
        samples.push_back(static_cast<int16_t>(bytes[0] | (bytes[1] << 8)));
    if (file != stdin)
        std::fclose(file);
    return true;
}

bool ReadAudioFile(const char* pszPath, std::vector<int16_t>& samples) {
    SF_INFO info{};
    SNDFILE* file = sf_open(pszPath, SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "metrovo-render-strip: %s: %s\n", pszPath, sf_strerror(nullptr));
        return false;
    }
    if (info.samplerate != 44100 || info.channels < 1) {
        std::fprintf(stderr, "metrovo-render-strip: %s: %d Hz; the engine takes 44100 Hz only\n", pszPath,
                     info.samplerate);
        sf_close(file);
        return false;
    }
    std::vector<short> frames(static_cast<size_t>(4096) * info.channels);
    sf_count_t nRead;
    while ((nRead = sf_readf_short(file, frames.data(), 4096)) > 0) {
        for (sf_count_t f = 0; f < nRead; ++f) {
            int32_t nSum = 0;
            for (int c = 0; c < info.channels; ++c)
                nSum += frames[static_cast<size_t>(f * info.channels + c)];
            samples.push_back(static_cast<int16_t>(nSum / info.channels));
        }
    }
    sf_close(file);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage();
        return 2;
    }
    std::vector<int16_t> samples;
    if (!(options.bRaw ? ReadRaw(options.pszInput, samples) : ReadAudioFile(options.pszInput, samples))) {
        std::fprintf(stderr, "metrovo-render-strip: cannot read %s\n", options.pszInput);
        return 1;
    }

    // Offscreen unless the window is to be shown, whatever display the environment offers.
    static char name[] = "metrovo-render-strip";
    static char platformOption[] = "-platform";
    static char platformName[] = "offscreen";
    static char* qtArgv[] = {name, platformOption, platformName, nullptr};
    static int qtArgc = options.bShow ? 1 : 3;
    QApplication app(qtArgc, qtArgv);

    auto* pWnd = new CBeatWnd;
    if (!pWnd->CreateMainWindow()) {
        std::fprintf(stderr, "metrovo-render-strip: cannot create the window\n");
        return 1;
    }
    g_app.m_pMainWnd = pWnd;
    if (!pWnd->CreateControlBar(IDD_CONTROLBAR)) {
        pWnd->DestroyWindow();
        return 1;
    }
    QWidget* widget = platform::qt::widgetOf(pWnd);
    widget->resize(options.nWidth, options.nHeight);
    // Hidden, scroll steps skip their repaint; the picture is painted once at the end.
    pWnd->ShowWindow(SW_HIDE);
    pWnd->m_wndBar.CheckRadioButton(IDC_RANGE_50, IDC_RANGE_150, options.nRangeButton);

    CTempoEngine engine;
    engine.ResetEngine();
    std::string readout = "  0.0";
    for (size_t nAt = 0; nAt + kBlockSamples <= samples.size(); nAt += kBlockSamples) {
        pWnd->PlotBlock(engine.AnalyseBlock(&samples[nAt]));
        const TempoResult result = engine.FindTempo(pWnd->m_wndBar.GetCheckedRadioButton(IDC_RANGE_50, IDC_RANGE_150));
        pWnd->SetPeriod(result.nPeriod);
        if (result.bNewText) {
            pWnd->m_wndBar.SetDlgItemText(IDC_READOUT, result.szText);
            readout = result.szText;
        }
        // As the live program's idle loop does: keep the picture in step with the audio.
        while (pWnd->GetDrift() > 0)
            pWnd->ScrollStep();
    }

    pWnd->ShowWindow(SW_SHOWNORMAL);
    QCoreApplication::processEvents();
    pWnd->InvalidateRect(nullptr, TRUE);
    pWnd->UpdateWindow();
    const QImage image = widget->grab().toImage();
    const bool bSaved = image.save(QString::fromLocal8Bit(options.pszOutput), "PNG");
    if (!bSaved)
        std::fprintf(stderr, "metrovo-render-strip: cannot write %s\n", options.pszOutput);
    else
        std::printf("%s: %zu blocks, readout %s\n", options.pszOutput, samples.size() / kBlockSamples, readout.c_str());
    std::fflush(stdout);
    // Closing the window destroys it, which leaves the application without a main window.
    while (options.bShow && AfxGetMainWnd() != nullptr)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (CWnd* pMain = AfxGetMainWnd())
        pMain->DestroyWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return bSaved ? 0 : 1;
}
