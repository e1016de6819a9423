// Implements the program's entry point: the QApplication, the application object's start-up, its
// message loop and its exit. Linked only into programs; the application object is the program's
// one static instance.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/qt/signal_close.h"
#include "platform/win_app.h"

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

int main() {
    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr)
        return 1;
    // Without a display the toolkit aborts with advice to reinstall; say what is missing instead.
    // A platform chosen by hand (offscreen, say) may need no display, so it is left to the toolkit.
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "%s: no display found: neither DISPLAY nor WAYLAND_DISPLAY is set\n",
                     pApp->m_pszAppName[0] != '\0' ? pApp->m_pszAppName : "application");
        return 1;
    }
    // Qt sees no arguments of ours, the program takes no options; the title names the program.
    // Qt keeps argc and argv for the life of the QApplication, which ends with main, after the
    // exit handler and before the application object goes.
    std::string name = pApp->m_pszAppName[0] != '\0' ? pApp->m_pszAppName : "application";
    char* argv[] = {name.data(), nullptr};
    int argc = 1;
    const QApplication qtApp(argc, argv);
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
