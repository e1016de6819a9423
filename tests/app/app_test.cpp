// The application object against the real Qt backend and the test wave-in device: start-up and
// its failures, the idle loop, sleeps, the timer fallback, the processing pass and shut-down.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimerEvent>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "app_fixture.h"
#include "capture/capture.h"
#include "platform/qt/widget_access.h"
#include "platform/testing/sleep.h"
#include "res/resource.h"

namespace headless = platform::headless;
using headless::Call;
using platform::core::DeliveredMessage;
using platform::core::MessageClass;

namespace {

constexpr const char* kOpenFailedText = "WaveIn open failed.\nMetrovo must open a 44100/16 Mono device.";
constexpr auto kBlockInterval = std::chrono::microseconds(1000000LL * kBlockSamples / 44100);

// Notes, when the main window is first shown, whether the bar or the device already existed.
class ShowWatcher : public QObject {
public:
    ShowWatcher() { qApp->installEventFilter(this); }
    ~ShowWatcher() override { qApp->removeEventFilter(this); }
    bool m_bShown = false;
    bool m_bBarAtShow = false;
    size_t m_nDeviceCallsAtShow = 0;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(receiver);
        if (!m_bShown && event->type() == QEvent::Show && widget != nullptr && widget->isWindow() &&
            widget->windowTitle() == "Metrovo") {
            m_bShown = true;
            m_bBarAtShow = widget->findChild<QLineEdit*>() != nullptr;
            m_nDeviceCallsAtShow = headless::calls().size();
        }
        return false;
    }
};

QList<QAbstractEventDispatcher::TimerInfo> TimersOf(QObject* object) {
    return QAbstractEventDispatcher::instance()->registeredTimers(object);
}

// The headers the pass took from the device, in order.
std::vector<const WAVEHDR*> Unprepared(const std::vector<headless::CallRecord>& calls) {
    std::vector<const WAVEHDR*> headers;
    for (const auto& call : calls)
        if (call.call == Call::Unprepare)
            headers.push_back(call.header);
    return headers;
}

DeliveredMessage Classified(const QObject* receiver, const QEvent& event) {
    const std::optional<DeliveredMessage> msg = platform::qt::classifyEvent(receiver, &event);
    EXPECT_TRUE(msg.has_value()) << "event type " << event.type();
    return msg.value_or(DeliveredMessage{});
}

// Classified as soon as it is made: Qt's mouse events of one device share their point, so an
// older event reads the position of the newest.
DeliveredMessage MouseMoveAt(const QObject* receiver, int x, int y) {
    const QMouseEvent event(QEvent::MouseMove, QPointF(1, 1), QPointF(x, y), Qt::NoButton, Qt::NoButton,
                            Qt::NoModifier);
    return Classified(receiver, event);
}

}  // namespace

using StartUp = TempoAppTest;
using IdleLoop = TempoAppTest;
using TimerTick = TempoAppTest;
using ProcessingPass = TempoAppTest;
using ShutDown = TempoAppTest;

