// The tempo tag in files other programs wrote badly or unusually: each is written keeping every
// other byte, or left byte for byte as it was with the reason. Also hard links, FIFOs among the
// files, and what a run prints for each.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "scan_fixture.h"
#include "tools/scan/tag_fields.h"
#include "tools/scan/tags.h"

namespace {

using scan::TagWrite;
using scantest::ReadFile;
using scantest::RunProgram;
using scantest::TempDir;
using scantest::WriteBytes;

// The paths callers paste in are wrapped in single quotes, so they must not hold one themselves. A
// failed ASSERT returns from this helper alone: the test that called it runs on unless it asks
// HasFatalFailure. The status is that of the shell's last command, which for `a | cat > f` is
// cat's.
void Sh(const std::string& command) {
    const scantest::Run r = RunProgram({"sh", "-c", command});
    ASSERT_EQ(r.status, 0) << command << ": " << r.err;
}

void MakeFile(const std::string& kind, const std::string& path, int seconds = 3) {
    const scantest::Run r = RunProgram({METROVO_TAG_TOOL, "make", kind, path, std::to_string(seconds)});
    ASSERT_EQ(r.status, 0) << r.err;
}

// The tool's name, its subcommand and the path go in front of the entries, turning the by-value
// argument into the command line itself; the caller's list is untouched and the entries keep their
// order.
void SetComments(const std::string& path, std::vector<std::string> entries) {
    entries.insert(entries.begin(), {METROVO_TAG_TOOL, "comments", path});
    const scantest::Run r = RunProgram(entries);
    ASSERT_EQ(r.status, 0) << r.err;
}

// The braces pick std::string's list of characters, so zero bytes are kept where a C string would
// end at them. 256 gives 00 00 01 00.
std::string Be32(uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}
// Seven bits go in each byte, highest first, and the top bit stays clear: 256 gives 00 00 02 00.
// Four bytes hold 28 bits, and anything above them is dropped.
std::string Syncsafe(uint32_t n) {
    std::string s;
    for (int shift = 21; shift >= 0; shift -= 7)
        s += static_cast<char>((n >> shift) & 0x7f);
    return s;
}
// The ten-byte header is the mark, the major version, a zero revision, zero flags and the size.
// The size leaves out the header, covers any padding passed in with the frames, and is syncsafe
// whatever form the frames' own sizes take.
std::string Id3Tag(int major, const std::string& frames) {
    return "ID3" + std::string{static_cast<char>(major), '\0', '\0'} + Syncsafe(static_cast<uint32_t>(frames.size())) +
           frames;
}
// A frame whose size field is written as given (plain or syncsafe).
std::string Frame(const char* id, const std::string& sizeField, const std::string& data) {
    // The two zero bytes are the frame's flags. Nothing compares the size field with the data,
    // which is what lets a case write a size in the form the tag's version does not expect.
    return id + sizeField + std::string(2, '\0') + data;
}
// The zero byte in front is the text encoding, Latin-1, and counts in the size: "Title" makes 6
// bytes of data. Below 128 the plain and the syncsafe size are the same bytes, so the flag matters
// for longer frames.
std::string TextFrame(const char* id, const std::string& text, bool syncsafe) {
    const std::string data = std::string(1, '\0') + text;
    const uint32_t n = static_cast<uint32_t>(data.size());
    return Frame(id, syncsafe ? Syncsafe(n) : Be32(n), data);
}

// The FLAC metadata blocks of bytes (after any leading ID3v2 tag) as {type, data}, and where the
// audio starts; written here, apart from the scanner's own walk.
struct FlacBlocks {
    // In file order, the type without its last-block bit and the data without the four-byte
    // header.
    std::vector<std::pair<int, std::string>> blocks;
    // Offset from the start of the file, not from the FLAC marker, so it can be used on the whole
    // bytes.
    size_t audio = 0;
};
// The caller gives in start where the fLaC marker stands; the walk steps over those four bytes
// without looking at them. The bound covers a block's header, not its data: a length past the end
// gives a shortened block and an audio offset beyond the file.
FlacBlocks ReadFlac(const std::string& bytes, size_t start = 0) {
    FlacBlocks f;
    size_t pos = start + 4;
    for (bool last = false; !last && pos + 4 <= bytes.size();) {
        // The top bit of a block's first byte marks the last one. It is taken before the block is
        // stored, so the last block is still added and the loop ends after it.
        last = bytes[pos] & 0x80;
        // The length is 24 bits, big-endian. Without the casts a byte from 0x80 up would be
        // negative where char is signed and spoil the sum.
        const size_t n = (static_cast<unsigned char>(bytes[pos + 1]) << 16) |
                         (static_cast<unsigned char>(bytes[pos + 2]) << 8) | static_cast<unsigned char>(bytes[pos + 3]);
        f.blocks.emplace_back(bytes[pos] & 0x7f, bytes.substr(pos + 4, n));
        pos += 4 + n;
    }
    f.audio = pos;
    return f;
}

// Vorbis comments count in little-endian, even inside FLAC, whose own block headers are
// big-endian. 9 gives 09 00 00 00.
std::string Le32(uint32_t n) {
    return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
}

// A case: a file made and broken as another program leaves it, and what the tag write must do.
struct Case {
    const char* name;
    const char* file;
    // Builds the file at path, and may leave its source beside it under a longer name. It reports
    // trouble through gtest's fatal failures, which the test has to look for afterwards.
    std::function<void(const std::string& path)> make;
    bool written;        // else left byte for byte as it was
    // A part of the message that must be found in it; null where written is true, since it is read
    // for refusals alone.
    const char* reason;  // in the refusal
    // With written: what must hold of the file before and after.
    std::function<void(const std::string& before, const std::string& after)> check;
};

// The decoded audio as raw 16-bit samples from ffmpeg's standard output. The exit status is not
// looked at, as the tests also call this on files broken on purpose, before they know whether the
// write will be refused.
std::string Pcm(const std::string& path) {
    const scantest::Run r = RunProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"});
    return r.out;
}

// The FLAC blocks but the comment are as they were, the comments as they were plus the tempo,
// each entry byte for byte in its place, and the audio untouched.
void SameFlacButTheTempo(const std::string& before, const std::string& after, size_t start) {
    // Rebuilds from the old comment block the one the write should have made and compares whole
    // blocks. One start serves both files, so anything in front of the FLAC marker must have kept
    // its length as well as its bytes.
    const FlacBlocks a = ReadFlac(before, start), b = ReadFlac(after, start);
    // Each file is cut at its own audio offset, since the metadata may have grown and pushed the
    // audio along.
    EXPECT_EQ(before.substr(a.audio), after.substr(b.audio));
    EXPECT_EQ(before.substr(0, start), after.substr(0, start));
    // Padding aside, which takes up the growth.
    auto split = [](const FlacBlocks& f, std::string& comment) {
        // Type 4 is the comment block, handed out through the reference, and type 1 is padding,
        // which is dropped. What remains keeps its order, so a block moved among the others shows
        // up as a difference.
        std::vector<std::pair<int, std::string>> rest;
        for (const auto& [type, data] : f.blocks) {
            if (type == 4)
                comment = data;
            else if (type != 1)
                rest.emplace_back(type, data);
        }
        return rest;
    };
    // The calls inside the comparison also fill these two strings, so it has to come before the
    // code that reads them.
    std::string aComment, bComment;
    EXPECT_EQ(split(a, aComment), split(b, bComment));
    // The tempo's entry takes the place of the first old one, else closes the list; the other
    // old ones go; every other entry keeps its bytes and its order.
    auto le32 = [](const std::string& s, size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8 |
                                     static_cast<unsigned char>(s[at + 2]) << 16 |
                                     static_cast<unsigned char>(s[at + 3]) << 24);
    };
    // The block holds the vendor's length, the vendor, the number of entries, then the entries,
    // each behind its own length. The count therefore lies at 4 + vendor and the first entry at 8
    // + vendor.
    const uint32_t vendor = le32(aComment, 0);
    const uint32_t count = le32(aComment, 4 + vendor);
    std::string entries;
    uint32_t kept = 0;
    bool placed = false;
    size_t pos = 8 + vendor;
    for (uint32_t k = 0; k < count; ++k) {
        const std::string entry = aComment.substr(pos + 4, le32(aComment, pos));
        pos += 4 + entry.size();
        // The two spellings are matched exactly; a name such as "Bpm" would be treated as an
        // ordinary entry here.
        const bool tempo = entry.size() >= 4 && (entry.compare(0, 4, "BPM=") == 0 || entry.compare(0, 4, "bpm=") == 0);
        if (tempo && placed)
            continue;
        // 9 is the length of "BPM=128.4", the text for the 1284 tenths the test writes. Of the
        // seven entries given for tempi.flac, the third, "BPM=120", turns into it, the fifth,
        // "bpm=47", goes, and six are kept.
        entries += tempo ? Le32(9) + "BPM=128.4" : Le32(static_cast<uint32_t>(entry.size())) + entry;
        placed = placed || tempo;
        ++kept;
    }
    // No old tempo was met, so the new entry comes last and the count rises by one.
    if (!placed) {
        entries += Le32(9) + "BPM=128.4";
        ++kept;
    }
    // After the loop pos is just past the last entry, so the final part demands that any bytes
    // behind the list are kept too. The vendor is compared with its length in front.
    EXPECT_EQ(bComment, aComment.substr(0, 4 + vendor) + Le32(kept) + entries + aComment.substr(pos));
}

