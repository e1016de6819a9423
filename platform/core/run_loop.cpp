// The message loop with its idle processing.
#include "platform/core/run_loop.h"

#include "platform/core/app_state.h"
#include "platform/win_app.h"

namespace platform::core {

int runMessageLoop(CWinApp& app, EventPump& pump) {
    IdleCount count;
    bool bIdle = true;
    std::vector<DeliveredMessage> delivered;
    for (;;) {
        delivered.clear();
        pump.pump(!bIdle, delivered);
        for (const DeliveredMessage& msg : delivered) {
            if (count.onMessage(msg))
                bIdle = true;
        }
        // The end is checked before any idle call, so nothing runs once the main window is gone.
        int nExitCode = 0;
        if (takeQuit(&nExitCode))
            return nExitCode;
        if (delivered.empty() && bIdle && !app.OnIdle(count.next()))
            bIdle = false;
    }
}

}  // namespace platform::core