TEST_F(StartUp, ShowsTheWindowThenAddsTheBarThenRecordsAndLeavesTheStartState) {
    // Start from a used engine: start-up must reset all of it but the energies and the ring position.
    m_app->m_nLevel[1] = 77;
    m_app->m_nPeriodSmooth = 5;
    m_app->m_nAcf[3] = -9;
    m_app->m_nOnset[2][7] = 4;
    m_app->m_nLastReadout = 1234;
    m_app->m_nRangeMin = 8820;
    m_app->m_nEnergy[0] = 42;
    m_app->m_nRingPos = 17;
    m_app->m_nIdleSleep = 7;
    m_app->m_bIdleRan = 0;
    CTempoEngine expected = *m_app;
    expected.ResetEngine();

    ShowWatcher watcher;
    ASSERT_TRUE(Start());

    EXPECT_TRUE(watcher.m_bShown);
    EXPECT_FALSE(watcher.m_bBarAtShow) << "the window is shown before the bar is made";
    EXPECT_EQ(watcher.m_nDeviceCallsAtShow, 0u) << "the window is shown before the device opens";
    EXPECT_TRUE(WndWidget()->isVisible());
    EXPECT_EQ(AfxGetMainWnd(), Wnd());
    CRect area;
    Wnd()->GetDrawRect(area);
    EXPECT_GT(area.top, 0) << "the picture starts below the bar";

    const auto calls = headless::calls();
    ASSERT_EQ(calls.size(), 2u + 2u * kCaptureBuffers);
    EXPECT_EQ(calls.front().call, Call::Open);
    EXPECT_EQ(calls.back().call, Call::Start);
    EXPECT_EQ(headless::queuedHeaders().size(), size_t(kCaptureBuffers));
    EXPECT_TRUE(headless::isRecording());
    EXPECT_NE(m_app->m_hWaveIn, nullptr);
    EXPECT_EQ(g_nNextBuffer, 0);

    EXPECT_EQ(EngineDifference(Engine(), expected), "");
    EXPECT_EQ(Wnd()->ControlBar().GetCheckedRadioButton(IDC_RANGE_50, IDC_RANGE_150), int(IDC_RANGE_75));
    auto* range75 = qobject_cast<QRadioButton*>(platform::qt::widgetOf(Wnd()->ControlBar().GetDlgItem(IDC_RANGE_75)));
    ASSERT_NE(range75, nullptr);
    EXPECT_EQ(range75->text(), "75..150");
    EXPECT_TRUE(range75->isChecked());
    EXPECT_EQ(m_app->m_nIdleSleep, 100);
    EXPECT_EQ(m_app->m_bIdleRan, 1);

    // One timer on the main window, every 200 ms; setting id 101 again replaces it, so it is 101.
    auto timers = TimersOf(WndWidget());
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0].interval, 200);
    EXPECT_EQ(Wnd()->SetTimer(kTimerId, 1000, nullptr), kTimerId);
    timers = TimersOf(WndWidget());
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0].interval, 1000);
}

TEST_F(StartUp, DeviceThatCannotOpenShowsTheWarningOverTheWindowAndEndsWithOne) {
    headless::setFailures({.open = true});
    BoxReader reader;
    EXPECT_FALSE(m_app->InitInstance());

    ASSERT_EQ(reader.Boxes().size(), 1u);
    const ShownBox& box = reader.Boxes()[0];
    EXPECT_EQ(box.text, kOpenFailedText);
    EXPECT_EQ(box.caption, "Metrovo");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_NE(box.owner, nullptr);
    EXPECT_EQ(box.owner, WndWidget()) << "owned by the main window";
    EXPECT_TRUE(box.bOwnerVisible) << "the window is shown before the message";
    EXPECT_TRUE(box.bOwnerHasBar) << "the bar is made before the device is opened";

    EXPECT_EQ(EndFailedStart(), 1);
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
    EXPECT_EQ(m_app->m_hWaveIn, nullptr);
    const auto calls = headless::calls();
    ASSERT_EQ(calls.size(), 1u) << "nothing after the failed open: no buffers, no start, no reset";
    EXPECT_EQ(calls[0].call, Call::Open);
    EXPECT_FALSE(headless::isRecording());
    for (int32_t i = 0; i < kCaptureBuffers; ++i)
        ASSERT_EQ(g_hBuffer[i], nullptr) << i;
    EXPECT_EQ(reader.Boxes().size(), 1u) << "the exit handler shows nothing";
}