const std::vector<Case>& Cases() {
    // Built once, at the first call. The make functions do not run then, so filling the table
    // touches no file.
    static const std::vector<Case> cases = {
        {"AIFF written through a pipe: chunk sizes past the end", "pipe.aiff",
         [](const std::string& p) {
             MakeFile("aiff", p + ".src.aiff");
             // The cat makes sox's output a pipe, where it cannot go back to fill in the sizes
             // once it knows them. Redirected straight to a file it could.
             Sh("sox '" + p + ".src.aiff' -t aiff - | cat > '" + p + "'");
         },
         false, "size says", nullptr},
        {"AIFF cut short", "cut.aiff",
         [](const std::string& p) {
             MakeFile("aiff", p);
             // Seven tenths of the file stay, with the header at its start still giving the full
             // size.
             std::filesystem::resize_file(p, std::filesystem::file_size(p) * 7 / 10);
         },
         false, "FORM size says", nullptr},
        {"WAV written through a pipe: RIFF size 0xFFFFFFFF", "pipe.wav",
         [](const std::string& p) {
             MakeFile("wav-info", p + ".src.wav");
             Sh("ffmpeg -v error -i '" + p + ".src.wav' -f wav - | cat > '" + p + "'");
         },
         false, "RIFF size says", nullptr},
        {"WAV cut short", "cut.wav",
         [](const std::string& p) {
             MakeFile("wav-id3", p);
             std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
         },
         false, "RIFF size says", nullptr},
        {"FLAC comments that are not UTF-8, empty or without '='", "odd.flac",
         [](const std::string& p) {
             MakeFile("flac", p);
             // The doubled backslash passes the four characters \xf6 on to the tool rather than a
             // raw byte in the argument.
             SetComments(p, {"ARTIST=Mot\\xf6rhead", "EMPTY=", "no separator", "Title=Mixed Case Name"});
         },
         true, nullptr, [](const std::string& a, const std::string& b) { SameFlacButTheTempo(a, b, 0); }},
        {"FLAC tempo entries among entries without '='", "tempi.flac",
         [](const std::string& p) {
             MakeFile("flac", p);
             // Tempo entries in both spellings stand between others, one of them given twice, so
             // the check can tell replacing in place from removing and appending.
             SetComments(p, {"GENRE=Mot\\xf6rhead", "no separator", "BPM=120", "ALBUM=x", "bpm=47", "no separator",
                             "Artist=a"});
         },
         true, nullptr, [](const std::string& a, const std::string& b) { SameFlacButTheTempo(a, b, 0); }},
        {"Ogg Vorbis comment that is not UTF-8", "latin1.ogg",
         [](const std::string& p) {
             MakeFile("ogg", p);
             // The kind of entry that FLAC keeps is refused here, because the Ogg write is a
             // rebuild by TagLib and not an edit in place.
             SetComments(p, {"ARTIST=Mot\\xf6rhead", "TITLE=Song"});
         },
         false, "not UTF-8", nullptr},
        {"Ogg Vorbis empty comment", "empty.ogg",
         [](const std::string& p) {
             MakeFile("ogg", p);
             SetComments(p, {"EMPTY=", "TITLE=Song"});
         },
         false, "empty Vorbis comment", nullptr},
        {"Ogg Vorbis comment without '='", "noname.ogg",
         [](const std::string& p) {
             MakeFile("ogg", p);
             SetComments(p, {"no separator", "TITLE=Song"});
         },
         false, "without a name", nullptr},
        {"Ogg Vorbis legacy COVERART", "coverart.ogg",
         [](const std::string& p) {
             MakeFile("ogg", p);
             SetComments(
                 p, {"COVERART="
                     "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABc3UBGAAAAABJRU5ErkJggg==",
                     "TITLE=Song"});
         },
         false, "COVERART", nullptr},
        {"ID3v2.4 with plain frame sizes, a misread size landing on a zero byte", "plain24.mp3",
         [](const std::string& p) {
             MakeFile("mp3-untagged", p);
             // A PRIV frame of 256 bytes sized 00 00 01 00: read as syncsafe it is 128, and the
             // byte after those 128 is zero, so a walk takes the rest for padding.
             const std::string priv = Frame("PRIV", Be32(256), "owner" + std::string(251, '\0'));
             // 17600 is 00 00 44 C0 in plain form, and C0 has the top bit set, which a syncsafe
             // byte cannot have. The 13 bytes in front of the filler are the encoding, the MIME
             // type, the picture type and an empty description; 13 + 17587 makes the 17600.
             const std::string cover = Frame("APIC", Be32(17600),
                                             std::string("\0image/png\0\3\0", 13) + std::string(17587, '\x5a'));
             // The title is short enough to read the same both ways, so a walk gets past it and
             // goes wrong at PRIV. The artist, the cover and the comment come after that point,
             // and a writer that took them for padding would lose them.
             const std::string tag = Id3Tag(
                 4, TextFrame("TIT2", "Title", false) + priv + TextFrame("TPE1", "Artist", false) + cover +
                        TextFrame("COMM", std::string("eng\0A comment", 13), false) + std::string(64, '\0'));
             WriteBytes(p, tag + ReadFile(p));
         },
         false, "do not walk to its end", nullptr},
        {"FLAC with an ID3v2.3 tag in front", "id3.flac",
         [](const std::string& p) {
             MakeFile("flac", p);
             // TYER, TDAT and TIME belong to ID3v2.3; version 2.4 puts one date frame in their
             // place. A writer that converted the tag would change these bytes, which the check
             // compares as they stand.
             const std::string tag = Id3Tag(3, TextFrame("TIT2", "Title", false) + TextFrame("TYER", "1999", false) +
                                                   TextFrame("TDAT", "1503", false) + TextFrame("TIME", "1230", false));
             WriteBytes(p, tag + ReadFile(p));
         },
         true, nullptr,
         [](const std::string& a, const std::string& b) {
             // The two low syncsafe bytes of the tag's size are enough up to 16383. Here the
             // frames take 16 + 15 + 15 + 15 = 61 bytes, so the FLAC marker is at 71.
             const size_t tag = 10 + (static_cast<unsigned char>(a[8]) << 7) + static_cast<unsigned char>(a[9]);
             SameFlacButTheTempo(a, b, tag);
         }},
        {"FLAC PICTURE block one byte too long", "longpicture.flac",
         [](const std::string& p) {
             MakeFile("flac", p);
             std::string bytes = ReadFile(p);
             for (size_t pos = 4;;) {
                 const size_t n = (static_cast<unsigned char>(bytes[pos + 1]) << 16) |
                                  (static_cast<unsigned char>(bytes[pos + 2]) << 8) |
                                  static_cast<unsigned char>(bytes[pos + 3]);
                 // Type 6 is the picture. Its length grows by one while its data does not, so a
                 // walk takes the first byte of what follows as picture data and reads the next
                 // header one byte off.
                 if ((bytes[pos] & 0x7f) == 6) {
                     bytes[pos + 3] = static_cast<char>(bytes[pos + 3] + 1);
                     break;
                 }
                 // Tested after the picture, which may itself be the last block. It stops the walk
                 // from running on into the audio when there is none.
                 ASSERT_FALSE(bytes[pos] & 0x80) << "no picture";
                 pos += 4 + n;
             }
             WriteBytes(p, bytes);
         },
         false, "its FLAC metadata blocks", nullptr},
        {"AIFF written as it should be", "whole.aiff", [](const std::string& p) { MakeFile("aiff", p); }, true, nullptr,
         nullptr},
    };
    return cases;
}

