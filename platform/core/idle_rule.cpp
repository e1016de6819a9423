// The idle-count rule of the message loop.
#include "platform/core/idle_rule.h"

namespace platform::core {

bool IdleCount::onMessage(const DeliveredMessage& msg) {
    switch (msg.kind) {
    case MessageClass::Paint:
    case MessageClass::SystemTimer:
        return false;
    case MessageClass::MouseMove:
    case MessageClass::NcMouseMove:
        // After a MouseMove at (10, 20), the same again returns false and leaves the count
        // running; an NcMouseMove at (10, 20) differs in kind and restarts it.
        if (m_bHaveMouse && m_lastMouse.kind == msg.kind && m_lastMouse.x == msg.x && m_lastMouse.y == msg.y)
            return false;
        m_bHaveMouse = true;
        m_lastMouse = msg;
        break;
    case MessageClass::Other:
        break;
    }
    // The following next() returns 0.
    m_nCount = 0;
    return true;
}

}  // namespace platform::core
