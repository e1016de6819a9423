// The scanner's command line: what each option sets and which lines are refused.
#include "tools/scan/options.h"

#include <gtest/gtest.h>

namespace {

using scan::Action;
using scan::Output;

// Each test hands argument lists to scan::parseArgs and checks the ParsedArgs that comes back. An
// accepted line must give Action::Scan and the expected option fields, a refused one Action::Usage
// and an error holding a given fragment. Most cases stand in tables walked by a loop, where
// SCOPED_TRACE adds the row's arguments to a failure message. The tests share no state, so a row
// can be added to one table without touching the others.
TEST(ParseArgs, OptionsSetTheScan) {
    struct Case {
        std::vector<std::string> args;
        int32_t button, every;
        Output output;
        bool raw;
        std::vector<std::string> files;
    } cases[] = {
        {{"a.wav"}, 1003, 1, Output::Tempo, false, {"a.wav"}},
        {{"--range", "50..100", "a", "b"}, 1002, 1, Output::Tempo, false, {"a", "b"}},
        {{"--range=100..200", "a"}, 1004, 1, Output::Tempo, false, {"a"}},
        {{"a", "--range", "150..300"}, 1005, 1, Output::Tempo, false, {"a"}},
        {{"--every", "7", "--trace", "-"}, 1003, 7, Output::Trace, false, {"-"}},
        {{"--every=2147483647", "--timeline", "--raw", "a"}, 1003, 2147483647, Output::Timeline, true, {"a"}},
        {{"--raw", "--", "--trace", "-"}, 1003, 1, Output::Tempo, true, {"--trace", "-"}},
    };
    // A failed ASSERT in the loop leaves the whole test, so the rows after it are not tried; the
    // parser's error is printed with it.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const scan::ParsedArgs p = scan::parseArgs(c.args);
        ASSERT_EQ(p.action, Action::Scan) << p.error;
        EXPECT_EQ(p.options.rangeButton, c.button);
        EXPECT_EQ(p.options.every, c.every);
        EXPECT_EQ(p.options.output, c.output);
        EXPECT_EQ(p.options.raw, c.raw);
        // In the last row "--" ends the options, so "--trace" lands in files and the output stays
        // Tempo.
        EXPECT_EQ(p.options.files, c.files);
    }
}

// Auto is the default range; --range names one, or auto; the trace follows one range.
TEST(ParseArgs, AutomaticRangeJobsAndVerbose) {
    // autoRange and the button are separate results: "--range auto" and a bare "--trace" both
    // leave 1003, and only autoRange tells them apart. Jobs reads 0 when --jobs is absent, a value
    // the option itself refuses below.
    struct Case {
        std::vector<std::string> args;
        bool autoRange;
        int32_t button, jobs;
        bool verbose;
    } cases[] = {
        {{"a"}, true, 1003, 0, false},
        {{"--range", "auto", "a"}, true, 1003, 0, false},
        {{"--range=50..100", "a"}, false, 1002, 0, false},
        {{"--timeline", "a"}, true, 1003, 0, false},
        {{"--trace", "a"}, false, 1003, 0, false},
        {{"--trace", "--range", "150..300", "a"}, false, 1005, 0, false},
        {{"--jobs", "3", "--verbose", "a", "b"}, true, 1003, 3, true},
        {{"--jobs=1", "--range", "100..200", "--verbose", "a"}, false, 1004, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const scan::ParsedArgs p = scan::parseArgs(c.args);
        ASSERT_EQ(p.action, Action::Scan) << p.error;
        EXPECT_EQ(p.options.autoRange, c.autoRange);
        EXPECT_EQ(p.options.rangeButton, c.button);
        EXPECT_EQ(p.options.jobs, c.jobs);
        EXPECT_EQ(p.options.verbose, c.verbose);
    }
    // The fragment picks out the offending option or value, so the rest of the message may be
    // reworded freely. The last two rows show that a repeated "-" is refused even after "--",
    // where it is no longer parsed as an option.
    struct Bad {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{"--trace", "--range", "auto", "a"}, "not 'auto'"},
        {{"--verbose", "--trace", "a"}, "'--verbose'"},
        {{"--verbose", "--timeline", "a"}, "'--verbose'"},
        {{"--jobs", "0", "a"}, "'0'"},
        {{"--jobs", "two", "a"}, "'two'"},
        {{"-", "a", "-"}, "more than once"},
        {{"--raw", "--", "-", "-"}, "more than once"},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const scan::ParsedArgs p = scan::parseArgs(c.args);
        EXPECT_EQ(p.action, Action::Usage);
        // find gives npos when the fragment is missing, so an empty error fails here too.
        EXPECT_NE(p.error.find(c.says), std::string::npos) << p.error;
    }
}