// Real Qt events, as the Qt backend classifies them, fed through the core loop to the real idle
// handler: which ones restart the idle count (no pass on the next idle call) and which keep it.
TEST_F(IdleLoop, CountRestartsOnlyOnMessagesThatAreNews) {
    ASSERT_TRUE(Start());
    QWidget* widget = WndWidget();
    const auto timers = TimersOf(widget);
    ASSERT_EQ(timers.size(), 1);
    const QTimerEvent wmTimer(timers[0].timerId);
    const int nForeign = widget->startTimer(100000);  // a toolkit timer on the same widget
    const QTimerEvent foreignTimer(nForeign);
    const QPaintEvent paint(QRect(0, 0, 10, 10));
    const QEvent updateRequest(QEvent::UpdateRequest);
    const QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    const DeliveredMessage moveA = MouseMoveAt(widget, 40, 50);
    const DeliveredMessage moveB = MouseMoveAt(widget, 41, 50);
    const DeliveredMessage frameMoveB{MessageClass::NcMouseMove, 41, 50};  // Qt draws no frames of its own

    struct Row {
        const char* name;
        std::vector<DeliveredMessage> messages;  // delivered just before the idle call
        bool bPass;                              // the idle call after them runs a pass
    };
    const std::vector<Row> rows = {
        {"key press restarts", {Classified(widget, key)}, false},
        {"second idle call", {}, true},
        {"paint keeps the count", {Classified(widget, paint)}, true},
        {"update request keeps it", {Classified(widget, updateRequest)}, true},
        {"toolkit timer keeps it", {Classified(widget, foreignTimer)}, true},
        {"WM_TIMER restarts", {Classified(widget, wmTimer)}, false},
        {"after WM_TIMER", {}, true},
        {"paint right behind a restart", {Classified(widget, key), Classified(widget, paint)}, false},
        {"paint after count 0", {Classified(widget, paint)}, true},
        {"first mouse move restarts", {moveA}, false},
        {"after the move", {}, true},
        {"same move again keeps it", {moveA}, true},
        {"a move elsewhere restarts", {moveB}, false},
        {"after it", {}, true},
        {"frame move at the same place restarts", {frameMoveB}, false},
        {"after the frame move", {}, true},
        {"same frame move keeps it", {frameMoveB}, true},
        {"client move at the frame move's place restarts", {moveB}, false},
        {"third idle call", {}, true},
    };
    widget->killTimer(nForeign);

    std::vector<std::vector<DeliveredMessage>> steps;
    std::vector<size_t> idleStep;  // for each row, the pump call after which its idle call runs
    for (const Row& row : rows) {
        if (!row.messages.empty())
            steps.push_back(row.messages);
        steps.push_back({});
        idleStep.push_back(steps.size() - 1);
    }
    ScriptedPump pump(*m_app, steps);
    EXPECT_EQ(platform::core::runMessageLoop(*m_app, pump), 0);

    ASSERT_EQ(pump.m_passRan.size(), steps.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const size_t j = idleStep[i];
        EXPECT_EQ(pump.m_passRan[j], rows[i].bPass);
        // A count-0 call returns at once: no pass, so no sleep either.
        EXPECT_EQ(pump.m_sleepsAt[j + 1] - pump.m_sleepsAt[j], rows[i].bPass ? 1u : 0u);
    }
    // Message steps never reach the idle handler, nor does anything once the window is gone.
    for (size_t j = 0; j + 1 < pump.m_sleepsAt.size(); ++j) {
        if (std::find(idleStep.begin(), idleStep.end(), j) == idleStep.end()) {
            EXPECT_FALSE(pump.m_passRan[j]) << "pump call " << j;
        }
    }
    EXPECT_EQ(RecordedSleeps().size(), pump.m_sleepsAt.back());
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
    for (const bool bWaited : pump.m_waited)
        EXPECT_FALSE(bWaited) << "the idle handler never returns 0, so the loop never waits";
}

namespace {

std::vector<LONG> g_idleCounts;
uint64_t g_nFed = 0;
constexpr uint64_t kLoopBlocks = 300;

// The real idle handler, with each count it is called with noted.
class CCountingApp : public CTempoApp {
public:
    BOOL OnIdle(LONG lCount) override {
        g_idleCounts.push_back(lCount);
        return CTempoApp::OnIdle(lCount);
    }
};

// Each sleep lets one block's time pass: the device records one; after the last the window closes.
void SleepOneBlock(DWORD) {
    RecordedSleeps().push_back(0);
    if (g_nFed < kLoopBlocks) {
        EXPECT_TRUE(platform::headless::deliverBlock({TestTrack().Block(g_nFed), size_t(kBlockSamples)}));
        ++g_nFed;
    } else if (g_nFed++ == kLoopBlocks) {
        QTimer::singleShot(0, [] { platform::qt::widgetOf(AfxGetMainWnd())->close(); });
    }
}

}  // namespace

// The real loop over the Qt pump: a pass's own repaint and readout change are no news, so with
// nobody touching the window the count runs up without a restart, and every block the device
// records between passes goes through the engine as it would on its own.
TEST_F(IdleLoop, PassesInTheRealLoopNeverRestartTheCountThemselves) {
    m_app.reset();  // one application object at a time
    m_app = std::make_unique<CCountingApp>();
    ASSERT_TRUE(Start());
    // The fallback timer's WM_TIMER would restart the count; it is pushed out of the way, and the
    // window's first events are delivered before the loop starts.
    Wnd()->SetTimer(kTimerId, 3600000, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(WndWidget()));
    QCoreApplication::processEvents();
    g_idleCounts.clear();
    g_nFed = 0;
    headless::setSleepFunction(&SleepOneBlock);

    EXPECT_EQ(m_app->Run(), 0);

    ASSERT_GT(g_idleCounts.size(), kLoopBlocks + 1);
    for (size_t i = 0; i < g_idleCounts.size(); ++i)
        ASSERT_EQ(g_idleCounts[i], LONG(i)) << "idle call " << i;
    OfflineEngine offline;
    offline.Search();  // the first pass found nothing yet
    for (uint64_t i = 0; i < kLoopBlocks; ++i) {
        offline.Feed(TestTrack(), i, 1);
        offline.Search();
    }
    // Passes after the last block searched again over the same autocorrelation.
    for (size_t i = kLoopBlocks + 2; i < g_idleCounts.size(); ++i)
        offline.Search();
    EXPECT_EQ(EngineDifference(Engine(), offline.Engine()), "");
}

