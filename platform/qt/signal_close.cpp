// Implements SignalClose: a self-pipe that the signal handler writes one byte into, read on the
// UI thread through a QSocketNotifier, which closes the main window as its close box does.
#include "platform/qt/signal_close.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <atomic>
#include <cerrno>

#include "platform/qt/widget_access.h"
#include "platform/win_app.h"

namespace platform::qt {

namespace {

// The write end of the pipe, or -1. Read by the handler on whichever thread the signal lands;
// a lock-free atomic is safe to read there.
std::atomic<int> g_nWakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Any thread, in signal context: only async-signal-safe calls. A full pipe already holds a wake-up,
// so a failed write loses nothing.
extern "C" void onCloseSignal(int) {
    const int nSavedErrno = errno;
    const int fd = g_nWakeFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
    }
    errno = nSavedErrno;
}

// Installs the handler for sig unless the signal was ignored; true when installed.
bool install(int sig, struct sigaction* pOld) {
    if (sigaction(sig, nullptr, pOld) != 0 || pOld->sa_handler == SIG_IGN)
        return false;
    struct sigaction action {};
    action.sa_handler = onCloseSignal;
    sigemptyset(&action.sa_mask);
    // Restarted, so no call of the toolkit's or the sound library's sees EINTR because of us.
    action.sa_flags = SA_RESTART;
    return sigaction(sig, &action, nullptr) == 0;
}

// How often the cancelled modal loop is looked at again, ms.
constexpr int kRetryMs = 20;

}  // namespace

SignalClose::SignalClose() {
    if (g_nWakeFd.load() >= 0 || pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    QObject::connect(&m_retry, &QTimer::timeout, [this] { closeMainWindow(); });
    m_pNotifier = std::make_unique<QSocketNotifier>(m_fds[0], QSocketNotifier::Read);
    QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, [this] { onWake(); });
    // The descriptor is published before any handler can run.
    g_nWakeFd.store(m_fds[1]);
    for (Handled& h : m_handled)
        h.bInstalled = install(h.nSignal, &h.old);
}

SignalClose::~SignalClose() {
    for (const Handled& h : m_handled) {
        if (h.bInstalled)
            sigaction(h.nSignal, &h.old, nullptr);
    }
    // With the handlers gone, no signal can write any more; only then does the pipe close.
    if (m_pNotifier != nullptr)
        g_nWakeFd.store(-1);
    m_pNotifier.reset();
    for (int& fd : m_fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

void SignalClose::onWake() {
    // Every byte is one signal; any number of them asks for the one close.
    char buffer[64];
    while (read(m_fds[0], buffer, sizeof buffer) > 0) {
    }
    closeMainWindow();
}

void SignalClose::closeMainWindow() {
    // A modal box keeps a close request from the window it holds, so it goes first, through its
    // own close box (the about box's cancel, a message box's only button). The main window is
    // closed from the loop that opened the box, once the box's loop has returned.
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr) {
        modal->close();
        m_retry.start();
        return;
    }
    // The close box's path: closeEvent, WM_CLOSE, the window's destruction and the loop's end.
    if (QWidget* main = widgetOf(AfxGetMainWnd()))
        main->close();
}

}  // namespace platform::qt
