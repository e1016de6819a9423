// Implements Sleep for the program on Qt. UI thread only.
//
// A screen reader's requests are served on the UI thread, so a plain pause makes every request
// that arrives meanwhile wait it out. While assistive technology is attached, the pause is cut
// into short slices, and between them only the calls the accessibility bridge's bus objects have
// been posted are delivered: the toolkit posts each incoming bus request to the object registered
// at its path as a queued call (QEvent::MetaCall), and those objects are the bridge's own, so no
// window message, timer or command of the program runs inside the pause. With nothing attached
// the pause is plain, as on every other backend.
#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QObject>
#include <QString>
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/sleep.h"

namespace {

// Short against a reader's patience (a walk of the window is some fifty calls), long enough that
// a pause costs little more CPU than a plain one.
constexpr auto kSlice = std::chrono::milliseconds(2);

// The paths the bridge's objects answer at: the accessible objects (one object for the whole
// subtree) and the cache a reader may ask for them all at once.
const QString& accessiblePath() {
    static const QString path = QStringLiteral("/org/a11y/atspi/accessible");
    return path;
}
const QString& cachePath() {
    static const QString path = QStringLiteral("/org/a11y/atspi/cache");
    return path;
}

// Delivers what has been posted to the bridge's objects so far; false when there are none (the
// bridge is not connected).
bool serveBridge(const QDBusConnection& bus) {
    bool bAny = false;
    for (const QString* pPath : {&accessiblePath(), &cachePath()}) {
        if (QObject* pObject = bus.objectRegisteredAt(*pPath)) {
            QCoreApplication::sendPostedEvents(pObject, QEvent::MetaCall);
            bAny = true;
        }
    }
    return bAny;
}

}  // namespace

void Sleep(DWORD dwMilliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(dwMilliseconds);
    if (QCoreApplication::instance() != nullptr && QAccessible::isActive()) {
        // The connection the bridge opens to the accessibility bus, by the name it gives it.
        const QDBusConnection bus(QStringLiteral("a11y"));
        while (serveBridge(bus)) {
            const Clock::time_point now = Clock::now();
            if (now >= end)
                return;
            std::this_thread::sleep_until(std::min(end, now + kSlice));
        }
    }
    std::this_thread::sleep_until(end);
}
