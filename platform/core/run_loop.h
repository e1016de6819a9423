// The framework's message loop: deliver what is pending, count idle calls, wait only when told to.
#pragma once

#include <vector>

#include "platform/core/idle_rule.h"

class CWinApp;

namespace platform::core {

// The backend's side of the loop.
class EventPump {
public:
    virtual ~EventPump() = default;

    // Delivers every message pending now and appends what it delivered to out; with wait, first
    // blocks until at least one message arrives. UI thread.
    virtual void pump(bool wait, std::vector<DeliveredMessage>& out) = 0;
};

// Runs the loop until it is asked to end (the main window's destruction asks) and returns the
// exit code asked for. While nothing is pending it calls app.OnIdle with the idle count, and it
// waits for messages only after OnIdle returned 0; a restarting message makes it idle again.
int runMessageLoop(CWinApp& app, EventPump& pump);

}  // namespace platform::core
