// The lines of a reading: the JSON escaper, the JSON object's shape, and --format json end to end.
#include "tools/scan/report.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include "scan_fixture.h"

namespace {

using scantest::RunScan;

// The JSON output is checked from the inside out: first the string escaper, then one object built
// from a reading filled in by hand, then the program run on real files. The last test builds its
// expected paths with scan::jsonString, so it leans on the escaper cases of the first. Expected
// lines are compared as exact text, which fixes the order of the keys and the number of decimals
// as well as the values.
TEST(JsonString, EscapesWhatJsonNeedsAndEveryByteThatIsNotUtf8) {
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"plain", "music/a b.wav", "\"music/a b.wav\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"newline, tab, return", "new\nline\t\r.ogg", "\"new\\nline\\t\\r.ogg\""},
        {"other controls", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"UTF-8 of two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"Latin-1", "caf\xe9.mp3", "\"caf\\udce9.mp3\""},
        {"lone continuation byte", "\x80", "\"\\udc80\""},
        {"overlong slash", "\xc0\xaf", "\"\\udcc0\\udcaf\""},
        {"overlong of three bytes", "\xe0\x80\xaf", "\"\\udce0\\udc80\\udcaf\""},
        {"overlong of three bytes, the last one", "\xe0\x9f\xbf", "\"\\udce0\\udc9f\\udcbf\""},
        {"overlong of four bytes", "\xf0\x80\x80\xaf", "\"\\udcf0\\udc80\\udc80\\udcaf\""},
        {"overlong of four bytes, the last one", "\xf0\x8f\xbf\xbf", "\"\\udcf0\\udc8f\\udcbf\\udcbf\""},
        {"the first of three and of four bytes", "\xe0\xa0\x80\xf0\x90\x80\x80", "\"\xe0\xa0\x80\xf0\x90\x80\x80\""},
        {"around the surrogates, and U+10FFFF", "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf",
         "\"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf\""},
        {"encoded surrogate", "\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
        {"encoded surrogate, the last one", "\xed\xbf\xbf", "\"\\udced\\udcbf\\udcbf\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
        {"cut short at the end", "a\xe2\x82", "\"a\\udce2\\udc82\""},
        {"cut short before ASCII", "\xe2\x82z", "\"\\udce2\\udc82z\""},
        {"never in UTF-8", "\xf5\xff", "\"\\udcf5\\udcff\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan::jsonString(c.in), c.out);
    }
}

TEST(JsonLine, EveryFieldOfTheReading) {
    // Tempos are held in tenths of a BPM, so 1200 prints as 120.0 and 601 as 60.1. The range is an
    // index into the four readings: 1 prints as "75..150".
    scan::FileReading r;
    r.tempo = 1200;
    r.range = 1;
    r.readings[0] = 601;
    r.readings[1] = r.readings[2] = 1200;
    r.readings[3] = 2400;
    // 0.8125 and the 0.0625 below lie exactly between two values of three decimals; the expected
    // text has them rounded to the even digit, 0.812 and 0.062.
    r.confidence = 0.8125;
    r.alternatives = {{601, 0.125}, {2400, 0.0625}};
    // Two percent of 1200 is 24, so 1176 to 1224 counts as steady; the upper end sits right on the
    // limit.
    r.span[0] = 1177;
    r.span[1] = 1224;
    r.seconds = 30.0;
    EXPECT_EQ(scan::jsonLine(r, "a.wav"),
              "{\"path\":\"a.wav\",\"tempo\":120.0,\"range\":\"75..150\",\"readings\":{\"50..100\":60.1,"
              "\"75..150\":120.0,\"100..200\":120.0,\"150..300\":240.0},\"confidence\":0.812,\"alternatives\":"
              "[{\"tempo\":60.1,\"score\":0.125},{\"tempo\":240.0,\"score\":0.062}],\"steady\":true,"
              "\"tempo_span\":[117.7,122.4],\"seconds\":30.000,\"warning\":null}\n");
    // Past 2 % of the tempo on either side, it is no longer steady.
    for (const auto& [low, high] : {std::pair{1175, 1200}, std::pair{1200, 1225}}) {
        // One end stays at the tempo and the other lies 25 away, one past the limit, so each side
        // is tested alone.
        r.span[0] = low;
        r.span[1] = high;
        EXPECT_FALSE(scan::steady(r)) << low << ".." << high;
    }
    // With no tempo set, the fields that depend on it print null, while a reading for a single
    // range is still shown; confidence stays a number and alternatives an empty list.
    scan::FileReading none;
    none.readings[1] = 1034;
    none.seconds = 2.5;
    none.warning = "stopped";
    EXPECT_EQ(scan::jsonLine(none, "b"),
              "{\"path\":\"b\",\"tempo\":null,\"range\":null,\"readings\":{\"50..100\":null,\"75..150\":103.4,"
              "\"100..200\":null,\"150..300\":null},\"confidence\":0.000,\"alternatives\":[],\"steady\":null,"
              "\"tempo_span\":null,\"seconds\":2.500,"
              "\"warning\":\"stopped\"}\n");
    // Given an error, the object holds only path and error, though the reading still carries a
    // warning and a tempo.
    EXPECT_EQ(scan::jsonLine(none, "c", "not an audio file"), "{\"path\":\"c\",\"error\":\"not an audio file\"}\n");
}

// One object a file, in the order of the arguments, a file that could not be read among them;
// a name with a newline and a byte that is not UTF-8 stays one line; the object says what the
// TSV line says.
TEST(FormatJson, OneObjectAFileInOrder) {
    scantest::TempDir dir;
    const std::string odd = dir.path("new\nline \xe9.wav"), missing = dir.path("missing.wav");
    scantest::WriteSound(odd, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsig::ClickTrack(120, 15));
    // The same file stands on both sides of the missing one, and two jobs run at once, so the
    // order must come from the arguments and not from which file finishes first.
    const scantest::Run r = RunScan({"--format", "json", "--jobs", "2", odd, missing, odd});
    EXPECT_EQ(r.status, 1);
    const std::string escaped = scan::jsonString(odd);
    EXPECT_NE(escaped.find("new\\nline \\udce9.wav"), std::string::npos) << escaped;
    // The prefix stops before the confidence, whose exact value is not fixed here; it is read from
    // the line further down.
    const std::string first = "{\"path\":" + escaped +
                              ",\"tempo\":120.0,\"range\":\"75..150\",\"readings\":{\"50..100\":60.1,\"75..150\":120.0,"
                              "\"100..200\":120.0,\"150..300\":240.0},\"confidence\":";
    // A raw newline from the file name would end the line early and fail the prefix check.
    const size_t end = r.out.find('\n');
    ASSERT_NE(end, std::string::npos);
    const std::string line = r.out.substr(0, end + 1);
    EXPECT_EQ(line.substr(0, first.size()), first) << line;
    EXPECT_NE(line.find(",\"seconds\":15.000,\"warning\":null}\n"), std::string::npos) << line;
    // Both readings of the file must give the same bytes, so the first line serves as the expected
    // third.
    EXPECT_EQ(r.out,
              line + "{\"path\":" + scan::jsonString(missing) + ",\"error\":\"No such file or directory\"}\n" + line);
    EXPECT_EQ(r.err, "metrovo-scan: " + missing + ": No such file or directory\n");

    // The confidence and the alternatives' scores share the evidence between them.
    const double confidence = std::stod(line.substr(first.size()));
    EXPECT_GT(confidence, 0.5);
    double total = confidence;
    // The key with its quotes and colon is 8 characters long, so the number starts at + 8, and
    // stod stops at the brace after it.
    for (size_t at = line.find("\"score\":"); at != std::string::npos; at = line.find("\"score\":", at + 1))
        total += std::stod(line.substr(at + 8));
    // Each printed value may be off by 0.0005 through rounding, hence the tolerance.
    EXPECT_NEAR(total, 1.0, 0.003);
}

}  // namespace
