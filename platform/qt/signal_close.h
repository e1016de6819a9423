// Ends the program on SIGINT, SIGTERM and SIGHUP the way a close of its main window does.
#pragma once

#include <signal.h>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

namespace platform::qt {

// While one exists, SIGINT (Ctrl+C in a terminal), SIGTERM (a session ending) and SIGHUP (the
// terminal it was started from closing) close the main window as its close box does, so the program leaves through the same WM_CLOSE, destruction,
// end of the loop and ExitInstance. A modal box that holds the main window is cancelled first,
// as its own close box would, and the main window is closed once that box's loop has returned.
// A signal that was ignored when it was made stays ignored (a shell ignores SIGINT for the
// background commands of a script). Only one may exist at a time; the handlers that were there
// before come back when it goes. Make, use and destroy it on the UI thread, after the QApplication.
class SignalClose {
public:
    SignalClose();
    ~SignalClose();
    SignalClose(const SignalClose&) = delete;
    SignalClose& operator=(const SignalClose&) = delete;

    // False when the pipe or a handler could not be set up; the signals then act as before.
    bool isActive() const { return m_pNotifier != nullptr; }

private:
    void onWake();
    void closeMainWindow();

    int m_fds[2] = {-1, -1};  // the self-pipe: the handler writes [1], the notifier reads [0]
    // The handled signals, the handlers that were there before, and whether ours replaced them.
    struct Handled {
        int nSignal;
        struct sigaction old;
        bool bInstalled;
    };
    Handled m_handled[3] = {{SIGINT, {}, false}, {SIGTERM, {}, false}, {SIGHUP, {}, false}};
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    QTimer m_retry;  // comes back to the main window while a cancelled modal loop winds down
};

}  // namespace platform::qt
