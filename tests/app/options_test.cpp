// The live program's options as parsed: the values that reach the outputs.
#include <gtest/gtest.h>

#include "app/options.h"

// Every row checks all three fields, so a row also pins the defaults of the options it leaves out:
// empty, false and 0.
TEST(LiveOptions, ValuesReachTheOptions) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string strOsc;
        bool bMidiClock;
        int32_t nOffsetMs;
    };
    // A separate "-20" must be taken as a value though it starts with a dash. The last row gives
    // the offset twice: -1000 has to be accepted, then 1000 replaces it, so one row covers both
    // limits.
    const Case cases[] = {
        {"none", {}, "", false, 0},
        {"all, separate values",
         {"--osc", "127.0.0.1:9000", "--midi-clock", "--beat-offset", "-20"},
         "127.0.0.1:9000",
         true,
         -20},
        {"values after =", {"--osc=localhost:53000", "--beat-offset=+15"}, "localhost:53000", false, 15},
        {"bracketed IPv6", {"--osc", "[::1]:9000"}, "[::1]:9000", false, 0},
        {"offset at its limits", {"--beat-offset", "-1000", "--beat-offset", "1000"}, "", false, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedOptions parsed = ParseOptions(c.args);
        ASSERT_EQ(parsed.action, OptionsAction::Run) << parsed.strError;
        EXPECT_EQ(parsed.options.strOsc, c.strOsc);
        EXPECT_EQ(parsed.options.bMidiClock, c.bMidiClock);
        EXPECT_EQ(parsed.options.nBeatOffsetMs, c.nOffsetMs);
    }
}

// "::1:9000" is itself a complete IPv6 address, so the port can't be told apart without brackets.
TEST(LiveOptions, AnIPv6AddressNeedsItsBrackets) {
    EXPECT_EQ(ParseOptions({"--osc", "::1:9000"}).action, OptionsAction::Usage);
}
