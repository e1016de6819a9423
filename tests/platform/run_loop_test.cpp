// The message loop over a scripted backend: when it calls the idle handler, when it waits, when it ends.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "platform/core/app_state.h"
#include "platform/core/run_loop.h"
#include "platform/win_app.h"

namespace {

using platform::core::DeliveredMessage;
using platform::core::MessageClass;

// An application whose idle handler asks for more idle time until the count reaches m_nStopAt.
class CProbeApp : public CWinApp {
public:
    CProbeApp() : CWinApp(platform::ModuleResources{}) {}
    BOOL OnIdle(LONG lCount) override {
        m_counts.push_back(lCount);
        return lCount < m_nStopAt ? TRUE : FALSE;
    }
    LONG m_nStopAt = 1000;
    std::vector<LONG> m_counts;
};

struct Step {
    std::vector<DeliveredMessage> messages;
    bool bQuit = false;  // the main window goes while these are delivered
};

class ScriptPump : public platform::core::EventPump {
public:
    ScriptPump(CProbeApp& app, std::vector<Step> steps) : m_app(app), m_steps(steps.begin(), steps.end()) {}
    void pump(bool wait, std::vector<DeliveredMessage>& out) override {
        m_log.push_back({wait, m_app.m_counts.size()});
        if (m_steps.empty()) {
            platform::core::postQuit(3);
            return;
        }
        out = m_steps.front().messages;
        if (m_steps.front().bQuit)
            platform::core::postQuit(0);
        m_steps.pop_front();
    }
    struct Call {
        bool bWait;
        size_t nIdleCallsBefore;
    };
    std::vector<Call> m_log;

private:
    CProbeApp& m_app;
    std::deque<Step> m_steps;
};

const DeliveredMessage kOther{MessageClass::Other};
const DeliveredMessage kPaint{MessageClass::Paint};

}  // namespace

TEST(RunLoop, WaitsOnlyAfterTheIdleHandlerSaysEnoughAndIdlesAgainOnlyAfterARestart) {
    CProbeApp app;
    app.m_nStopAt = 2;
    // Each empty step is one idle call while the handler wants more.
    ScriptPump pump(app, {{}, {}, {}, {{kPaint}}, {}, {{kOther}}, {}, {}, {}});
    EXPECT_EQ(platform::core::runMessageLoop(app, pump), 3);

    EXPECT_EQ(app.m_counts, (std::vector<LONG>{0, 1, 2, 0, 1, 2}));
    const std::vector<bool> waits = [&] {
        std::vector<bool> w;
        for (const auto& call : pump.m_log)
            w.push_back(call.bWait);
        return w;
    }();
    // After count 2 returned 0 the loop waits; a paint does not wake idle processing, a
    // restarting message does, and the count starts again at 0.
    EXPECT_EQ(waits, (std::vector<bool>{false, false, false, true, true, true, false, false, false, true}));
    platform::core::takeQuit(nullptr);
}

TEST(RunLoop, EndsBeforeAnyFurtherIdleCallOnceTheMainWindowGoes) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<LONG> counts;
    };
    const Case cases[] = {
        {"at once", {{{}, true}}, {}},
        {"after idling", {{}, {}, {{kOther}, true}}, {0, 1}},
        {"with nothing else delivered", {{}, {{}, true}}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CProbeApp app;
        ScriptPump pump(app, c.steps);
        EXPECT_EQ(platform::core::runMessageLoop(app, pump), 0);
        EXPECT_EQ(app.m_counts, c.counts);
        EXPECT_EQ(pump.m_log.size(), c.steps.size());
    }
}
