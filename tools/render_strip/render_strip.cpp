// metrovo-render-strip: runs an audio file through the engine into the beat window, offscreen,
// and writes a PNG of the window: the picture a track makes, for a person to look at.
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/beat_wnd.h"
#include "platform/qt/widget_access.h"
#include "platform/win_app.h"
#include "res/resource.h"
#include "res/resources.h"
#include "tempo/engine.h"
#include "tools/scan/decoder.h"
#include "tools/scan/options.h"
#include "tools/scan/scanner.h"

// The engine hands the window its period in the strip's own unit.
static_assert(kPeriodRowScale == kRowScale);

namespace {

// The tool's application object: it gives the window its icon and the program its title.
CWinApp g_app(AppResources());

// Samples asked of the decoder at a time.
constexpr size_t kChunkSamples = 16 * kBlockSamples;

struct Options {
    int nWidth = 620;
    int nHeight = 200;
    int nRangeButton = IDC_RANGE_75;
    bool bRaw = false;
    bool bShow = false;
    std::string input;
    std::string output;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: metrovo-render-strip [--width W] [--height H] [--range R] [--raw] [--show]\n"
                 "                            INPUT OUTPUT.png\n"
                 "  INPUT: an audio file as metrovo-scan reads it (any rate, mixed to mono), or with --raw\n"
                 "         signed 16-bit little-endian mono at 44100 Hz; \"-\" reads standard input.\n"
                 "  Writes a PNG of the window (control bar and beat picture) after the whole input,\n"
                 "  one tempo search per block, and prints the last readout.\n"
                 "  --range R: %s (default 75..150).\n"
                 "  --show: afterwards also shows the window on the desktop until it is closed.\n",
                 scan::rangeLabels().c_str());
}

// Options with a value take it as the next argument or after '=', as metrovo-scan's do. On a
// mistake, error says what it was.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    bool bOptionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        const bool bOption = !bOptionsEnded && arg.size() > 1 && arg[0] == '-';
        if (bOption && arg == "--") {
            bOptionsEnded = true;
            continue;
        }
        if (bOption && (arg == "--raw" || arg == "--show")) {
            (arg == "--raw" ? options.bRaw : options.bShow) = true;
            continue;
        }
        if (!bOption) {
            if (options.input.empty())
                options.input = arg;
            else if (options.output.empty())
                options.output = arg;
            else
                return error = "more than one INPUT and one OUTPUT", false;
            continue;
        }
        if (const size_t eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        } else if (arg == "--width" || arg == "--height" || arg == "--range") {
            if (i + 1 == argc)
                return error = "option '" + arg + "' needs a value", false;
            value = argv[++i];
        }
        if (arg == "--width" || arg == "--height") {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || n < 1 || n > 16384)
                return error = "'" + arg + "' needs a whole number of pixels from 1 to 16384, not '" + value + "'",
                       false;
            (arg == "--width" ? options.nWidth : options.nHeight) = static_cast<int>(n);
        } else if (arg == "--range") {
            const TempoRange* range = scan::findRange(value);
            if (range == nullptr)
                return error = "unknown range '" + value + "' (" + scan::rangeLabels() + ")", false;
            options.nRangeButton = range->nButton;
        } else {
            return error = "unknown option '" + arg + "'", false;
        }
    }
    if (options.output.empty())
        return error = options.input.empty() ? "no INPUT and OUTPUT" : "no OUTPUT", false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "metrovo-render-strip: %s\n", error.c_str());
        Usage();
        return 2;
    }
    // Opened before the window, so that an input that cannot be read costs no window.
    scan::Decoder decoder;
    if (!decoder.open(options.input, options.bRaw)) {
        std::fprintf(stderr, "metrovo-render-strip: %s: %s\n", options.input.c_str(), decoder.reason().c_str());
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
    // The picture at the size asked, even below the smallest a user can size the window to.
    pWnd->SetMinClientSize(0, 0);
    QWidget* widget = platform::qt::widgetOf(pWnd);
    widget->resize(options.nWidth, options.nHeight);
    // Hidden, scroll steps skip their repaint; the picture is painted once at the end.
    pWnd->ShowWindow(SW_HIDE);
    pWnd->CheckRange(options.nRangeButton);

    CTempoEngine engine;
    engine.ResetEngine();
    std::string readout = "  0.0";
    scan::BlockCutter cutter;
    uint64_t nBlocks = 0;
    auto onBlock = [&] {
        ++nBlocks;
        pWnd->PlotBlock(engine.AnalyseBlock(cutter.block()));
        const TempoResult result = engine.FindTempo(pWnd->GetCheckedRange());
        pWnd->SetPeriod(result.nPeriod);
        if (result.bNewText) {
            pWnd->SetReadout(result.szText);
            readout = result.szText;
        }
        // As the live program's idle loop does: keep the picture in step with the audio.
        while (pWnd->GetDrift() > 0)
            pWnd->ScrollStep();
    };
    std::vector<int16_t> chunk(kChunkSamples);
    while (const size_t n = decoder.read(chunk.data(), chunk.size()))
        cutter.feed(chunk.data(), n, onBlock);
    if (nBlocks == 0) {
        const std::string reason = decoder.warning().empty() ? scan::shortBlockReason(cutter.samples())
                                                             : decoder.warning();
        std::fprintf(stderr, "metrovo-render-strip: %s: %s\n", options.input.c_str(), reason.c_str());
        pWnd->DestroyWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return 1;
    }

    // The picture of what was decoded is still worth having; the status says it is not the whole input.
    if (!decoder.warning().empty())
        std::fprintf(stderr, "metrovo-render-strip: %s: %s\n", options.input.c_str(), decoder.warning().c_str());

    pWnd->ShowWindow(SW_SHOWNORMAL);
    QCoreApplication::processEvents();
    pWnd->InvalidateRect(nullptr, TRUE);
    pWnd->UpdateWindow();
    const QImage image = widget->grab().toImage();
    const bool bSaved = image.save(QString::fromStdString(options.output), "PNG");
    if (!bSaved)
        std::fprintf(stderr, "metrovo-render-strip: cannot write %s\n", options.output.c_str());
    else
        std::printf("%s: %llu blocks, readout %s\n", options.output.c_str(), static_cast<unsigned long long>(nBlocks),
                    readout.c_str());
    std::fflush(stdout);
    // Closing the window destroys it, which leaves the application without a main window.
    while (options.bShow && AfxGetMainWnd() != nullptr)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (CWnd* pMain = AfxGetMainWnd())
        pMain->DestroyWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return bSaved && decoder.warning().empty() ? 0 : 1;
}