// The line per file as TSV (the default) or JSON; JSON is that line, and holds all --verbose adds.
TEST(ParseArgs, FormatOfTheLinePerFile) {
    // Tsv must come out both when the option is absent and when it is named, in either the spaced
    // or the "=" form of an option; a named range does not conflict with json.
    EXPECT_EQ(scan::parseArgs({"a"}).options.format, scan::Format::Tsv);
    EXPECT_EQ(scan::parseArgs({"--format", "tsv", "a"}).options.format, scan::Format::Tsv);
    EXPECT_EQ(scan::parseArgs({"--format=json", "--range", "50..100", "a"}).options.format, scan::Format::Json);
    // Names match by case, so 'JSON' is unknown. "--format=" carries an empty value and is refused
    // as an unknown format, while a trailing "--format" has no value at all and gets a different
    // message.
    struct Bad {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{"--format", "JSON", "a"}, "unknown format 'JSON'"},
        {{"--format=", "a"}, "unknown format ''"},
        {{"a", "--format"}, "needs a value"},
        {{"--format", "json", "--trace", "a"}, "'--format json'"},
        {{"--format", "json", "--timeline", "a"}, "'--format json'"},
        {{"--format", "json", "--verbose", "a"}, "'--format json'"},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const scan::ParsedArgs p = scan::parseArgs(c.args);
        EXPECT_EQ(p.action, Action::Usage);
        EXPECT_NE(p.error.find(c.says), std::string::npos) << p.error;
    }
}

TEST(ParseArgs, HelpAndVersionWinOverFiles) {
    // The file comes before the option in one call and after it in the other, so position must not
    // matter.
    EXPECT_EQ(scan::parseArgs({"a.wav", "--help"}).action, Action::Help);
    EXPECT_EQ(scan::parseArgs({"--version", "a.wav"}).action, Action::Version);
    // The expected text is built from the same macro, so a new version number needs no edit here.
    EXPECT_EQ(scan::versionText(), std::string("metrovo-scan ") + METROVO_VERSION);
}

TEST(ParseArgs, MistakesAskForUsage) {
    // 2147483648 is one more than an int32_t holds, while the first test accepts 2147483647. In
    // "--every -3" the "-3" is taken as the value and refused as such, not reported as an unknown
    // option.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "no input file"},
        {{"--raw"}, "no input file"},
        {{"--range", "60..120", "a"}, "60..120"},
        {{"a", "--range"}, "needs a value"},
        {{"--every", "0", "a"}, "'0'"},
        {{"--every", "-3", "a"}, "'-3'"},
        {{"--every", "4x", "a"}, "'4x'"},
        {{"--every", "2147483648", "a"}, "'2147483648'"},
        {{"--every=", "a"}, "''"},
        {{"--trace", "--timeline", "a"}, "exclude each other"},
        {{"--beats", "--timeline", "a"}, "'--beats' adds to the line per file"},
        {{"--trace", "--beats", "a"}, "'--beats' adds to the line per file"},
        {{"--beats", "--write-tags", "a"}, "not with '--write-tags'"},
        {{"--beats=yes", "a"}, "takes no value"},
        {{"--picture=", "a"}, "'--picture' needs a folder"},
        {{"--picture", "p", "--timeline", "a"}, "'--picture' goes with the line per file"},
        {{"--write-tags", "--picture", "p", "a"}, "not with '--write-tags'"},
        {{"--bpm", "a"}, "'--bpm'"},
        {{"-t", "a"}, "'-t'"},
        {{"--raw=yes", "a"}, "takes no value"},
    };
    // Both checks are EXPECTs, so a failing row does not hide the ones after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const scan::ParsedArgs p = scan::parseArgs(c.args);
        EXPECT_EQ(p.action, Action::Usage);
        EXPECT_NE(p.error.find(c.says), std::string::npos) << p.error;
    }
}

}  // namespace