TEST_F(IdleLoop, EventsOfTheToolkitsOwnAreNoMessages) {
    ASSERT_TRUE(Start());
    QWidget* widget = WndWidget();
    QObject plain;
    const QEvent::Type bookkeeping[] = {QEvent::LayoutRequest, QEvent::Polish,         QEvent::PolishRequest,
                                        QEvent::HoverMove,     QEvent::Enter,          QEvent::Leave,
                                        QEvent::MetaCall,      QEvent::DeferredDelete, QEvent::ChildAdded};
    for (const QEvent::Type type : bookkeeping) {
        SCOPED_TRACE(type);
        const QEvent event(type);
        EXPECT_FALSE(platform::qt::classifyEvent(widget, &event).has_value());
    }

    // A timer on any other object is the toolkit's own, whatever its id.
    const auto timers = TimersOf(widget);
    ASSERT_EQ(timers.size(), 1);
    const QTimerEvent sameIdElsewhere(timers[0].timerId);
    EXPECT_EQ(Classified(&plain, sameIdElsewhere).kind, MessageClass::SystemTimer);
    EXPECT_EQ(Classified(widget, sameIdElsewhere).kind, MessageClass::Other);

    const DeliveredMessage msg = MouseMoveAt(widget, 123, 45);
    EXPECT_EQ(msg.kind, MessageClass::MouseMove);
    EXPECT_EQ(msg.x, 123) << "the screen position, not the window's";
    EXPECT_EQ(msg.y, 45);
}

TEST_F(IdleLoop, SleepGrowsToTwoHundredWhileAheadAndShrinksToFiveWhileLagging) {
    ASSERT_TRUE(Start());
    const int64_t nWidth = WndWidget()->width();
    struct Phase {
        const char* name;
        int64_t nPhase;  // where the picture starts, 1/2048000 pixel
        bool bAhead;
        int nPasses;
    };
    // With no audio coming, a picture at phase 0 runs ahead and stays ahead; one set far beyond
    // the window's width lags for as many passes as it is pixels beyond.
    const Phase phases[] = {
        {"ahead", 0, true, 120},
        {"lagging", (nWidth + 1000) * kPixelPhase, false, 220},
        {"ahead again", -nWidth * kPixelPhase, true, 20},
    };
    int32_t nModel = 100;
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        Wnd()->Strip().SetPhase(phase.nPhase);
        for (int i = 0; i < phase.nPasses; ++i) {
            RecordedSleeps().clear();
            ASSERT_TRUE(m_app->OnIdle(1 + i));
            ASSERT_EQ(Wnd()->GetDrift() < 0, phase.bAhead) << "pass " << i;
            nModel = phase.bAhead ? std::min(nModel + 1, 200) : std::max(nModel - 1, 5);
            ASSERT_EQ(RecordedSleeps(), std::vector<DWORD>{DWORD(phase.bAhead ? nModel + 15 : nModel)}) << "pass " << i;
            ASSERT_EQ(m_app->m_nIdleSleep, nModel);
        }
    }
    EXPECT_EQ(nModel, 25) << "the table reached both bounds and came back up";
}

