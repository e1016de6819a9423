// Implements the message loop on Qt: CWinApp::Run, and the pump that delivers pending events
// without blocking and reports, through an event filter on the application, what it delivered.
// UI thread only.
#include <QApplication>
#include <QMouseEvent>
#include <QTimerEvent>
#include <optional>

#include "platform/core/run_loop.h"
#include "platform/qt/impl.h"
#include "platform/qt/widget_access.h"
#include "platform/win_app.h"

namespace platform::qt {

using core::DeliveredMessage;
using core::MessageClass;

std::optional<DeliveredMessage> classifyEvent(const QObject* receiver, const QEvent* event) {
    switch (event->type()) {
    case QEvent::Paint:
    case QEvent::UpdateRequest:
    case QEvent::UpdateLater:
        return DeliveredMessage{MessageClass::Paint};
    case QEvent::Timer: {
        // The framework's timers run on its window widgets; every other timer is the toolkit's own.
        const auto* widget = dynamic_cast<const WndWidget*>(receiver);
        const int nQtId = static_cast<const QTimerEvent*>(event)->timerId();
        return DeliveredMessage{widget != nullptr && widget->ownsTimer(nQtId) ? MessageClass::Other
                                                                              : MessageClass::SystemTimer};
    }
    case QEvent::MouseMove: {
        const QPointF pos = static_cast<const QMouseEvent*>(event)->globalPosition();
        return DeliveredMessage{MessageClass::MouseMove, static_cast<int32_t>(pos.x()), static_cast<int32_t>(pos.y())};
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Close:
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::ContextMenu:
        return DeliveredMessage{MessageClass::Other};
    default:
        // The toolkit's own bookkeeping (layout, polish, queued calls, hover and enter events
        // that follow a mouse move) is no message of the program's.
        return std::nullopt;
    }
}

namespace {

class DeliveryRecorder : public QObject {
public:
    std::vector<DeliveredMessage>* m_pOut = nullptr;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (m_pOut != nullptr) {
            if (const auto msg = classifyEvent(receiver, event))
                m_pOut->push_back(*msg);
        }
        return false;
    }
};

class QtEventPump : public core::EventPump {
public:
    QtEventPump() { QCoreApplication::instance()->installEventFilter(&m_recorder); }
    ~QtEventPump() override { QCoreApplication::instance()->removeEventFilter(&m_recorder); }

    void pump(bool wait, std::vector<DeliveredMessage>& out) override {
        m_recorder.m_pOut = &out;
        QCoreApplication::processEvents(wait ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
        // A hand-made loop never reaches the level at which deferred deletes run by themselves.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_recorder.m_pOut = nullptr;
    }

private:
    DeliveryRecorder m_recorder;
};

}  // namespace

}  // namespace platform::qt

int CWinApp::Run() {
    {
        platform::qt::QtEventPump pump;
        platform::core::runMessageLoop(*this, pump);
    }
    return ExitInstance();
}
