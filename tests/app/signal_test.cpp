// SIGINT, SIGTERM and SIGHUP against the real Qt backend and the test device: each ends the program as a
// close of its main window does, also while the about box or the open-failure box is up.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <string>
#include <thread>

#include "app_fixture.h"
#include "capture/capture.h"
#include "platform/qt/signal_close.h"
#include "platform/qt/widget_access.h"

namespace headless = platform::headless;
using headless::Call;

namespace {

// As a terminal or a session manager sends it: to the process, from outside the UI thread, so the
// kernel picks whichever thread does not block it.
void SendToProcess(int sig) {
    std::thread([sig] { kill(getpid(), sig); }).join();
}

// How long a signal may take to end the loop before the test closes the window itself, ms.
constexpr qint64 kEndWithinMs = 10000;

}  // namespace

class Signals : public TempoAppTest {
protected:
    // Runs the program's loop and sends sig once it idles (with bAbout, once the about box is up),
    // then checks that the loop ended as a close of the main window ends it.
    void RunAndSignal(int sig, bool bAbout);
};

void Signals::RunAndSignal(int sig, bool bAbout) {
    ASSERT_TRUE(Start());
    Deliver(TestTrack(), 0, 5);
    const platform::qt::SignalClose closer;
    ASSERT_TRUE(closer.isActive());

    const QPointer<QWidget> widget = WndWidget();
    QPointer<QWidget> about;
    bool bClicked = false;
    bool bSent = false;
    bool bForced = false;
    size_t nCallsAtSignal = 0;
    QElapsedTimer sinceSignal;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (bSent) {
            // A signal that did nothing must not hang the suite.
            if (sinceSignal.elapsed() > kEndWithinMs && !bForced) {
                bForced = true;
                if (!about.isNull())
                    about->close();
                QTimer::singleShot(100, [&] {
                    if (!widget.isNull())
                        widget->close();
                });
            }
            return;
        }
        if (RecordedSleeps().size() < 3 || widget.isNull())
            return;
        if (bAbout) {
            about = QApplication::activeModalWidget();
            if (about.isNull()) {
                if (!bClicked) {
                    bClicked = true;
                    // The box's modal loop runs inside this call; the poll goes on inside it.
                    QTimer::singleShot(0, [this] { QTest::mouseClick(AboutButton(), Qt::LeftButton); });
                }
                return;
            }
        }
        nCallsAtSignal = headless::calls().size();
        bSent = true;
        sinceSignal.start();
        SendToProcess(sig);
    });
    poll.start(10);

    EXPECT_EQ(m_app->Run(), 0);
    poll.stop();
    ASSERT_TRUE(bSent);
    EXPECT_FALSE(bForced) << "the signal did not end the loop within " << kEndWithinMs << " ms";
    if (bAbout) {
        EXPECT_TRUE(bClicked);
    }
    EXPECT_TRUE(about.isNull() || !about->isVisible()) << "the about box went first";
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
    EXPECT_TRUE(widget.isNull()) << "the loop deleted the window's widget before it ended";

    // ExitInstance's release of the device, exactly as after a close.
    ExpectRingReleased(CallsSince(nCallsAtSignal));
    EXPECT_FALSE(headless::isOpen());
    EXPECT_EQ(m_app->m_hWaveIn, nullptr);
}

// Each signal, with the main window alone and with the about box up (the box goes first).
struct SignalCase {
    const char* name;
    int sig;
    bool bAbout;
};

class EachSignal : public Signals, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EachSignal, EndsTheLoopAsACloseAndReleasesTheDevice) { RunAndSignal(GetParam().sig, GetParam().bAbout); }

INSTANTIATE_TEST_SUITE_P(Signals, EachSignal,
                         ::testing::Values(SignalCase{"Sigint", SIGINT, false}, SignalCase{"Sigterm", SIGTERM, false},
                                           SignalCase{"Sighup", SIGHUP, false},
                                           SignalCase{"SigintWithTheAboutBox", SIGINT, true},
                                           SignalCase{"SigtermWithTheAboutBox", SIGTERM, true},
                                           SignalCase{"SighupWithTheAboutBox", SIGHUP, true}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// The message box of a failed start runs before any loop of the program's: the signal closes the
// box, and the start ends as it ends after OK.
TEST_F(Signals, SigtermDuringTheOpenFailureBoxClosesItAndTheFailedStartEndsWithOne) {
    headless::setFailures({.open = true});
    const platform::qt::SignalClose closer;
    ASSERT_TRUE(closer.isActive());
    bool bSent = false;
    bool bForced = false;
    QElapsedTimer sinceSignal;
    QTimer poll;
    QPointer<QMessageBox> box;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!bSent) {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box.isNull() || !box->isVisible())
                return;
            bSent = true;
            sinceSignal.start();
            SendToProcess(SIGTERM);
        } else if (sinceSignal.elapsed() > kEndWithinMs && !bForced && !box.isNull()) {
            // A signal that did nothing must not hang the suite.
            bForced = true;
            box->done(QMessageBox::Ok);
        }
    });
    poll.start(10);
    EXPECT_FALSE(Start());
    poll.stop();
    EXPECT_TRUE(bSent);
    EXPECT_FALSE(bForced) << "the signal did not close the box within " << kEndWithinMs << " ms";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(EndFailedStart(), 1);
}

// A shell ignores SIGINT for the background commands of a script, and nohup ignores SIGHUP: a
// signal ignored at start must not end the program.
TEST_F(Signals, ASignalIgnoredAtStartStaysIgnored) {
    ASSERT_TRUE(Start());
    const QPointer<QWidget> widget = WndWidget();
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        struct sigaction before {};
        ASSERT_EQ(sigaction(sig, &ignore, &before), 0);
        {
            const platform::qt::SignalClose closer;
            SendToProcess(sig);
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 300)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            EXPECT_FALSE(widget.isNull());
            EXPECT_NE(AfxGetMainWnd(), nullptr);
            struct sigaction now {};
            sigaction(sig, nullptr, &now);
            EXPECT_EQ(now.sa_handler, SIG_IGN);
        }
        sigaction(sig, &before, nullptr);
    }
}

// Once the closer is gone, the handlers that were there before are back and the pipe is closed.
TEST_F(Signals, HandlersComeBackWhenTheCloserGoes) {
    const int handled[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction before[3]{};
    for (int i = 0; i < 3; ++i)
        sigaction(handled[i], nullptr, &before[i]);
    {
        const platform::qt::SignalClose closer;
        ASSERT_TRUE(closer.isActive());
        for (int i = 0; i < 3; ++i) {
            struct sigaction now {};
            sigaction(handled[i], nullptr, &now);
            EXPECT_NE(now.sa_handler, before[i].sa_handler) << strsignal(handled[i]);
        }
        // Only one at a time: a second one stays inactive and leaves the first in place.
        const platform::qt::SignalClose second;
        EXPECT_FALSE(second.isActive());
    }
    for (int i = 0; i < 3; ++i) {
        struct sigaction after {};
        sigaction(handled[i], nullptr, &after);
        EXPECT_EQ(after.sa_handler, before[i].sa_handler) << strsignal(handled[i]);
    }
}