TEST_F(TimerTick, AfterAnIdlePassOnlyClearsTheFlagAndWithoutOneRunsAPassAndAScrollStep) {
    ASSERT_TRUE(Start());
    const Track& track = TestTrack();
    OfflineEngine offline;
    Deliver(track, 0, 3);

    struct Step {
        const char* name;
        UINT_PTR nId;
        bool bIdleBefore;  // an idle pass runs just before the tick
        bool bPass;        // the tick runs a pass
    };
    const Step steps[] = {
        {"first tick after start-up", kTimerId, false, false},
        {"second tick", kTimerId, false, true},
        {"third tick", kTimerId, false, true},
        {"tick after an idle pass", kTimerId, true, false},
        {"the next one, any id", 7, false, true},
    };
    uint64_t nDelivered = 3;
    uint64_t nAnalysed = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.bIdleBefore) {
            ASSERT_TRUE(m_app->OnIdle(1));
            offline.Feed(track, nAnalysed, nDelivered - nAnalysed);
            offline.Search();
            nAnalysed = nDelivered;
            Deliver(track, nDelivered, 2);
            nDelivered += 2;
        }
        const int64_t nPhase = Wnd()->Strip().Phase();
        const size_t nSleeps = RecordedSleeps().size();
        Wnd()->SendMessage(WM_TIMER, step.nId);
        EXPECT_EQ(m_app->m_bIdleRan, 0);
        EXPECT_EQ(RecordedSleeps().size(), nSleeps) << "the timer path never sleeps";
        if (step.bPass) {
            offline.Feed(track, nAnalysed, nDelivered - nAnalysed);
            offline.Search();
            nAnalysed = nDelivered;
            EXPECT_EQ(g_nNextBuffer, int32_t(nDelivered));
            EXPECT_NE(Wnd()->Strip().Phase(), nPhase) << "a scroll step";
        } else {
            EXPECT_EQ(Wnd()->Strip().Phase(), nPhase);
        }
        EXPECT_EQ(g_nNextBuffer, int32_t(nAnalysed));
        EXPECT_EQ(EngineDifference(Engine(), offline.Engine()), "");
    }
}

// The about box runs a modal loop of its own, which calls no idle handler; the 200 ms timer
// keeps passes and the readout going until OK closes it.
TEST_F(TimerTick, DrivesPassesAndTheReadoutWhileTheAboutBoxIsOpen) {
    ASSERT_TRUE(Start());
    const Track& track = TestTrack();
    headless::startPacing(kBlockInterval, [&track](uint64_t nIndex, std::vector<int16_t>& samples) {
        samples.assign(track.Block(nIndex), track.Block(nIndex) + kBlockSamples);
    });

    QLineEdit* readout = Readout();
    bool bModal = false;
    int nChangesInModal = 0;
    size_t nSleepsAtOpen = 0;
    int32_t nBufferAtOpen = 0;
    bool bBlocksInModal = false;
    bool bClosedByOk = false;
    QObject::connect(readout, &QLineEdit::textChanged, [&] { nChangesInModal += bModal ? 1 : 0; });

    // Once the loop idles, press "?"; inside the box, wait for the readout to move, then OK.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    QTimer::singleShot(50, [&] {
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            bModal = true;
            nSleepsAtOpen = RecordedSleeps().size();
            nBufferAtOpen = g_nNextBuffer;
            auto* poll = new QTimer(dialog);
            QObject::connect(poll, &QTimer::timeout, dialog, [&, dialog, poll] {
                bBlocksInModal = bBlocksInModal || g_nNextBuffer != nBufferAtOpen;
                const bool bDone = nChangesInModal >= 3 && bBlocksInModal;
                if (!bDone && std::chrono::steady_clock::now() < deadline)
                    return;
                poll->stop();
                EXPECT_EQ(RecordedSleeps().size(), nSleepsAtOpen) << "no idle pass inside the modal loop";
                bModal = false;
                for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                    if (button->text() == "OK") {
                        bClosedByOk = true;
                        button->click();
                    }
                }
                // Back in the program's loop: close the window as a user would.
                QTimer::singleShot(0, [this] { WndWidget()->close(); });
            });
            poll->start(10);
        });
        QTest::mouseClick(AboutButton(), Qt::LeftButton);
    });

    EXPECT_EQ(m_app->Run(), 0);
    EXPECT_TRUE(bClosedByOk);
    EXPECT_GE(nChangesInModal, 3);
    EXPECT_TRUE(bBlocksInModal) << "blocks went through the engine while the box was open";
    EXPECT_EQ(m_app->m_hWaveIn, nullptr);
}

