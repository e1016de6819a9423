// metrovo-scan --write-tags as a person runs it over a folder: what is written, skipped, left
// alone and failed, the counts, and the options that go with it.
#include <sndfile.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "scan_fixture.h"
#include "tools/scan/options.h"
#include "tools/scan/tags.h"

namespace {

using scantest::ReadFile;
using scantest::RunScan;
using scantest::TempDir;

TEST(WriteTagsOptions, GoWithWriteTagsAndFilesThatHaveTags) {
    const struct {
        std::vector<std::string> args;
        const char* error;  // empty: accepted
        // In hundredths: ".75" becomes 75 and "1" becomes 100, while the first row shows 60 when
        // the option is not given. "0.555" is refused, having a third decimal. The 0 in refused
        // rows is never compared.
        int32_t minConfidence;
    } cases[] = {
        {{"--write-tags", "a"}, "", 60},
        {{"--write-tags", "--min-confidence", ".75", "--overwrite", "--dry-run", "--break-links", "a"}, "", 75},
        {{"--write-tags", "--min-confidence=1", "a"}, "", 100},
        {{"--write-tags", "--min-confidence=0", "--verbose", "a"}, "", 0},
        {{"--write-tags", "--min-confidence=0.5", "a"}, "", 50},
        {{"--overwrite", "a"}, "'--overwrite' goes with '--write-tags'", 0},
        {{"--dry-run", "a"}, "'--dry-run' goes with '--write-tags'", 0},
        {{"--break-links", "a"}, "'--break-links' goes with '--write-tags'", 0},
        {{"--min-confidence", "0.5", "a"}, "'--min-confidence' goes with '--write-tags'", 0},
        {{"--write-tags", "--min-confidence", "1.5", "a"}, "'--min-confidence' needs a number from 0 to 1", 0},
        {{"--write-tags", "--min-confidence", "0.555", "a"}, "'--min-confidence' needs a number from 0 to 1", 0},
        {{"--write-tags", "--min-confidence", "-0", "a"}, "'--min-confidence' needs a number from 0 to 1", 0},
        {{"--write-tags", "--min-confidence", ".", "a"}, "'--min-confidence' needs a number from 0 to 1", 0},
        {{"--write-tags", "--trace", "a"}, "not with '--trace' or '--timeline'", 0},
        {{"--write-tags", "--raw", "a"}, "raw samples have none", 0},
        {{"--write-tags", "a", "-"}, "standard input ('-') is not one", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const scan::ParsedArgs p = scan::parseArgs(c.args);
        // The empty error text is what marks a row as accepted, so a refused row must always name
        // its message.
        if (*c.error == '\0') {
            // ASSERT leaves the whole test at the first accepted row that does not parse, since
            // the options checked next would mean nothing.
            ASSERT_EQ(p.action, scan::Action::Scan) << p.error;
            EXPECT_TRUE(p.options.tags.write);
            EXPECT_EQ(p.options.tags.minConfidence, c.minConfidence);
        } else {
            EXPECT_EQ(p.action, scan::Action::Usage);
            EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
        }
    }
}

// A small library: two songs to tag, one tagged already (and too short to scan, so a scan of it
// would fail), one that is no audio, one that is read-only.
class Library : public ::testing::Test {
protected:
    // Runs before each test, on a fresh folder, so a test may write tags or add files without
    // touching the next one's.
    void SetUp() override {
        const testsig::Samples beat = testsig::ClickTrack(120, 20);
        scantest::WriteSound(m_dir.path("beat.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, beat);
        scantest::WriteSound(m_dir.path("beat.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, beat);
        // 100 samples of silence cannot be scanned. A run that reports a tempo for this file must
        // have taken it from the tag.
        scantest::WriteSound(m_dir.path("tagged.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1,
                             testsig::Silence(100));
        scan::TagWriteOptions o;
        // The tempo is in tenths: 1000 is stored in the FLAC as "100.0", the value the runs below
        // print.
        ASSERT_EQ(scan::writeTempoTag(m_dir.path("tagged.flac"), 1000, o).outcome, scan::TagWrite::Outcome::Written);
        scantest::WriteBytes(m_dir.path("notes.mp3"), "a note, not a song\n");
        scantest::WriteSound(m_dir.path("locked.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, beat);
        // Comes after the write, as the mode 0444 would otherwise stand in the way of making the
        // file.
        chmod(m_dir.path("locked.wav").c_str(), 0444);
    }
    // The order matters: output lines are expected in the order of the arguments, and the JSON
    // test pairs its lines with names by position.
    std::vector<std::string> Files() const {
        std::vector<std::string> files;
        for (const char* name : {"beat.wav", "beat.flac", "tagged.flac", "notes.mp3", "locked.wav"})
            files.push_back(m_dir.path(name));
        return files;
    }
    // Takes the options by value and appends the five files, so the options come first on the
    // command line.
    std::vector<std::string> Args(std::vector<std::string> options) const {
        for (const std::string& f : Files())
            options.push_back(f);
        return options;
    }
    TempDir m_dir;
};

// Three jobs work on five files, yet the output must keep the order of the arguments.
TEST_F(Library, WritesWhatItReadsSkipsWhatIsTaggedAndSaysWhatFailed) {
    const std::string tagged = ReadFile(m_dir.path("tagged.flac")), locked = ReadFile(m_dir.path("locked.wav"));
    const scantest::Run r = RunScan(Args({"--write-tags", "--jobs", "3"}));
    // Two files fail, notes.mp3 and locked.wav, and that sets the status to 1 although two others
    // were written.
    EXPECT_EQ(r.status, 1);
    // The file tagged already keeps its line, with the tempo its tag holds.
    EXPECT_EQ(r.out, "120.0\t" + m_dir.path("beat.wav") + "\n120.0\t" + m_dir.path("beat.flac") + "\n100.0\t" +
                         m_dir.path("tagged.flac") + "\n120.0\t" + m_dir.path("locked.wav") + "\n");
    // The whole error output is compared, so a stray message fails the test too. locked.wav has a
    // line in both outputs: its tempo was read, only its tag could not be written.
    EXPECT_EQ(r.err, "metrovo-scan: " + m_dir.path("notes.mp3") +
                         ": not a format with a tag for the tempo (MP3, AIFF, WAV, FLAC, Ogg Vorbis, Opus, MP4); "
                         "nothing written\n"
                         "metrovo-scan: " +
                         m_dir.path("locked.wav") +
                         ": the file is read-only; nothing written\n"
                         "metrovo-scan: 2 written, 1 skipped, 0 left alone, 2 failed\n");
    // The WAV gets an ID3v2 TBPM, a whole number, and the FLAC below a Vorbis comment that keeps
    // the decimal.
    EXPECT_EQ(scan::readTempoTag(m_dir.path("beat.wav")).tempo, "120");
    EXPECT_EQ(scan::readTempoTag(m_dir.path("beat.flac")).tempo, "120.0");
    EXPECT_EQ(ReadFile(m_dir.path("tagged.flac")), tagged);
    EXPECT_EQ(ReadFile(m_dir.path("locked.wav")), locked);

    // A second run finds nothing left to write and decodes nothing it skips.
    const scantest::Run again = RunScan(Args({"--write-tags"}));
    // Same lines as in the first run: beat.wav now holds "120" in its tag and is still printed as
    // 120.0.
    EXPECT_EQ(again.out, "120.0\t" + m_dir.path("beat.wav") + "\n120.0\t" + m_dir.path("beat.flac") + "\n100.0\t" +
                             m_dir.path("tagged.flac") + "\n120.0\t" + m_dir.path("locked.wav") + "\n");
    // The three skipped are tagged.flac and the two files written by the first run. The two
    // failures are not remembered and fail again.
    EXPECT_NE(again.err.find("metrovo-scan: 0 written, 3 skipped, 0 left alone, 2 failed\n"), std::string::npos)
        << again.err;
}

TEST_F(Library, DryRunSaysWhatWouldBeWrittenAndWritesNothing) {
    std::vector<std::string> before;
    for (const std::string& f : Files())
        before.push_back(ReadFile(f));
    // With --overwrite the tag in tagged.flac no longer spares it a scan, so it ends as "shorter
    // than one block" and nothing counts as skipped.
    const scantest::Run r = RunScan(Args({"--write-tags", "--dry-run", "--overwrite"}));
    EXPECT_EQ(r.status, 1);
    // "2 to write" stands for beat.wav and beat.flac; locked.wav has a tempo but is not counted,
    // as it could not be written.
    for (const char* line : {": would write TBPM (ID3v2.4) 120\n", ": would write BPM (Vorbis comment) 120.0\n",
                             "tagged.flac: shorter than one block", "0 skipped", "2 to write"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << " in\n" << r.err;
    for (size_t i = 0; i < Files().size(); ++i)
        EXPECT_EQ(ReadFile(Files()[i]), before[i]) << Files()[i];
}

TEST_F(Library, NoTempoAndLowConfidenceAreLeftAlone) {
    const std::string quiet = m_dir.path("quiet.wav"), song = m_dir.path("beat.wav");
    // 20 * 44100 samples are 20 seconds, long enough to be scanned, so the result is "no tempo"
    // and not the error for a file too short.
    scantest::WriteSound(quiet, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsig::Silence(20 * 44100));
    const std::string quietBytes = ReadFile(quiet), songBytes = ReadFile(song);

    const scantest::Run strict = RunScan({"--write-tags", "--min-confidence", "1", quiet, song});
    // A tag left alone for want of a tempo or of confidence is no failure, so the status stays 0.
    EXPECT_EQ(strict.status, 0) << strict.err;
    EXPECT_EQ(strict.out, "-\t" + quiet + "\n120.0\t" + song + "\n");
    EXPECT_NE(strict.err.find(quiet + ": no tempo; tag left alone\n"), std::string::npos) << strict.err;
    // Checked in two pieces, around the digits of the confidence, so that the test does not depend
    // on its exact value.
    EXPECT_NE(strict.err.find(song + ": confidence 0."), std::string::npos) << strict.err;
    EXPECT_NE(strict.err.find(" is below 1.000; tag left alone\n"), std::string::npos) << strict.err;
    EXPECT_NE(strict.err.find("0 written, 0 skipped, 2 left alone, 0 failed"), std::string::npos) << strict.err;
    EXPECT_EQ(ReadFile(quiet), quietBytes);
    EXPECT_EQ(ReadFile(song), songBytes);

    // A range given still has its confidence weighed, from all four ranges.
    const scantest::Run given = RunScan({"--write-tags", "--range", "75..150", song});
    // The strict run left the song untagged, so this one writes it and does not skip it. With no
    // --min-confidence given, the default of 60 hundredths applies.
    EXPECT_EQ(given.err, "metrovo-scan: 1 written, 0 skipped, 0 left alone, 0 failed\n");
    EXPECT_EQ(scan::readTempoTag(song).tempo, "120");
}

TEST_F(Library, AFolderIsTaggedAndAFileCutShortLeftAlone) {
    const std::string album = m_dir.path("album");
    std::filesystem::create_directory(album);
    std::filesystem::copy_file(m_dir.path("beat.flac"), album + "/whole.flac");
    const std::string whole = ReadFile(m_dir.path("beat.flac"));
    // Keeps the first 60 percent of the bytes: the header is whole, but the audio ends early.
    scantest::WriteBytes(album + "/cut.flac", whole.substr(0, whole.size() * 6 / 10));
    const std::string cut = ReadFile(album + "/cut.flac");

    const scantest::Run r = RunScan({"--write-tags", album});
    // The status is 1 although the summary counts no failure: a decode that stopped early is
    // reported through the status, unlike the files left alone in the test before.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(album + "/cut.flac: decoding stopped at "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; tag left alone\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("metrovo-scan: 1 written, 0 skipped, 1 left alone, 0 failed\n"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(album + "/cut.flac"), cut);
    EXPECT_EQ(scan::readTempoTag(album + "/whole.flac").tempo, "120.0");
}

TEST_F(Library, JsonHasAnObjectForEachFileThatSaysWhatHappenedToItsTag) {
    scantest::WriteSound(m_dir.path("quiet.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                         testsig::Silence(20 * 44100));
    std::vector<std::string> args = Args({"--write-tags", "--format", "json"});
    args.push_back(m_dir.path("quiet.wav"));
    const scantest::Run r = RunScan(args);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines;
    // Cuts the output at each newline; text after the last newline would not become a line.
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    // Has to be an ASSERT: the loop below uses the line's index on two arrays of six entries.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    // One entry for each file in argument order, quiet.wav last. Only the start and end of an
    // object are compared; the fields between them are free to change.
    const struct {
        const char* start;  // after the path
        const char* tag;    // the object's end
    } expected[] = {
        {",\"tempo\":120.0,", ",\"tag\":{\"outcome\":\"written\",\"field\":\"TBPM (ID3v2.4)\",\"text\":\"120\"}}"},
        {",\"tempo\":120.0,",
         ",\"tag\":{\"outcome\":\"written\",\"field\":\"BPM (Vorbis comment)\",\"text\":\"120.0\"}}"},
        {",\"tempo\":100.0,",
         ",\"tag\":{\"outcome\":\"skipped\",\"tempo\":\"100.0\",\"field\":\"BPM (Vorbis comment)\"}}"},
        {",\"error\":\"not a format",
         ",\"tag\":{\"outcome\":\"failed\",\"error\":\"not a format with a tag for the tempo "
         "(MP3, AIFF, WAV, FLAC, Ogg Vorbis, Opus, MP4); nothing written\"}}"},
        {",\"tempo\":120.0,",
         ",\"tag\":{\"outcome\":\"failed\",\"error\":\"the file is read-only; nothing written\"}}"},
        {",\"tempo\":null,", ",\"tag\":{\"outcome\":\"left alone\",\"reason\":\"no tempo\"}}"},
    };
    const char* names[] = {"beat.wav", "beat.flac", "tagged.flac", "notes.mp3", "locked.wav", "quiet.wav"};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string head = "{\"path\":\"" + m_dir.path(names[i]) + "\"" + expected[i].start;
        // rfind with position 0 can match only at the start of the line, which makes it a test for
        // a prefix.
        EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
        const std::string tail = expected[i].tag;
        // The size is compared first because the subtraction is unsigned: a line shorter than the
        // tail would wrap around to a huge position and make compare throw.
        EXPECT_TRUE(lines[i].size() > tail.size() &&
                    lines[i].compare(lines[i].size() - tail.size(), tail.size(), tail) == 0)
            << lines[i];
    }
    EXPECT_NE(r.err.find("metrovo-scan: 2 written, 1 skipped, 1 left alone, 2 failed\n"), std::string::npos) << r.err;
}

// Two jobs get the same path. Whichever comes second must find the tag the first one wrote and
// skip the file, so neither a second write nor a failure is allowed.
TEST_F(Library, TheSameFileTwiceIsWrittenOnce) {
    const std::string song = m_dir.path("beat.flac");
    const scantest::Run r = RunScan({"--write-tags", "--jobs", "2", song, song});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "metrovo-scan: 1 written, 1 skipped, 0 left alone, 0 failed\n");
    EXPECT_EQ(scan::readTempoTag(song).tempo, "120.0");
}

}  // namespace
