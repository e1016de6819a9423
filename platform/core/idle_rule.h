// Which delivered messages restart the framework's idle count, and the count itself.
#pragma once

#include <cstdint>

namespace platform::core {

// What the backend reports of each message it delivered, as far as the idle count cares.
enum class MessageClass {
    Paint,        // a repaint
    SystemTimer,  // a timer of the toolkit's own (caret blinking and the like)
    MouseMove,    // the pointer moved over a window's client area
    NcMouseMove,  // the pointer moved over a window's frame
    Other,        // every other message, the program's own timers included
};

struct DeliveredMessage {
    MessageClass kind = MessageClass::Other;
    int32_t x = 0;  // pointer position on the screen, for the mouse-move classes
    int32_t y = 0;
};

// The idle count: 0 on the first idle call after a restarting message, one more on each further call.
class IdleCount {
public:
    // Applies one delivered message; returns whether it restarted the count.
    bool onMessage(const DeliveredMessage& msg);

    // The count to pass to the next idle call; advances it.
    int32_t next() { return m_nCount++; }

private:
    int32_t m_nCount = 0;
    // The last mouse move that restarted the count: a client and a frame move share this record,
    // so a repeat of the same move (same class, same place) is not news.
    bool m_bHaveMouse = false;
    DeliveredMessage m_lastMouse;
};

}  // namespace platform::core
