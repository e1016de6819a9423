// Implements the program's entry point: the QApplication, the application object's start-up, its
// message loop and its exit. Linked only into programs; the application object is the program's
// one static instance.
#include <QApplication>
#include <QByteArray>
#include <QMessageLogContext>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/qt/signal_close.h"
#include "platform/win_app.h"

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

std::string shown(const char* name) {
    const char* value = std::getenv(name);
    return std::string(name) + (value != nullptr ? std::string("=") + value : std::string(" unset"));
}

// While the toolkit connects to the display its messages are held back: when the connection
// fails it reports in several lines and then aborts, with advice to reinstall that does not fit.
// A display that cannot be opened gets one line of ours and a failure status instead; when the
// connection works, what was held back goes out as it would have.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

std::vector<HeldMessage>& heldMessages() {
    static std::vector<HeldMessage> held;
    return held;
}

const char* g_appName = "application";

void holdDisplayMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s: cannot open a display (%s, %s)\n", g_appName, shown("DISPLAY").c_str(),
                     shown("WAYLAND_DISPLAY").c_str());
        // Nothing is open yet that an orderly exit would have to close.
        std::_Exit(1);
    }
    heldMessages().push_back({type, context.category != nullptr ? context.category : "", text});
}

void releaseDisplayMessages() {
    for (const HeldMessage& held : heldMessages()) {
        const QMessageLogger logger(nullptr, 0, nullptr, held.category.c_str());
        const QByteArray text = held.text.toLocal8Bit();
        switch (held.type) {
        case QtDebugMsg:
            logger.debug("%s", text.constData());
            break;
        case QtInfoMsg:
            logger.info("%s", text.constData());
            break;
        case QtWarningMsg:
        case QtFatalMsg:
            logger.warning("%s", text.constData());
            break;
        case QtCriticalMsg:
            logger.critical("%s", text.constData());
            break;
        }
    }
    heldMessages().clear();
}

}  // namespace

int main(int argc, char* argv[]) {
    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr)
        return 1;
    // Options are answered before anything else, so --help works without a display.
    if (const int nCode = pApp->ParseCommandLine(argc, argv); nCode >= 0)
        return nCode;
    // Without a display the toolkit aborts with advice to reinstall; say what is missing instead.
    // A platform chosen by hand (offscreen, say) may need no display, so it is left to the toolkit.
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "%s: no display found: neither DISPLAY nor WAYLAND_DISPLAY is set\n",
                     pApp->m_pszAppName[0] != '\0' ? pApp->m_pszAppName : "application");
        return 1;
    }
    // Qt sees none of the program's arguments, which are the program's own; the title names it.
    // Qt keeps argc and argv for the life of the QApplication, which ends with main, after the
    // exit handler and before the application object goes.
    std::string name = pApp->m_pszAppName[0] != '\0' ? pApp->m_pszAppName : "application";
    char* qtArgv[] = {name.data(), nullptr};
    int qtArgc = 1;
    g_appName = name.c_str();
    const QtMessageHandler previousHandler = qInstallMessageHandler(holdDisplayMessages);
    const QApplication qtApp(qtArgc, qtArgv);
    qInstallMessageHandler(previousHandler);
    releaseDisplayMessages();
    // Docks and launchers tie the window to its desktop entry by this name: on Wayland it is the
    // window's app_id. On X they match the window's class, the title, with the entry's
    // StartupWMClass.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.metrovo.Metrovo"));
    // From here on SIGINT, SIGTERM and SIGHUP close the main window, also during start-up: a
    // signal that comes before the loop runs waits in the pipe and is read by the first loop.
    const platform::qt::SignalClose closeOnSignals;
    if (!pApp->InitInstance()) {
        if (CWnd* pMainWnd = pApp->m_pMainWnd)
            pMainWnd->DestroyWindow();
        // The loop that would have deleted the window's widget never runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return pApp->ExitInstance();
    }
    return pApp->Run();
}
