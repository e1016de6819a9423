// The tempo tag: what each format gets, that nothing else in a file changes, that the readers
// people use show it, and that a writer stopped at any moment or on a full disk leaves the old
// file or the new one.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include "scan_fixture.h"
#include "tools/scan/tags.h"

namespace {

using scan::TagWrite;
using scantest::ReadFile;
using scantest::RunProgram;
using scantest::TempDir;

// One kind of test file: how tag_tool.py makes it and what the tempo becomes in it.
struct Kind {
    const char* name;  // tag_tool.py's kind
    const char* file;  // file name, extension included
    const char* line;  // the tempo's line in the dump after writing 128.4
    bool newId3;       // the file has no ID3v2 tag before: a 2.4 one is added
    // Readers that show the tempo in their output: program and arguments (the file goes last),
    // and what the output contains. ffprobe is left out where it does not read the field: it
    // drops a WAV's ID3v2 chunk once anything else gave metadata (an INFO list, even the tag's own
    // PRIV frames), and Debian 12's (5.1) reads no tmpo, not even one it wrote.
    std::vector<std::pair<std::vector<std::string>, std::string>> readers;
};

const std::vector<std::string> kFfprobe = {
    "ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of", "default=nw=1"};

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {"mp3-v23",
         "v23.mp3",
         "TBPM {'encoding': '<Encoding.LATIN1: 0>', 'text': \"['128']\"}",
         false,
         {{{"mutagen-inspect"}, "TBPM=128"}, {{"id3v2", "-l"}, "): 128"}, {kFfprobe, "TAG:TBPM=128"}}},
        // id3v2 (id3lib) reads ID3v2.3 and older only: a 2.4 tag is "No ID3 tag" to it.
        {"mp3-v24",
         "v24.mp3",
         "TBPM {'encoding': '<Encoding.LATIN1: 0>', 'text': \"['128']\"}",
         false,
         {{{"mutagen-inspect"}, "TBPM=128"}, {kFfprobe, "TAG:TBPM=128"}}},
        {"mp3-untagged",
         "untagged.mp3",
         "TBPM {'encoding': '<Encoding.LATIN1: 0>', 'text': \"['128']\"}",
         true,
         {{{"mutagen-inspect"}, "TBPM=128"}, {kFfprobe, "TAG:TBPM=128"}}},
        {"aiff",
         "song.aiff",
         "TBPM {'encoding': '<Encoding.LATIN1: 0>', 'text': \"['128']\"}",
         false,
         {{{"mutagen-inspect"}, "TBPM=128"}, {kFfprobe, "TAG:TBPM=128"}}},
        {"wav-id3",
         "id3.wav",
         "TBPM {'encoding': '<Encoding.LATIN1: 0>', 'text': \"['128']\"}",
         false,
         {{{"mutagen-inspect"}, "TBPM=128"}}},
        {"wav-info",
         "info.wav",
         "TBPM {'encoding': '<Encoding.LATIN1: 0>', 'text': \"['128']\"}",
         true,
         {{{"mutagen-inspect"}, "TBPM=128"}}},
        {"flac",
         "song.flac",
         "BPM=[\"'128.4'\"]",
         false,
         {{{"mutagen-inspect"}, "BPM=128.4"}, {{"metaflac", "--list"}, ": BPM=128.4"}, {kFfprobe, "TAG:BPM=128.4"}}},
        {"ogg",
         "song.ogg",
         "BPM=[\"'128.4'\"]",
         false,
         {{{"mutagen-inspect"}, "BPM=128.4"}, {{"vorbiscomment", "-l"}, "BPM=128.4"}, {kFfprobe, "TAG:BPM=128.4"}}},
        // vorbiscomment reads Vorbis streams only; opusinfo is its counterpart for Opus.
        {"opus",
         "song.opus",
         "BPM=[\"'128.4'\"]",
         false,
         {{{"mutagen-inspect"}, "BPM=128.4"}, {{"opusinfo"}, "BPM=128.4"}, {kFfprobe, "TAG:BPM=128.4"}}},
        {"m4a-aac", "aac.m4a", "tmpo ['128']", false, {{{"mutagen-inspect"}, "tmpo=128"}}},
        {"m4a-alac", "alac.m4a", "tmpo ['128']", false, {{{"mutagen-inspect"}, "tmpo=128"}}},
    };
    return kinds;
}