TEST_F(ProcessingPass, DrainsAWholeRingOfStalledBlocksBeforeTheSearch) {
    ASSERT_TRUE(Start());
    const Track& track = TestTrack();
    // Move the ring off its start so that the stall wraps it.
    Deliver(track, 0, 100);
    m_app->ProcessAudio();
    OfflineEngine offline;
    offline.Feed(track, 0, 100);
    offline.Search();

    Deliver(track, 100, kCaptureBuffers);
    const size_t nCallsBefore = headless::calls().size();
    const CTempoEngine before = Engine();
    const std::vector<uint32_t> rowsBefore = NewestRows(kCaptureBuffers);
    EXPECT_FALSE(headless::deliverBlock({track.Block(999), size_t(kBlockSamples)})) << "the 257th has nowhere to go";
    EXPECT_EQ(headless::calls().size(), nCallsBefore);
    EXPECT_EQ(EngineDifference(Engine(), before), "");
    EXPECT_EQ(NewestRows(kCaptureBuffers), rowsBefore);

    ASSERT_TRUE(m_app->OnIdle(1));
    const std::vector<uint32_t> colours = offline.Feed(track, 100, kCaptureBuffers);
    const TempoResult result = offline.Search();
    EXPECT_EQ(EngineDifference(Engine(), offline.Engine()), "") << "all 256 in order, then one search";
    EXPECT_EQ(NewestRows(kCaptureBuffers), colours);
    EXPECT_EQ(Wnd()->Strip().Period(), result.nPeriod);

    const auto calls = CallsSince(nCallsBefore);
    ASSERT_EQ(calls.size(), 3u * kCaptureBuffers);
    for (int32_t k = 0; k < kCaptureBuffers; ++k) {
        SCOPED_TRACE(k);
        const WAVEHDR* expected = &g_waveHdr[(100 + k) % kCaptureBuffers];
        EXPECT_EQ(calls[3 * k].call, Call::Unprepare);
        EXPECT_EQ(calls[3 * k + 1].call, Call::Prepare);
        EXPECT_EQ(calls[3 * k + 2].call, Call::Add);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(calls[3 * k + c].header, expected);
            EXPECT_EQ(calls[3 * k + c].result, MMSYSERR_NOERROR);
        }
    }
    EXPECT_EQ(g_nNextBuffer, 100);
    EXPECT_EQ(headless::queuedHeaders().size(), size_t(kCaptureBuffers));
}