TEST(TempoTagLayouts, WrittenKeepingEveryOtherByteOrLeftAsTheyAre) {
    TempDir dir;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path(c.file);
        c.make(path);
        // A fatal failure inside make returns from its helper only. Without this check the test
        // would go on with a file that is absent or half made.
        if (testing::Test::HasFatalFailure())
            return;
        const std::string before = ReadFile(path);
        const std::string pcm = Pcm(path);
        scan::TagWriteOptions o;
        // Some layouts already carry a tempo, and this write is meant to replace it.
        o.overwrite = true;
        const TagWrite w = scan::writeTempoTag(path, 1284, o);
        // A refusal needs the right outcome, the expected words in a reason of one line, and an
        // untouched file. The rest of the loop is for files that were written.
        if (!c.written) {
            EXPECT_EQ(w.outcome, TagWrite::Outcome::Refused) << w.reason;
            EXPECT_NE(w.reason.find(c.reason), std::string::npos) << w.reason;
            EXPECT_EQ(w.reason.find('\n'), std::string::npos) << w.reason;
            EXPECT_EQ(ReadFile(path), before);
            continue;
        }
        ASSERT_EQ(w.outcome, TagWrite::Outcome::Written) << w.reason;
        EXPECT_EQ(Pcm(path), pcm);
        // A case without a check is judged by its outcome and its decoded audio alone.
        if (c.check)
            c.check(before, ReadFile(path));
    }
}