void MakeFile(const std::string& kind, const std::string& path, int seconds = 3) {
    const scantest::Run r = RunProgram({METROVO_TAG_TOOL, "make", kind, path, std::to_string(seconds)});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string Dump(const std::string& path) {
    const scantest::Run r = RunProgram({METROVO_TAG_TOOL, "dump", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The decoded audio, as FFmpeg's checksum of it.
std::string AudioSum(const std::string& path) {
    const scantest::Run r = RunProgram({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string WithoutLines(std::string text, const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (const size_t at = text.find(line + "\n"); at != std::string::npos)
            text.erase(at, line.size() + 1);
    return text;
}

// A file name for kind, with the extension its encoder wants.
std::string FileFor(const std::string& kind) {
    for (const Kind& k : Kinds())
        if (kind == k.name)
            return k.file;
    return kind;
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void Copy(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Every kind made once, its tags and audio noted, then 128.4 written into a copy.
class TempoTagFormats : public ::testing::Test {
protected:
    struct Made {
        std::string before, after;  // paths
        std::string dump, audio;    // of before
        TagWrite write;
    };
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        s_made = new std::map<std::string, Made>;
        for (const Kind& k : Kinds()) {
            Made m;
            m.before = s_dir->path(std::string("before-") + k.file);
            m.after = s_dir->path(k.file);
            MakeFile(k.name, m.before);
            m.dump = Dump(m.before);
            m.audio = AudioSum(m.before);
            Copy(m.before, m.after);
            m.write = scan::writeTempoTag(m.after, 1284, {});
            (*s_made)[k.name] = m;
        }
    }
    static void TearDownTestSuite() {
        delete s_made;
        delete s_dir;
    }
    static TempDir* s_dir;
    static std::map<std::string, Made>* s_made;
};
TempDir* TempoTagFormats::s_dir = nullptr;
std::map<std::string, TempoTagFormats::Made>* TempoTagFormats::s_made = nullptr;

TEST_F(TempoTagFormats, OnlyTheTempoChanges) {
    for (const Kind& k : Kinds()) {
        SCOPED_TRACE(k.name);
        const Made& m = s_made->at(k.name);
        ASSERT_EQ(m.write.outcome, TagWrite::Outcome::Written) << m.write.reason;
        const std::string after = Dump(m.after);
        std::vector<std::string> added = {k.line};
        if (k.newId3)
            added.push_back("id3 version 2.4");
        EXPECT_NE(after.find(std::string(k.line) + "\n"), std::string::npos) << after;
        // The version line of a tag that was there is compared with the rest: 2.3 stays 2.3.
        EXPECT_EQ(WithoutLines(after, added), m.dump);
        EXPECT_EQ(AudioSum(m.after), m.audio);
    }
}

TEST_F(TempoTagFormats, CommonReadersShowTheTempo) {
    for (const Kind& k : Kinds()) {
        SCOPED_TRACE(k.name);
        const Made& m = s_made->at(k.name);
        const std::string text = std::string(k.line).find("128.4") != std::string::npos ? "128.4" : "128";
        // TagLib's generic reader, none of the per-format code the writer uses.
        TagLib::FileRef ref(m.after.c_str(), false);
        ASSERT_FALSE(ref.isNull());
        EXPECT_EQ(ref.file()->properties()["BPM"].toString().to8Bit(true), text);
        for (const auto& [argv, shown] : k.readers) {
            std::vector<std::string> command = argv;
            command.push_back(m.after);
            const scantest::Run r = RunProgram(command);
            EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
            EXPECT_NE(r.out.find(shown), std::string::npos) << argv[0] << " shows:\n" << r.out;
        }
    }
}

TEST_F(TempoTagFormats, ATempoThereIsKeptUnlessOverwriteIsAsked) {
    for (const Kind& k : Kinds()) {
        SCOPED_TRACE(k.name);
        const std::string path = s_dir->path(std::string("again-") + k.file);
        Copy(s_made->at(k.name).after, path);
        const std::string bytes = ReadFile(path);
        const TagWrite kept = scan::writeTempoTag(path, 1402, {});
        EXPECT_EQ(kept.outcome, TagWrite::Outcome::HasTempo);
        EXPECT_FALSE(kept.previous.empty());
        EXPECT_EQ(ReadFile(path), bytes);

        scan::TagWriteOptions overwrite;
        overwrite.overwrite = true;
        const TagWrite replaced = scan::writeTempoTag(path, 1402, overwrite);
        ASSERT_EQ(replaced.outcome, TagWrite::Outcome::Written) << replaced.reason;
        EXPECT_EQ(replaced.previous, kept.previous);
        EXPECT_EQ(scan::readTempoTag(path).tempo, replaced.text);
        // One tempo, not two: the old one was replaced.
        const std::string dump = Dump(path);
        EXPECT_EQ(dump.find(k.line), std::string::npos) << dump;
    }
}

TEST(TempoTagText, IntegerFieldsRoundHalfUpVorbisCommentsKeepTheReadout) {
    const struct {
        const char* format;
        int32_t tenths;
        const char* text;
    } cases[] = {
        {"MP3", 1284, "128"}, {"MP3", 1285, "129"},    {"WAV", 995, "100"},   {"AIFF", 600, "60"},
        {"MP4", 1749, "175"}, {"FLAC", 1284, "128.4"}, {"Opus", 600, "60.0"}, {"Ogg Vorbis", 995, "99.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.tenths));
        EXPECT_EQ(scan::tempoTagText(c.format, c.tenths), c.text);
    }
}

TEST(TempoTag, FilesWithoutAPlaceForItAreLeftAsTheyAre) {
    TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"raw.pcm", scantest::RawBytes(testsig::Sine(44100, 440, 8000))},
        {"text.mp3", "not audio at all, whatever the name says\n"},
        {"empty.flac", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path(c.name);
        scantest::WriteBytes(path, c.bytes);
        const TagWrite w = scan::writeTempoTag(path, 1200, {});
        EXPECT_EQ(w.outcome, TagWrite::Outcome::Failed);
        EXPECT_NE(w.reason.find("nothing written"), std::string::npos) << w.reason;
        EXPECT_EQ(ReadFile(path), c.bytes);
        EXPECT_FALSE(scan::readTempoTag(path).ok);
    }
    EXPECT_EQ(Entries(dir.path("")).size(), std::size(cases));
}

// An MP3 whose ID3v2 tag is made by hand: header fields as given, then body.
std::string Id3Tag(int major, unsigned char flags, const std::string& body, size_t declared) {
    std::string tag = "ID3";
    tag += static_cast<char>(major);
    tag += '\0';
    tag += static_cast<char>(flags);
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += static_cast<char>((declared >> shift) & 0x7f);
    return tag + body;
}

std::string Frame(const char* id, const std::string& data, size_t declared) {
    std::string f = id;
    for (int shift = 21; shift >= 0; shift -= 7)
        f += static_cast<char>((declared >> shift) & 0x7f);
    return f + std::string(2, '\0') + data;
}

TEST(TempoTag, Id3v2TagsOutOfTheOrdinaryAreWrittenRightOrRefused) {
    TempDir dir;
    MakeFile("mp3-untagged", dir.path("plain.mp3"));
    const std::string audio = ReadFile(dir.path("plain.mp3"));
    const std::string title = Frame("TIT2", std::string("\0Title", 6), 6);
    const struct {
        const char* name;
        std::string tag;
        bool written;
        bool sameSize;  // the tempo fits in the tag's padding
    } cases[] = {
        {"padding takes the tempo", Id3Tag(4, 0, title + std::string(200, '\0'), title.size() + 200), true, true},
        {"no padding", Id3Tag(3, 0, title, title.size()), true, false},
        {"a footer follows the frames",
         Id3Tag(4, 0x10, title, title.size()) + "3DI" + std::string("\4\0\x10", 3) + std::string("\0\0\0\x10", 4),
         false, false},
        {"version 2.2", Id3Tag(2, 0, "TT2\0\0\x06\0Title", 12), false, false},
        {"an extended header", Id3Tag(4, 0x40, std::string("\0\0\0\x06\x01\0", 6) + title, title.size() + 6), false,
         false},
        {"2.3 unsynchronised as a whole", Id3Tag(3, 0x80, title, title.size()), false, false},
        {"a frame longer than the tag", Id3Tag(4, 0, Frame("TIT2", "\0T", 400), 12), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path("made.mp3");
        scantest::WriteBytes(path, c.tag + audio);
        const TagWrite w = scan::writeTempoTag(path, 1284, {});
        if (!c.written) {
            EXPECT_EQ(w.outcome, TagWrite::Outcome::Refused);
            EXPECT_NE(w.reason.find("left as it is"), std::string::npos) << w.reason;
            EXPECT_EQ(ReadFile(path), c.tag + audio);
            continue;
        }
        ASSERT_EQ(w.outcome, TagWrite::Outcome::Written) << w.reason;
        const std::string after = ReadFile(path);
        EXPECT_EQ(after.size() == (c.tag + audio).size(), c.sameSize);
        EXPECT_EQ(after.substr(after.size() - audio.size()), audio);
        const std::string dump = Dump(path);
        EXPECT_NE(dump.find("TBPM {'encoding': '<Encoding.LATIN1: 0>', 'text': \"['128']\"}"), std::string::npos)
            << dump;
        EXPECT_NE(dump.find("TIT2 {'encoding': '<Encoding.LATIN1: 0>', 'text': \"['Title']\"}"), std::string::npos)
            << dump;
    }
}

TEST(TempoTag, FormatIsToldByContentNotByName) {
    TempDir dir;
    MakeFile("flac", dir.path("real.flac"));
    std::filesystem::rename(dir.path("real.flac"), dir.path("misnamed.mp3"));
    const TagWrite w = scan::writeTempoTag(dir.path("misnamed.mp3"), 1284, {});
    ASSERT_EQ(w.outcome, TagWrite::Outcome::Written) << w.reason;
    EXPECT_EQ(w.text, "128.4");
    EXPECT_EQ(scan::readTempoTag(dir.path("misnamed.mp3")).format, "FLAC");
}

TEST(TempoTag, KeepsPermissionsOwnerAttributesAndALinkStaysALink) {
    TempDir dir;
    const std::string file = dir.path("song.ogg"), link = dir.path("link.ogg");
    MakeFile("ogg", file);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(file.c_str(), 1234, 5678), 0);
    }
    ASSERT_EQ(symlink("song.ogg", link.c_str()), 0);

    const bool attributes = setxattr(file.c_str(), "user.metrovo.test", "kept", 4, 0) == 0;

    const TagWrite w = scan::writeTempoTag(link, 900, {});
    ASSERT_EQ(w.outcome, TagWrite::Outcome::Written) << w.reason;
    if (attributes) {
        char value[8] = {};
        EXPECT_EQ(getxattr(file.c_str(), "user.metrovo.test", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
    struct stat st, lst;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    ASSERT_EQ(lstat(link.c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    EXPECT_EQ(scan::readTempoTag(file).tempo, "90.0");
    EXPECT_EQ(Entries(dir.path("")), (std::vector<std::string>{"link.ogg", "song.ogg"}));
}

// Runs writeTempoTag in a child that kills itself before its change number `killAt` (none when
// negative); returns how many changes it made or attempted.
int WriteInChild(const std::string& path, int killAt) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int changes = 0;
        scan::TagWriteOptions o;
        o.beforeChange = [&] {
            if (changes++ == killAt)
                raise(SIGKILL);
        };
        scan::writeTempoTag(path, 1284, o);
        if (write(fds[1], &changes, sizeof changes) != sizeof changes)
            _exit(2);
        _exit(0);
    }
    close(fds[1]);
    int changes = -1;
    if (read(fds[0], &changes, sizeof changes) != sizeof changes)
        changes = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return changes;
}

// The file is the old one or the new one, byte for byte, and no new file is left but the one
// being written when the writer was killed.
void ExpectOldOrNew(const std::string& path, const std::string& oldBytes, const std::string& newBytes, int& olds,
                    int& news) {
    const std::string now = ReadFile(path);
    const bool isOld = now == oldBytes, isNew = now == newBytes;
    EXPECT_TRUE(isOld || isNew) << "damaged: " << now.size() << " bytes";
    olds += isOld;
    news += isNew;
}

TEST(TempoTagSafety, KilledBeforeAnyChangeTheFileIsTheOldOrTheNewOne) {
    TempDir dir;
    int points = 0;
    for (const Kind& each : Kinds()) {
        const std::string kind = each.name;
        SCOPED_TRACE(kind);
        const std::string original = dir.path("orig-" + FileFor(kind)), path = dir.path(FileFor(kind));
        MakeFile(kind, original);
        Copy(original, path);
        const int changes = WriteInChild(path, -1);
        ASSERT_GT(changes, 3);
        const std::string oldBytes = ReadFile(original), newBytes = ReadFile(path);
        ASSERT_NE(oldBytes, newBytes);
        int olds = 0, news = 0, leftovers = 0;
        for (int k = 0; k < changes; ++k) {
            SCOPED_TRACE("killed before change " + std::to_string(k));
            Copy(original, path);
            WriteInChild(path, k);
            ExpectOldOrNew(path, oldBytes, newBytes, olds, news);
            // The new file has a name only for the moment between its link and its rename.
            leftovers += Entries(dir.path("")).size() > 2 * static_cast<size_t>(&each - &Kinds()[0] + 1);
            ++points;
        }
        // The rename is the one change that makes the new file the file.
        EXPECT_GE(olds, changes - 2);
        EXPECT_GE(news, 1);
        EXPECT_LE(leftovers, 1);
        // The next write removes what a writer killed there left.
        Copy(original, path);
        WriteInChild(path, -1);
        EXPECT_EQ(Entries(dir.path("")).size(), 2 * static_cast<size_t>(&each - &Kinds()[0] + 1));
    }
    RecordProperty("kill_points", points);
}

TEST(TempoTagSafety, KilledAtRandomMomentsTheFileIsTheOldOrTheNewOne) {
    TempDir dir;
    std::mt19937 random(22);
    int points = 0;
    // 20 s of audio: long enough that a write takes a while, the copy and the shift of the audio
    // behind a grown tag included, and short enough for the sanitizer builds.
    for (const char* kind : {"mp3-v24", "flac", "m4a-alac"}) {
        SCOPED_TRACE(kind);
        const std::string original = dir.path("orig-" + FileFor(kind)), path = dir.path(FileFor(kind));
        MakeFile(kind, original, 20);
        const std::string bytes = ReadFile(original);
        Copy(original, path);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_GT(WriteInChild(path, -1), 0);
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string newBytes = ReadFile(path);
        int olds = 0, news = 0;
        for (int i = 0; i < 60; ++i) {
            Copy(original, path);
            const pid_t pid = fork();
            if (pid == 0) {
                scan::writeTempoTag(path, 1284, {});
                _exit(0);
            }
            std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(took) *
                                        std::uniform_real_distribution<double>(0, 1.2)(random));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ExpectOldOrNew(path, bytes, newBytes, olds, news);
            ++points;
        }
    }
    RecordProperty("kill_points", points);
}

// A small file system of its own, filled up but for `free` bytes; needs root.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& dir) : m_dir(dir) {
        m_mounted = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m") == 0;
    }
    ~SmallDisk() {
        if (m_mounted)
            umount2(m_dir.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    std::string m_dir;
    bool m_mounted;
};

TEST(TempoTagSafety, AFullDiskLeavesTheOldFileAndNoOther) {
    TempDir dir;
    const std::string original = dir.path("orig.mp3"), mnt = dir.path("disk");
    MakeFile("mp3-v24", original);
    std::filesystem::create_directory(mnt);
    const std::string oldBytes = ReadFile(original);
    std::string newBytes;
    int failed = 0, written = 0;
    // From less room than the copy needs to more than the new file needs, a page at a time.
    for (size_t room = 0; room < oldBytes.size() + 64 * 1024; room += 4096) {
        SCOPED_TRACE("room " + std::to_string(room));
        SmallDisk disk(mnt);
        if (!disk.mounted())
            GTEST_SKIP() << "needs root to mount a small file system";
        const std::string path = mnt + "/song.mp3";
        Copy(original, path);
        // Fill all but `room` bytes.
        {
            const int fd = open((mnt + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            const std::string page(4096, 'x');
            while (write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
            }
            close(fd);
            std::filesystem::resize_file(mnt + "/filler", std::filesystem::file_size(mnt + "/filler") - room);
        }
        const TagWrite w = scan::writeTempoTag(path, 1284, {});
        if (w.outcome == TagWrite::Outcome::Written) {
            ++written;
            if (newBytes.empty())
                newBytes = ReadFile(path);
            EXPECT_EQ(ReadFile(path), newBytes);
        } else {
            ++failed;
            EXPECT_NE(w.reason.find("No space left on device"), std::string::npos) << w.reason;
            EXPECT_EQ(ReadFile(path), oldBytes);
        }
        EXPECT_EQ(Entries(mnt), (std::vector<std::string>{"filler", "song.mp3"}));
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(written, 0);
}

// A child that drops to an unprivileged user, so that permissions hold even when tests run as root.
int AsNobody(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(TempoTagSafety, ReadOnlyFilesAndFoldersAreRefusedWithAReason) {
    TempDir dir;
    const std::string sample = dir.path("sample.flac");
    MakeFile("flac", sample);
    ASSERT_EQ(chmod(dir.path("").c_str(), 0755), 0);
    const struct {
        const char* name;
        mode_t fileMode, dirMode;
        const char* reason;
    } cases[] = {
        {"read-only file", 0444, 0777, "read-only"},
        {"read-only folder", 0666, 0555, "cannot create a file in its folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = dir.path(c.name), path = sub + "/song.flac";
        std::filesystem::create_directory(sub);
        Copy(sample, path);
        ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
        ASSERT_EQ(chmod(sub.c_str(), c.dirMode), 0);
        const std::string bytes = ReadFile(path);
        const int status = AsNobody([&] {
            const TagWrite w = scan::writeTempoTag(path, 1284, {});
            return w.outcome == TagWrite::Outcome::Failed && w.reason.find(c.reason) != std::string::npos ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ReadFile(path), bytes);
        EXPECT_EQ(Entries(sub), std::vector<std::string>{"song.flac"});
        chmod(sub.c_str(), 0755);
    }

    // A read-only file system refuses root as well; making one needs root.
    const std::string ro = dir.path("read-only view");
    std::filesystem::create_directory(ro);
    if (geteuid() != 0 || mount(dir.path("").c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "a read-only mount needs root";
    const bool remounted = mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    const TagWrite w = scan::writeTempoTag(ro + "/sample.flac", 1284, {});
    umount2(ro.c_str(), MNT_DETACH);
    ASSERT_TRUE(remounted);
    EXPECT_EQ(w.outcome, TagWrite::Outcome::Failed);
    EXPECT_NE(w.reason.find("read-only file system"), std::string::npos) << w.reason;
}

}  // namespace