// The device records in real time while the program runs passes, stops running them for 5 s
// (fewer than 256 blocks), then resumes: nothing is lost, nothing is taken twice or out of order.
TEST_F(ProcessingPass, FiveSecondStallWithTheDeviceRecordingInRealTimeLosesNothing) {
    ASSERT_TRUE(Start());
    const Track& track = TestTrack();
    std::atomic<uint64_t> nProduced{0};
    headless::startPacing(kBlockInterval, [&](uint64_t nIndex, std::vector<int16_t>& samples) {
        samples.assign(track.Block(nIndex), track.Block(nIndex) + kBlockSamples);
        nProduced.store(nIndex + 1);
    });

    // Each pass's share of blocks, read from the call log, lets the offline engine search where
    // the program did.
    OfflineEngine offline;
    uint64_t nAnalysed = 0;
    size_t nLogged = 0;
    auto pass = [&] {
        m_app->ProcessAudio();
        const auto calls = CallsSince(nLogged);
        nLogged += calls.size();
        const uint64_t nBlocks = Unprepared(calls).size();
        offline.Feed(track, nAnalysed, nBlocks);
        offline.Search();
        nAnalysed += nBlocks;
        return nBlocks;
    };
    auto runPassesFor = [&](uint64_t nBlocks) {
        const uint64_t nUntil = nProduced.load() + nBlocks;
        while (nProduced.load() < nUntil) {
            pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };

    runPassesFor(40);
    const uint64_t nStallFrom = nProduced.load();
    while (nProduced.load() < nStallFrom + 215)  // 5 s of audio
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const uint64_t nBurst = pass();
    // A block counts as produced just before the device records it, so one may still be missing.
    EXPECT_GE(nBurst, 214u) << "the stalled blocks come out in one pass";
    runPassesFor(40);
    const uint64_t nTotal = headless::stopPacing();
    pass();

    EXPECT_EQ(nAnalysed, nTotal) << "every block the device recorded went through the engine";
    const auto headers = Unprepared(headless::calls());
    ASSERT_EQ(headers.size(), nTotal);
    for (uint64_t k = 0; k < nTotal; ++k)
        ASSERT_EQ(headers[k], &g_waveHdr[k % kCaptureBuffers]) << "block " << k;
    EXPECT_EQ(EngineDifference(Engine(), offline.Engine()), "");
}

// The same samples through the device, the ring and the passes give what the engine gives on
// its own. Colours, onsets and the autocorrelation depend only on the blocks and their order;
// the smoothed period and the readout also depend on how many searches ran, which is one per
// pass, so they match an offline run only where that searched after the same blocks.
TEST_F(ProcessingPass, LiveEqualsOffline) {
    ASSERT_TRUE(Start());
    const Track& track = TestTrack();
    QLineEdit* readout = Readout();

    // One block per pass: everything matches the engine with one search per block.
    OfflineEngine perBlock;
    int nReadoutChanges = 0;
    const uint64_t nSingles = 900;
    for (uint64_t i = 0; i < nSingles; ++i) {
        Deliver(track, i, 1);
        ASSERT_TRUE(m_app->OnIdle(1));
        const std::vector<uint32_t> colour = perBlock.Feed(track, i, 1);
        const TempoResult result = perBlock.Search();
        ASSERT_EQ(NewestRows(1), colour) << "block " << i;
        ASSERT_EQ(Wnd()->Strip().Period(), result.nPeriod) << "block " << i;
        if (result.bNewText) {
            ++nReadoutChanges;
            ASSERT_EQ(readout->text().toStdString(), result.szText) << "block " << i;
        }
        ASSERT_EQ(EngineDifference(Engine(), perBlock.Engine()), "") << "block " << i;
    }
    EXPECT_GT(nReadoutChanges, 5) << "the track moves the readout";

    // Bursts of up to a whole ring per pass.
    OfflineEngine perPass = perBlock;
    uint32_t nSeed = 12345;
    uint64_t nNext = nSingles;
    for (int nPass = 0; nPass < 60; ++nPass) {
        nSeed = nSeed * 1664525u + 1013904223u;
        const uint64_t nBurst = 1 + (nSeed >> 8) % kCaptureBuffers;
        Deliver(track, nNext, nBurst);
        m_app->ProcessAudio();
        const std::vector<uint32_t> colours = perPass.Feed(track, nNext, nBurst);
        const TempoResult result = perPass.Search();
        EXPECT_EQ(perBlock.Feed(track, nNext, nBurst), colours);
        for (uint64_t i = 0; i < nBurst; ++i)
            perBlock.Search();
        ASSERT_EQ(NewestRows(static_cast<int32_t>(nBurst)), colours) << "pass " << nPass;
        ASSERT_EQ(EngineDifference(Engine(), perPass.Engine()), "") << "pass " << nPass;
        if (result.bNewText) {
            ASSERT_EQ(readout->text().toStdString(), result.szText) << "pass " << nPass;
        }
        nNext += nBurst;
    }
    EXPECT_EQ(std::memcmp(Engine().m_nOnset, perBlock.Engine().m_nOnset, sizeof(Engine().m_nOnset)), 0);
    EXPECT_EQ(std::memcmp(Engine().m_nAcf, perBlock.Engine().m_nAcf, sizeof(Engine().m_nAcf)), 0);
}

TEST_F(ShutDown, ClosingTheWindowEndsTheLoopAndReleasesTheDevice) {
    ASSERT_TRUE(Start());
    Deliver(TestTrack(), 0, 5);
    QPointer<QWidget> widget = WndWidget();
    size_t nCallsAtClose = 0;
    size_t nSleepsAtClose = 0;
    // Close once the loop has run a few idle passes.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (RecordedSleeps().size() < 3 || widget.isNull() || !widget->isVisible())
            return;
        nCallsAtClose = headless::calls().size();
        widget->close();
        nSleepsAtClose = RecordedSleeps().size();
    });
    poll.start(20);

    EXPECT_EQ(m_app->Run(), 0);
    poll.stop();
    EXPECT_EQ(RecordedSleeps().size(), nSleepsAtClose) << "no idle pass once the window is gone";
    EXPECT_EQ(g_nNextBuffer, 5);
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
    EXPECT_TRUE(widget.isNull()) << "the loop deleted the window's widget before it ended";

    ExpectRingReleased(CallsSince(nCallsAtClose));
    EXPECT_FALSE(headless::isOpen());
    EXPECT_EQ(m_app->m_hWaveIn, nullptr);
    for (int32_t i = 0; i < kCaptureBuffers; ++i)
        ASSERT_EQ(g_hBuffer[i], nullptr) << i;
}