// The check after a write sees a comment moved among the others where the write is our own edit
// in place (FLAC); after TagLib's rebuild (Ogg), which groups comments by name, only a change of
// order among one name's values counts. Every place it names is one line.
TEST(TempoTagCheck, SeesACommentMovedWhereTheWriteKeepsTheOrder) {
    struct Order {
        const char* name;
        // Serves as the tag tool's kind and as the file's extension, and selects the format name
        // passed to the reader.
        const char* kind;
        std::vector<std::string> before, after;
        // Whether the comparison must report a change between the two lists.
        bool differs;
    };
    const std::vector<Order> orders = {
        {"FLAC, the same",
         "flac",
         {"no separator", "TITLE=t", "ALBUM=a"},
         {"no separator", "TITLE=t", "ALBUM=a"},
         false},
        {"FLAC, an entry without '=' moved",
         "flac",
         {"no separator", "TITLE=t", "ALBUM=a"},
         {"TITLE=t", "ALBUM=a", "no separator"},
         true},
        {"FLAC, two names swapped", "flac", {"TITLE=t", "ALBUM=a"}, {"ALBUM=a", "TITLE=t"}, true},
        // A name's bytes are the file's: its place is still one line, and names that differ in a
        // byte no one can see still differ.
        {"FLAC, a control byte in a name changed", "flac", {"NA\nME=v", "TITLE=t"}, {"NA\tME=v", "TITLE=t"}, true},
        {"Ogg, two names swapped", "ogg", {"TITLE=t", "ALBUM=a"}, {"ALBUM=a", "TITLE=t"}, false},
        {"Ogg, one name's values swapped", "ogg", {"ARTIST=1", "ARTIST=2"}, {"ARTIST=2", "ARTIST=1"}, true},
    };
    TempDir dir;
    for (const Order& o : orders) {
        SCOPED_TRACE(o.name);
        const std::string a = dir.path(std::string("a.") + o.kind), b = dir.path(std::string("b.") + o.kind);
        MakeFile(o.kind, a);
        // Copying before the comments are set gives both files the same audio and the same other
        // blocks, leaving the comments as the one thing to differ. Overwriting is needed because
        // kinds repeat and the names b.flac and b.ogg come up again.
        std::filesystem::copy_file(a, b, std::filesystem::copy_options::overwrite_existing);
        SetComments(a, o.before);
        SetComments(b, o.after);
        const std::string format = std::string(o.kind) == "flac" ? "FLAC" : "Ogg Vorbis";
        const int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fa, 0);
        ASSERT_GE(fb, 0);
        const scan::ContainerFields before = scan::readContainerFields(fa, format);
        const scan::ContainerFields after = scan::readContainerFields(fb, format);
        close(fa);
        close(fb);
        // Asserted before the comparison, so that two files the reader refused cannot pass for two
        // equal ones.
        ASSERT_EQ(before.refusal, "");
        ASSERT_EQ(after.refusal, "");
        for (const auto& [where, bytes] : before.fields)
            EXPECT_EQ(where.find_first_of("\n\r"), std::string::npos) << where;
        // An empty string means no difference; otherwise the text begins with the place, which has
        // to be a Vorbis comment and not some other field.
        const std::string changed = scan::firstDifference(before, after);
        if (o.differs)
            EXPECT_EQ(changed.rfind("Vorbis comment ", 0), 0u) << changed;
        else
            EXPECT_EQ(changed, "");
    }
}

// One song found twice: in a folder and, hard-linked, in another.
TEST(TempoTagLinks, AFileWithOtherNamesIsLeftAloneUnlessLinksMayBreakAndTheRunSaysSo) {
    TempDir dir;
    std::filesystem::create_directories(dir.path("library"));
    std::filesystem::create_directories(dir.path("playlist"));
    const std::string song = dir.path("library/song.wav"), link = dir.path("playlist/song.wav");
    // Twenty seconds, because the tally ignores blocks that end before ten seconds as soon as
    // later ones exist; half the file is left to decide the tempo.
    scantest::WriteSound(song, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsig::ClickTrack(120, 20));
    ASSERT_EQ(::link(song.c_str(), link.c_str()), 0);
    const std::string bytes = ReadFile(song);

    // This run has to come first: it needs both names on one file, and the next run parts them.
    // Being left alone is no error, so the status stays 0 and the tempo is still printed.
    const scantest::Run kept = scantest::RunScan({"--write-tags", song});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.out, "120.0\t" + song + "\n");
    EXPECT_NE(kept.err.find(song + ": it has 2 names (hard links)"), std::string::npos) << kept.err;
    EXPECT_NE(kept.err.find("0 written, 0 skipped, 1 left alone, 0 failed"), std::string::npos) << kept.err;
    EXPECT_EQ(ReadFile(song), bytes);

    const scantest::Run broken = scantest::RunScan({"--write-tags", "--break-links", song});
    EXPECT_EQ(broken.status, 0) << broken.err;
    EXPECT_NE(broken.err.find(song + ": its 1 other name keeps the untagged file\n"), std::string::npos) << broken.err;
    EXPECT_NE(broken.err.find("1 written, 0 skipped, 0 left alone, 0 failed"), std::string::npos) << broken.err;
    // A whole tempo is stored without its decimal, unlike the "120.0" of the output line.
    EXPECT_EQ(scan::readTempoTag(song).tempo, "120");
    // The other name still leads to the old bytes, so the tagged song is a new file put in the
    // place of the old one and not a change to the shared one.
    EXPECT_EQ(ReadFile(link), bytes);
}

TEST(TempoTagRun, AFileLeftAsItIsKeepsItsLineAndCountsAsLeftAlone) {
    TempDir dir;
    const std::string song = dir.path("song.wav"), piped = dir.path("piped.wav"), aiff = dir.path("piped.aiff");
    scantest::WriteSound(song, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsig::ClickTrack(120, 20));
    Sh("ffmpeg -v error -i '" + song + "' -f wav - | cat > '" + piped + "'");
    Sh("sox '" + song + "' -t aiff - | cat > '" + aiff + "'");
    const std::string pipedBytes = ReadFile(piped), aiffBytes = ReadFile(aiff);

    const scantest::Run r = scantest::RunScan({"--write-tags", "--format", "json", piped, aiff});
    EXPECT_EQ(r.status, 0) << r.err;
    // The first input's object must open the output, so the search is held to position 0; the
    // second one is looked for anywhere.
    const std::string object = "{\"path\":\"" + piped + "\",\"tempo\":120.0,";
    EXPECT_EQ(r.out.rfind(object, 0), 0u) << r.out;
    // 4294967303 is the size field 0xFFFFFFFF, 4294967295, plus the 8 bytes of the RIFF header
    // that the field does not count.
    EXPECT_NE(r.out.find("\"tag\":{\"outcome\":\"left alone\",\"reason\":\"its RIFF size says 4294967303 bytes"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("{\"path\":\"" + aiff + "\",\"tempo\":120.0,"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(aiff + ": its FORM size says"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("0 written, 0 skipped, 2 left alone, 0 failed"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(piped), pipedBytes);
    EXPECT_EQ(ReadFile(aiff), aiffBytes);
}

TEST(TempoTagInputs, AFifoInAFolderIsSkippedAndOneNamedIsReadAsAStream) {
    TempDir dir;
    std::filesystem::create_directories(dir.path("album"));
    const std::string song = dir.path("album/a.wav"), fifo = dir.path("album/b.wav");
    scantest::WriteSound(song, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, testsig::ClickTrack(120, 20));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Nobody writes to the FIFO: opening it would wait for ever, and the run under its timeout with it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{dir.path("album")}, std::vector<std::string>{"--write-tags", dir.path("album")}}) {
        // The size tells the two runs apart: 1 is the plain scan, 2 the one that writes tags.
        SCOPED_TRACE(args.size());
        const scantest::Run r = scantest::RunScan(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "120.0\t" + song + "\n");
        EXPECT_NE(r.err.find(fifo + ": a FIFO with an audio name, not opened; skipped\n"), std::string::npos) << r.err;
    }

    const std::string fed = dir.path("fed.wav");
    ASSERT_EQ(mkfifo(fed.c_str(), 0600), 0);
    // The cat runs in the background because opening a FIFO waits for the other end: it holds
    // until the scanner opens the file to read. The exec puts the scanner in the shell's place, so
    // the status checked is the scanner's own.
    const scantest::Run r = RunProgram(
        {"sh", "-c",
         "cat '" + song + "' > '" + fed + "' & exec '" + scantest::ScanBinary() + "' --write-tags '" + fed + "'"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "120.0\t" + fed + "\n");
    EXPECT_NE(r.err.find(fed + ": a FIFO holds no tag; tag left alone\n"), std::string::npos) << r.err;
}

// Returns the text even when the tool failed, so that a caller can show it; ok says whether it may
// be relied on.
std::string Dump(const std::string& path, bool& ok) {
    const scantest::Run r = RunProgram({METROVO_TAG_TOOL, "dump", path});
    ok = r.status == 0;
    return r.out;
}

// A dump without the lines of the tempo, and of the header of a tag that before had not (an
// ID3v2 version, a comment block's vendor; mutagen calls a lone ID3v1 tag version 2.1).
std::string WithoutTempo(const std::string& dump, const std::string& before = "") {
    // With before left empty both flags are true and just the tempo's lines go. Given the old
    // dump, header lines that the write itself had to add are dropped as well, so the result can
    // be compared with the old dump filtered alone.
    const bool hadId3 = before.empty() || (before.find("id3 version 2.3") != std::string::npos ||
                                           before.find("id3 version 2.4") != std::string::npos);
    const bool hadVendor = before.empty() || before.find("\nvendor ") != std::string::npos;
    std::string out;
    // Lines are taken up to their newline; text after the last newline is left out.
    for (size_t at = 0, end; (end = dump.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = dump.substr(at, end - at);
        if (line.rfind("TBPM ", 0) == 0 || line.rfind("BPM=", 0) == 0 || line.rfind("tmpo ", 0) == 0 ||
            (!hadId3 && line.rfind("id3 version ", 0) == 0) || (!hadVendor && line.rfind("vendor ", 0) == 0))
            continue;
        out += line + "\n";
    }
    return out;
}

// Unset and empty both give the fallback, while text that is not a number gives 0, as strtol does.
long EnvOr(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// Random tag layouts in every format, each written with the tempo: afterwards every other tag
// (as mutagen reads it) and the decoded audio are as they were, or the file is byte for byte as
// it was and the reason says why. A few files in the normal run; scripts/fuzz.sh sets
// METROVO_TAG_LAYOUT_SECONDS (and may set METROVO_TAG_LAYOUT_SEED) for a long one.
TEST(TempoTagLayouts, RandomLayoutsKeepEveryOtherFieldOrAreLeftAsTheyAre) {
    TempDir dir;
    const std::string wav = dir.path("source.wav");
    Sh("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 3 sine 220 sine 277 gain -6");
    const std::vector<std::pair<std::string, std::string>> bases = {
        {"mp3", "lame --quiet '" + wav + "' OUT"},
        {"wav", "cp '" + wav + "' OUT"},
        {"aiff", "sox '" + wav + "' OUT"},
        {"flac", "flac --silent -f -o OUT '" + wav + "'"},
        {"ogg", "oggenc --quiet -o OUT '" + wav + "'"},
        {"opus", "opusenc --quiet '" + wav + "' OUT"},
        {"m4a", "ffmpeg -v error -y -i '" + wav + "' -c:a aac OUT"},
    };
    for (const auto& [kind, command] : bases) {
        std::string c = command;
        // OUT stands for the path in each command and is replaced once, in a copy, as the table is
        // constant. The files made here are the bases the random layouts start from.
        c.replace(c.find("OUT"), 3, "'" + dir.path("base." + kind) + "'");
        Sh(c);
    }
    const long seed = EnvOr("METROVO_TAG_LAYOUT_SEED", 28);
    const long seconds = EnvOr("METROVO_TAG_LAYOUT_SECONDS", 0);
    // Without a time limit the seven kinds get two rounds each, 14 files with seeds 28 to 41 by
    // default. With one, the count is out of reach and the clock ends the loop, between files and
    // never within one.
    const long count = seconds > 0 ? LONG_MAX : 2 * static_cast<long>(bases.size());
    const auto start = std::chrono::steady_clock::now();
    int written = 0, refused = 0;
    for (long i = 0; i < count; ++i) {
        if (seconds > 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds))
            break;
        const std::string kind = bases[static_cast<size_t>(i) % bases.size()].first;
        const std::string path = dir.path("random." + kind);
        // The kind and this number are what the tool is given to make the file, so a failure names
        // the layout it came from.
        SCOPED_TRACE(kind + " seed " + std::to_string(seed + i));
        const scantest::Run made = RunProgram(
            {METROVO_TAG_TOOL, "random", kind, dir.path("base." + kind), path, std::to_string(seed + i)});
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string bytes = ReadFile(path), pcm = Pcm(path);
        bool readable = false;
        // Taken before the write, but judged only if the file is written: a layout that mutagen
        // cannot read may still be refused.
        const std::string dump = Dump(path, readable);
        scan::TagWriteOptions o;
        o.overwrite = true;
        const TagWrite w = scan::writeTempoTag(path, 1284, o);
        // Refused is the one other outcome accepted; a skipped or failed write fails the test
        // here.
        if (w.outcome != TagWrite::Outcome::Written) {
            EXPECT_EQ(w.outcome, TagWrite::Outcome::Refused) << w.reason;
            EXPECT_FALSE(w.reason.empty());
            EXPECT_EQ(w.reason.find('\n'), std::string::npos) << w.reason;
            EXPECT_EQ(ReadFile(path), bytes);
            ++refused;
            continue;
        }
        ++written;
        ASSERT_TRUE(readable) << "written, but mutagen could not read it before: " << dump;
        bool ok = false;
        const std::string after = Dump(path, ok);
        ASSERT_TRUE(ok) << after;
        std::string expected = WithoutTempo(dump);
        // A lone ID3v1 tag shows up in the old dump under this header, 15 characters and a
        // newline. Once an ID3v2 tag is written the header reads differently, and WithoutTempo
        // drops the new one, so the old one must go too.
        if (const size_t v1 = expected.find("id3 version 2.1\n"); v1 != std::string::npos)
            expected.erase(v1, 16);
        EXPECT_EQ(WithoutTempo(after, dump), expected);
        EXPECT_EQ(scan::readTempoTag(path).tempo, w.text);
        EXPECT_EQ(Pcm(path), pcm);
    }
    RecordProperty("written", written);
    RecordProperty("refused", refused);
    // If every layout were refused the loop would pass without having tested a single write.
    EXPECT_GT(written, 0);
}

}  // namespace
