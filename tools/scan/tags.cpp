// Tempo tags through TagLib, on a stream of our own over a file descriptor, and the replace-by-rename
// that keeps a file whole whenever the writer stops.
#include "tools/scan/tags.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tiostream.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include "tools/scan/decoder.h"
#include "tools/scan/tag_fields.h"

namespace scan {

namespace {

std::string errnoText(int e) { return std::strerror(e); }

// TagLib's own file stream drops the result of every write, so a full disk would give a short
// file that it reports as saved. This one does its reads and writes itself, keeps the first error,
// and tells the test hook before each change.
class FdStream : public TagLib::IOStream {
public:
    FdStream(int fd, bool readOnly, const std::function<void()>* beforeChange)
        : m_fd(fd), m_readOnly(readOnly), m_beforeChange(beforeChange) {}

    int error() const { return m_error; }

    TagLib::FileName name() const override { return ""; }
    bool readOnly() const override { return m_readOnly; }
    bool isOpen() const override { return true; }

    TagLib::ByteVector readBlock(unsigned long length) override {
        const long size = length_();
        if (m_pos >= size)
            return TagLib::ByteVector();
        length = std::min<unsigned long>(length, static_cast<unsigned long>(size - m_pos));
        TagLib::ByteVector data(static_cast<unsigned int>(length), '\0');
        const size_t got = readAt(data.data(), length, m_pos);
        data.resize(static_cast<unsigned int>(got));
        m_pos += static_cast<long>(got);
        return data;
    }

    void writeBlock(const TagLib::ByteVector& data) override {
        writeAt(data.data(), data.size(), m_pos);
        m_pos += static_cast<long>(data.size());
    }

    void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override {
        const unsigned long size = data.size();
        if (size < replace) {
            seek(static_cast<long>(start));
            writeBlock(data);
            removeBlock(start + size, replace - size);
        } else {
            // Growing: the tail moves up from its end backwards, so no byte is overwritten before
            // it has been moved.
            const long delta = static_cast<long>(size - replace);
            const long tail = static_cast<long>(start + replace);
            std::vector<char> buf(kMoveChunk);
            if (delta > 0) {
                for (long pos = length_(); pos > tail && m_error == 0;) {
                    const long n = std::min<long>(kMoveChunk, pos - tail);
                    pos -= n;
                    if (readAt(buf.data(), static_cast<size_t>(n), pos) != static_cast<size_t>(n))
                        fail(EIO);
                    writeAt(buf.data(), static_cast<size_t>(n), pos + delta);
                }
            }
            writeAt(data.data(), size, static_cast<long>(start));
        }
        m_pos = static_cast<long>(start + size);
    }

    void removeBlock(unsigned long start, unsigned long length) override {
        const long size = length_();
        std::vector<char> buf(kMoveChunk);
        for (long from = static_cast<long>(start + length); from < size && m_error == 0;) {
            const long n = std::min<long>(kMoveChunk, size - from);
            if (readAt(buf.data(), static_cast<size_t>(n), from) != static_cast<size_t>(n))
                fail(EIO);
            writeAt(buf.data(), static_cast<size_t>(n), from - static_cast<long>(length));
            from += n;
        }
        truncate(std::max<long>(static_cast<long>(start), size - static_cast<long>(length)));
    }

    void seek(long offset, Position p = Beginning) override {
        const long base = p == Beginning ? 0 : p == Current ? m_pos : length_();
        m_pos = std::max<long>(0, base + offset);
    }
    long tell() const override { return m_pos; }
    long length() override { return length_(); }

    void truncate(long length) override {
        if (!writable())
            return;
        if (ftruncate(m_fd, length) != 0)
            fail(errno);
    }

private:
    static constexpr long kMoveChunk = 1 << 20;

    long length_() {
        struct stat st;
        if (fstat(m_fd, &st) != 0) {
            fail(errno);
            return 0;
        }
        return static_cast<long>(st.st_size);
    }

    size_t readAt(char* data, size_t length, long offset) {
        size_t done = 0;
        while (done < length) {
            const ssize_t n = pread(m_fd, data + done, length - done, offset + static_cast<long>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(errno);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        return done;
    }

    bool writable() {
        if (m_readOnly) {
            fail(EBADF);
            return false;
        }
        if (m_error != 0)
            return false;
        if (m_beforeChange && *m_beforeChange)
            (*m_beforeChange)();
        return true;
    }

    void writeAt(const char* data, size_t length, long offset) {
        size_t done = 0;
        while (done < length) {
            if (!writable())
                return;
            const ssize_t n = pwrite(m_fd, data + done, length - done, offset + static_cast<long>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fail(n < 0 ? errno : ENOSPC);
                return;
            }
            done += static_cast<size_t>(n);
        }
    }

    void fail(int e) {
        if (m_error == 0)
            m_error = e;
    }

    int m_fd;
    bool m_readOnly;
    const std::function<void()>* m_beforeChange;
    long m_pos = 0;
    int m_error = 0;
};

// The chunk access TagLib keeps for its own RIFF formats: the ID3v2 tag of a WAV or AIFF file is
// spliced here as bytes, like an MP3's, rather than rebuilt from TagLib's model of it.
template <class Base>
class Chunks : public Base {
public:
    using Base::Base;
    using TagLib::RIFF::File::chunkCount;
    using TagLib::RIFF::File::chunkData;
    using TagLib::RIFF::File::chunkName;
    using TagLib::RIFF::File::setChunkData;
};
using AiffChunks = Chunks<TagLib::RIFF::AIFF::File>;
using WavChunks = Chunks<TagLib::RIFF::WAV::File>;

enum class Kind { Mpeg, Aiff, Wav, Flac, Vorbis, Opus, OggFlac, Mp4 };

// A file TagLib has parsed, of a format with a place for the tempo.
struct Tagged {
    Kind kind;
    std::string format;
    std::unique_ptr<TagLib::File> file;
    int id3Version = 4;  // the major version an ID3v2 tag keeps; 4 for a file without one
};

struct Detected {
    std::unique_ptr<Tagged> tagged;
    std::string reason;  // when tagged is empty
};

template <class F>
std::unique_ptr<Tagged> make(Kind kind, const char* format, std::unique_ptr<F> f) {
    if (!f->isValid())
        return nullptr;
    auto t = std::make_unique<Tagged>();
    t->kind = kind;
    t->format = format;
    t->file = std::move(f);
    return t;
}

// The order of the tests matters: MPEG frame syncs can turn up in any binary data, so an
// MP3 is only considered once every container with a signature of its own has said no.
Detected detect(TagLib::IOStream* s) {
    using namespace TagLib;
    Detected d;
    const bool props = false;
    if (MP4::File::isSupported(s)) {
        d.tagged = make(Kind::Mp4, "MP4", std::make_unique<MP4::File>(s, props));
    } else if (FLAC::File::isSupported(s)) {
        d.tagged = make(Kind::Flac, "FLAC", std::make_unique<FLAC::File>(s, ID3v2::FrameFactory::instance(), props));
    } else if (Ogg::Vorbis::File::isSupported(s)) {
        d.tagged = make(Kind::Vorbis, "Ogg Vorbis", std::make_unique<Ogg::Vorbis::File>(s, props));
    } else if (Ogg::Opus::File::isSupported(s)) {
        d.tagged = make(Kind::Opus, "Opus", std::make_unique<Ogg::Opus::File>(s, props));
    } else if (Ogg::FLAC::File::isSupported(s)) {
        d.tagged = make(Kind::OggFlac, "Ogg FLAC", std::make_unique<Ogg::FLAC::File>(s, props));
    } else if (RIFF::AIFF::File::isSupported(s)) {
        auto f = std::make_unique<AiffChunks>(s, props);
        const bool had = f->isValid() && f->hasID3v2Tag();
        const int version = had ? static_cast<int>(f->tag()->header()->majorVersion()) : 4;
        if ((d.tagged = make(Kind::Aiff, "AIFF", std::move(f))))
            d.tagged->id3Version = version;
    } else if (RIFF::WAV::File::isSupported(s)) {
        auto f = std::make_unique<WavChunks>(s, props);
        const bool had = f->isValid() && f->hasID3v2Tag();
        const int version = had ? static_cast<int>(f->ID3v2Tag()->header()->majorVersion()) : 4;
        if ((d.tagged = make(Kind::Wav, "WAV", std::move(f))))
            d.tagged->id3Version = version;
    } else if (Ogg::Speex::File::isSupported(s) || ASF::File::isSupported(s) || APE::File::isSupported(s) ||
               WavPack::File::isSupported(s) || MPC::File::isSupported(s) || TrueAudio::File::isSupported(s)) {
        d.reason = "this format has no tag a tempo is written to; nothing written";
        return d;
    } else if (MPEG::File::isSupported(s)) {
        auto f = std::make_unique<MPEG::File>(s, ID3v2::FrameFactory::instance(), props);
        const bool had = f->isValid() && f->hasID3v2Tag();
        const int version = had ? static_cast<int>(f->ID3v2Tag()->header()->majorVersion()) : 4;
        if ((d.tagged = make(Kind::Mpeg, "MP3", std::move(f))))
            d.tagged->id3Version = version;
    } else {
        d.reason =
            "not a format with a tag for the tempo (MP3, AIFF, WAV, FLAC, Ogg Vorbis, Opus, MP4); nothing written";
        return d;
    }
    if (!d.tagged)
        d.reason = "its tags cannot be read; nothing written";
    return d;
}

TagLib::ID3v2::Tag* id3(Tagged& t) {
    switch (t.kind) {
    case Kind::Mpeg:
        return static_cast<TagLib::MPEG::File*>(t.file.get())->ID3v2Tag(true);
    case Kind::Aiff:
        return static_cast<AiffChunks*>(t.file.get())->tag();
    case Kind::Wav:
        return static_cast<WavChunks*>(t.file.get())->ID3v2Tag();
    default:
        return nullptr;
    }
}

TagLib::Ogg::XiphComment* xiph(Tagged& t) {
    switch (t.kind) {
    case Kind::Flac:
        return static_cast<TagLib::FLAC::File*>(t.file.get())->xiphComment(true);
    case Kind::Vorbis:
        return static_cast<TagLib::Ogg::Vorbis::File*>(t.file.get())->tag();
    case Kind::Opus:
        return static_cast<TagLib::Ogg::Opus::File*>(t.file.get())->tag();
    case Kind::OggFlac:
        return static_cast<TagLib::Ogg::FLAC::File*>(t.file.get())->tag();
    default:
        return nullptr;
    }
}

std::string fieldName(const Tagged& t) {
    switch (t.kind) {
    case Kind::Mpeg:
    case Kind::Aiff:
    case Kind::Wav:
        return "TBPM (ID3v2." + std::to_string(t.id3Version) + ")";
    case Kind::Mp4:
        return "tmpo";
    default:
        return "BPM (Vorbis comment)";
    }
}

// Empty, blank or zero is no tempo.
std::string meaningful(std::string text) {
    const size_t b = text.find_first_not_of(" \t");
    const size_t e = text.find_last_not_of(" \t");
    text = b == std::string::npos ? "" : text.substr(b, e - b + 1);
    if (text.empty() || std::strtod(text.c_str(), nullptr) == 0.0)
        return "";
    return text;
}

std::string currentTempo(Tagged& t) {
    if (t.kind == Kind::Mp4) {
        auto* tag = static_cast<TagLib::MP4::File*>(t.file.get())->tag();
        if (!tag || !tag->contains("tmpo"))
            return "";
        const int v = tag->item("tmpo").toInt();
        return v > 0 ? std::to_string(v) : "";
    }
    if (TagLib::ID3v2::Tag* tag = id3(t)) {
        const TagLib::ID3v2::FrameList& frames = tag->frameListMap()["TBPM"];
        return frames.isEmpty() ? "" : meaningful(frames.front()->toString().to8Bit(true));
    }
    if (TagLib::Ogg::XiphComment* c = xiph(t)) {
        const TagLib::StringList& values = c->fieldListMap()["BPM"];
        return values.isEmpty() ? "" : meaningful(values.front().to8Bit(true));
    }
    return "";
}

uint32_t le32At(const std::string& s, size_t at) {
    uint32_t n = 0;
    for (int k = 3; k >= 0; --k)
        n = (n << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(k)]);
    return n;
}

uint32_t syncsafe(const char* p) {
    return (static_cast<uint32_t>(p[0] & 0x7f) << 21) | (static_cast<uint32_t>(p[1] & 0x7f) << 14) |
           (static_cast<uint32_t>(p[2] & 0x7f) << 7) | static_cast<uint32_t>(p[3] & 0x7f);
}

uint32_t bigEndian(const char* p) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(p[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 8) | static_cast<unsigned char>(p[3]);
}

void putSize(TagLib::ByteVector& v, uint32_t n, bool safe) {
    if (!safe) {
        v.append(TagLib::ByteVector::fromUInt(n, true));
        return;
    }
    for (int shift = 21; shift >= 0; shift -= 7)
        v.append(static_cast<char>((n >> shift) & 0x7f));
}

constexpr unsigned char kUnsync = 0x80, kExtended = 0x40, kFooter = 0x10;

// The ID3v2 tag at the start of tag (empty: there is none) with its TBPM frames replaced by one
// holding text. Every other frame keeps its bytes, order and flags, the tag its version and
// flags; TagLib would rebuild the whole tag from its own model, which in ID3v2.3 drops frames it
// has no place for (TDAT, TIME, TRDA, TSIZ). Padding the tag had takes the growth where it is
// enough, so such a tag keeps its size. Returns the tag's length in tag, or -1 with why in reason.
long spliceTempo(const TagLib::ByteVector& tag, const std::string& text, TagLib::ByteVector& out, std::string& reason) {
    const bool present = tag.size() >= 10 && tag.startsWith("ID3");
    const int major = present ? tag[3] : 4;
    const unsigned char flags = present ? static_cast<unsigned char>(tag[5]) : 0;
    const uint32_t size = present ? syncsafe(tag.data() + 6) : 0;
    if (present && (major < 3 || major > 4)) {
        reason = "its ID3v2." + std::to_string(major) + " tag is of a version that cannot be written";
        return -1;
    }
    // Each changes how the frames are found or where the tag ends, and taggers hardly write any;
    // TagLib itself misreads the last frame of a tag with a footer.
    if ((flags & kExtended) || (major == 3 && (flags & kUnsync)) || (major == 4 && (flags & kFooter))) {
        reason =
            "its ID3v2 tag has an extended header, a footer or is unsynchronised as a whole, which is not "
            "rewritten";
        return -1;
    }
    if (present && tag.size() < 10 + size) {
        reason = "its ID3v2 tag is cut short";
        return -1;
    }

    TagLib::ByteVector frames;
    uint32_t pos = 0;
    const char* body = present ? tag.data() + 10 : nullptr;
    while (pos + 10 <= size && body[pos] != '\0') {
        const uint32_t frameSize = major == 4 ? syncsafe(body + pos + 4) : bigEndian(body + pos + 4);
        if (frameSize > size - pos - 10) {
            reason = "its ID3v2 tag has a frame that runs past its end";
            return -1;
        }
        if (std::memcmp(body + pos, "TBPM", 4) != 0)
            frames.append(TagLib::ByteVector(body + pos, 10 + frameSize));
        pos += 10 + frameSize;
    }
    // Latin-1 (encoding byte 0): digits and a point mean the same in every ID3v2 version.
    frames.append("TBPM");
    putSize(frames, static_cast<uint32_t>(text.size() + 1), major == 4);
    frames.append(TagLib::ByteVector(3, '\0'));
    frames.append(TagLib::ByteVector(text.data(), static_cast<unsigned int>(text.size())));
    if (frames.size() < size)
        frames.append(TagLib::ByteVector(size - frames.size(), '\0'));

    TagLib::ByteVector header("ID3");
    header.append(static_cast<char>(major));
    header.append(present ? tag[4] : '\0');
    header.append(static_cast<char>(flags));
    putSize(header, frames.size(), true);
    out = header;
    out.append(frames);
    return present ? static_cast<long>(10 + size) : 0;
}

template <class F>
bool spliceChunk(F& f, const std::string& text, std::string& reason) {
    for (unsigned int i = 0; i < f.chunkCount(); ++i) {
        const TagLib::ByteVector name = f.chunkName(i);
        if (name != "ID3 " && name != "id3 ")
            continue;
        const TagLib::ByteVector data = f.chunkData(i);
        TagLib::ByteVector tag;
        const long length = spliceTempo(data, text, tag, reason);
        if (length < 0)
            return false;
        // Bytes the chunk holds after the tag stay after it.
        tag.append(data.mid(static_cast<unsigned int>(length)));
        f.setChunkData(i, tag);
        return true;
    }
    TagLib::ByteVector tag;
    if (spliceTempo(TagLib::ByteVector(), text, tag, reason) < 0)
        return false;
    f.setChunkData("ID3 ", tag);
    return true;
}

void putLe32(std::string& s, uint32_t n) {
    for (int k = 0; k < 4; ++k)
        s += static_cast<char>((n >> (8 * k)) & 0xff);
}

std::string upperAscii(std::string s) {
    for (char& c : s)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return s;
}

// The FLAC stream of fd with its Vorbis comments' BPM entries replaced by one holding text, in the
// place of the first (else after the last comment), every other byte kept: the leading ID3v2 tag,
// every block, every other comment as it is and in its order (TagLib would carry only what its
// model holds: UTF-8 values with a name, grouped by name). A padding block takes the growth where
// it is large enough. Returns false with why in reason.
bool editFlac(int fd, TagLib::IOStream& stream, const std::string& text, std::string& reason) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size == 0) {
        reason = "its copy cannot be read back";
        return false;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        reason = "its copy cannot be read back";
        return false;
    }
    const std::string_view f(static_cast<const char*>(map), size);
    const FlacLayout l = flacLayout(f);
    std::string meta;
    if (l.refusal.empty()) {
        std::vector<std::pair<int, std::string>> blocks;
        for (const FlacLayout::Block& b : l.blocks)
            blocks.emplace_back(b.type, std::string(f.substr(b.offset + 4, b.length)));
        auto comment = std::find_if(blocks.begin(), blocks.end(), [](const auto& b) { return b.first == 4; });
        const bool added = comment == blocks.end();
        if (added) {
            std::string empty;
            putLe32(empty, 0);
            putLe32(empty, 0);
            comment = blocks.insert(blocks.begin() + 1, {4, empty});
        }
        const std::string& c = comment->second;
        // The layout was walked already: the lengths are inside the block.
        const uint32_t vendor = le32At(c, 0);
        size_t pos = 4 + vendor;
        const uint32_t count = le32At(c, pos);
        pos += 4;
        std::string tempo;
        putLe32(tempo, static_cast<uint32_t>(4 + text.size()));
        tempo += "BPM=" + text;
        std::string kept;
        uint32_t keptCount = 0;
        bool placed = false;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t n = le32At(c, pos);
            const std::string entry = c.substr(pos + 4, n);
            const size_t eq = entry.find('=');
            if (eq == std::string::npos || upperAscii(entry.substr(0, eq)) != "BPM") {
                kept += c.substr(pos, 4 + n);
                ++keptCount;
            } else if (!placed) {
                kept += tempo;
                placed = true;
            }
            pos += 4 + n;
        }
        if (!placed)
            kept += tempo;
        std::string rebuilt = c.substr(0, 4 + vendor);
        putLe32(rebuilt, keptCount + 1);
        rebuilt += kept;
        // Bytes after the comments (a framing bit some writers leave) stay.
        rebuilt += c.substr(pos);
        // A new block brings its header too.
        const long grown = static_cast<long>(rebuilt.size()) - (added ? -4 : static_cast<long>(c.size()));
        comment->second = std::move(rebuilt);
        auto padding = std::find_if(blocks.begin(), blocks.end(), [](const auto& b) { return b.first == 1; });
        if (padding != blocks.end() && static_cast<long>(padding->second.size()) >= grown)
            padding->second.resize(static_cast<size_t>(static_cast<long>(padding->second.size()) - grown));
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].second.size() >= (1u << 24)) {
                reason = "its Vorbis comment block would be too large";
                break;
            }
            meta += static_cast<char>(blocks[i].first | (i + 1 == blocks.size() ? 0x80 : 0));
            const uint32_t n = static_cast<uint32_t>(blocks[i].second.size());
            meta += static_cast<char>(n >> 16);
            meta += static_cast<char>((n >> 8) & 0xff);
            meta += static_cast<char>(n & 0xff);
            meta += blocks[i].second;
        }
    } else {
        reason = l.refusal;
    }
    const size_t start = l.streamStart + 4, end = l.audioStart;
    munmap(map, size);
    if (!reason.empty())
        return false;
    stream.insert(TagLib::ByteVector(meta.data(), static_cast<unsigned int>(meta.size())), start, end - start);
    return true;
}

// Writes the tempo into the file t was parsed from, through stream; false with why in reason.
bool writeTempo(Tagged& t, int fd, TagLib::IOStream& stream, const std::string& text, std::string& reason) {
    using namespace TagLib;
    switch (t.kind) {
    case Kind::Mpeg: {
        stream.seek(0);
        TagLib::ByteVector head = stream.readBlock(10);
        if (head.size() == 10 && head.startsWith("ID3")) {
            stream.seek(0);
            head = stream.readBlock(10 + syncsafe(head.data() + 6));
        } else {
            head.clear();
        }
        TagLib::ByteVector tag;
        const long length = spliceTempo(head, text, tag, reason);
        if (length < 0)
            return false;
        stream.insert(tag, 0, static_cast<unsigned long>(length));
        return true;
    }
    case Kind::Aiff:
        return spliceChunk(static_cast<AiffChunks&>(*t.file), text, reason);
    case Kind::Wav:
        return spliceChunk(static_cast<WavChunks&>(*t.file), text, reason);
    case Kind::Flac:
        return editFlac(fd, stream, text, reason);
    case Kind::Mp4:
        static_cast<MP4::File*>(t.file.get())->tag()->setItem("tmpo", MP4::Item(std::atoi(text.c_str())));
        break;
    default:
        xiph(t)->addField("BPM", String(text, String::UTF8), true);
        break;
    }
    if (!t.file->save()) {
        reason = "TagLib could not save the tag";
        return false;
    }
    return true;
}

// TagLib writes ID3v2.3 and 2.4 only; turning an older tag into one of those renames every frame.
std::string oldId3Reason(int version) {
    return "its ID3v2." + std::to_string(version) + " tag is of a version that cannot be written; nothing written";
}

bool isId3(Kind k) { return k == Kind::Mpeg || k == Kind::Aiff || k == Kind::Wav; }

// A descriptor closed at the end of its scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset(int f = -1) {
        if (fd >= 0)
            close(fd);
        fd = f;
    }
};

std::string tempPrefix(const std::string& base) { return "." + base.substr(0, NAME_MAX - 32) + ".metrovo-"; }

std::string tempName(const std::string& base) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[8] = {};
    if (getrandom(random, sizeof random, 0) != sizeof random) {
        // Uniqueness comes from O_EXCL; the random part only makes a clash unlikely.
        const uint64_t x = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
                           static_cast<uint64_t>(time(nullptr));
        std::memcpy(random, &x, sizeof random);
    }
    std::string name = tempPrefix(base);
    for (unsigned char c : random)
        name += kChars[c % (sizeof kChars - 1)];
    return name;
}

// Extended attributes (access lists, labels, what other programs keep there) belong to the file,
// not to its name: the new file takes over those the system lets it set.
void copyAttributes(int from, int to, const std::function<void()>& change) {
    const ssize_t size = flistxattr(from, nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(static_cast<size_t>(size));
    const ssize_t got = flistxattr(from, names.data(), names.size());
    for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
        const char* name = names.data() + at;
        const ssize_t length = fgetxattr(from, name, nullptr, 0);
        if (length < 0)
            continue;
        std::vector<char> value(static_cast<size_t>(length));
        const ssize_t n = fgetxattr(from, name, value.data(), value.size());
        if (n < 0)
            continue;
        if (change)
            change();
        fsetxattr(to, name, value.data(), static_cast<size_t>(n), 0);
    }
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Files of our own naming for base that a writer killed before its rename left: the caller holds
// the lock on base, so no writer of it is at work. Removing them changes nothing of base, so no
// test hook is called. Returns how many were removed.
int removeLeftovers(int dirFd, const std::string& base) {
    const std::string prefix = tempPrefix(base);
    const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        struct stat st;
        if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0 ||
            fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (unlinkat(dirFd, e->d_name, 0) == 0)
            ++removed;
    }
    closedir(dir);
    return removed;
}

// The format of a file TagLib could not read, by its first bytes, for the walk to say why.
std::string formatByMagic(int fd) {
    char head[12] = {};
    if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head))
        return "";
    const std::string_view h(head, sizeof head);
    if (h.substr(0, 4) == "fLaC")
        return "FLAC";
    if (h.substr(0, 3) == "ID3") {
        // What follows the tag tells a FLAC stream from MPEG audio.
        const auto size = static_cast<off_t>(10 + syncsafe(head + 6));
        char after[4] = {};
        return pread(fd, after, sizeof after, size) == 4 && std::string_view(after, 4) == "fLaC" ? "FLAC" : "MP3";
    }
    if (h.substr(0, 4) == "RIFF" && h.substr(8, 4) == "WAVE")
        return "WAV";
    if (h.substr(0, 4) == "FORM")
        return "AIFF";
    return "";
}

// The audio of fd as the scanner decodes it: its length in samples and a digest of them, or why
// it cannot be decoded to its end.
std::string audioDigest(int fd) {
    Decoder d;
    if (!d.open("/proc/self/fd/" + std::to_string(fd), false))
        return "undecodable: " + d.reason();
    std::vector<int16_t> buf(1 << 16);
    uint64_t samples = 0, h = 1469598103934665603ull;
    for (size_t n; (n = d.read(buf.data(), buf.size())) > 0;) {
        samples += n;
        for (size_t i = 0; i < n; ++i)
            h = (h ^ static_cast<uint16_t>(buf[i])) * 1099511628211ull;
    }
    return std::to_string(samples) + " samples, digest " + std::to_string(h) +
           (d.warning().empty() ? "" : ", " + d.warning());
}

}  // namespace

std::string tempoTagText(const std::string& format, int32_t tenths) {
    if (format == "MP3" || format == "AIFF" || format == "WAV" || format == "MP4")
        return std::to_string((tenths + 5) / 10);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

TempoTag readTempoTag(const std::string& path) {
    TempoTag r;
    // O_NONBLOCK: a FIFO is reported, not waited on.
    Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.fd < 0 || fstat(fd.fd, &st) != 0) {
        r.reason = errnoText(errno);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.reason = "not a regular file; nothing written";
        return r;
    }
    FdStream stream(fd.fd, true, nullptr);
    Detected d = detect(&stream);
    if (!d.tagged) {
        // As the writer does: where our own walk can say why, it is a layout left alone.
        const std::string guess = formatByMagic(fd.fd);
        const ContainerFields walked = guess.empty() ? ContainerFields{} : readContainerFields(fd.fd, guess);
        r.refused = !walked.refusal.empty();
        r.reason = r.refused ? walked.refusal + "; left as it is" : d.reason;
        return r;
    }
    r.format = d.tagged->format;
    r.field = fieldName(*d.tagged);
    if (isId3(d.tagged->kind) && d.tagged->id3Version < 3) {
        r.reason = oldId3Reason(d.tagged->id3Version);
        return r;
    }
    r.tempo = currentTempo(*d.tagged);
    r.ok = true;
    return r;
}

TagWrite writeTempoTag(const std::string& path, int32_t tenths, const TagWriteOptions& options) {
    TagWrite w;
    auto failed = [&](std::string reason) {
        w.outcome = TagWrite::Outcome::Failed;
        w.reason = std::move(reason);
        return w;
    };
    auto refused = [&](std::string reason) {
        w.outcome = TagWrite::Outcome::Refused;
        w.reason = std::move(reason) + "; left as it is";
        return w;
    };
    auto change = [&] {
        if (options.beforeChange)
            options.beforeChange();
    };

    // The tag goes into the file a link names; the link stays a link.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return failed(errnoText(errno));
    const std::string real = resolved;
    std::free(resolved);
    const size_t slash = real.rfind('/');
    const std::string dir = slash == 0 ? "/" : real.substr(0, slash);
    const std::string base = real.substr(slash + 1);

    Fd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.fd < 0)
        return failed("cannot open its folder (" + errnoText(errno) + ")");

    // Take the file's lock, then make sure the name still leads to the file locked: a writer
    // that held it before may have renamed a new file over it meanwhile. O_NONBLOCK: opening a
    // FIFO that took the file's place would otherwise wait for a writer to it.
    Fd src;
    struct stat st {};
    for (int attempt = 0;; ++attempt) {
        src.reset(openat(dirFd.fd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (src.fd < 0 || fstat(src.fd, &st) != 0)
            return failed(errnoText(errno));
        if (!S_ISREG(st.st_mode))
            return failed("not a regular file; nothing written");
        if (options.dryRun)
            break;
        if (flock(src.fd, LOCK_EX) != 0)
            return failed("cannot lock it (" + errnoText(errno) + ")");
        struct stat now;
        if (fstatat(dirFd.fd, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, st))
            break;
        if (attempt == 16)
            return failed("it keeps being replaced while it is tagged; nothing written");
    }

    std::string text, format;
    ContainerFields before;
    {
        FdStream stream(src.fd, true, nullptr);
        Detected d = detect(&stream);
        if (!d.tagged) {
            // TagLib gives up on some layouts our walk can name: that is the better reason.
            const std::string guess = formatByMagic(src.fd);
            const ContainerFields walked = guess.empty() ? ContainerFields{} : readContainerFields(src.fd, guess);
            return walked.refusal.empty() ? failed(d.reason) : refused(walked.refusal);
        }
        Tagged& t = *d.tagged;
        w.field = fieldName(t);
        if (isId3(t.kind) && t.id3Version < 3)
            return refused("its ID3v2." + std::to_string(t.id3Version) + " tag is of a version that cannot be written");
        w.previous = currentTempo(t);
        format = t.format;
        text = w.text = tempoTagText(t.format, tenths);
        if (!w.previous.empty() && !options.overwrite) {
            w.outcome = TagWrite::Outcome::HasTempo;
            return w;
        }
        before = readContainerFields(src.fd, format);
        if (!before.refusal.empty())
            return refused(before.refusal);
    }
    // A new file under this name leaves the other names with the old one: only when asked.
    if (st.st_nlink > 1 && !options.breakLinks)
        return refused("it has " + std::to_string(st.st_nlink) +
                       " names (hard links) and a tagged copy would reach only this one (--break-links writes it)");
    if (st.st_nlink > 1)
        w.note = "its " + std::to_string(st.st_nlink - 1) + " other name" + (st.st_nlink > 2 ? "s keep" : " keeps") +
                 " the untagged file";

    // Renaming over the file needs only the folder's permission; the file's own says whether its
    // owner wants it changed. A file nobody may write is read-only to root too, as rm treats it.
    if ((st.st_mode & 0222) == 0)
        return failed("the file is read-only; nothing written");
    if (faccessat(dirFd.fd, base.c_str(), W_OK, AT_EACCESS) != 0)
        return failed(errno == EROFS ? "on a read-only file system; nothing written"
                                     : "the file is read-only (" + errnoText(errno) + "); nothing written");
    if (options.dryRun) {
        w.outcome = TagWrite::Outcome::Written;
        return w;
    }

    if (const int removed = removeLeftovers(dirFd.fd, base))
        w.note += std::string(w.note.empty() ? "" : "; ") + "removed " + std::to_string(removed) + " unfinished cop" +
                  (removed > 1 ? "ies" : "y") + " an earlier run left";

    // The new file has no name until it is complete, so a writer killed on the way leaves nothing;
    // where the file system cannot do that, a name of our own that the next write removes.
    Fd tmp;
    std::string tmpName;
    change();
    tmp.reset(openat(dirFd.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    const bool nameless = tmp.fd >= 0;
    for (int attempt = 0; tmp.fd < 0; ++attempt) {
        tmpName = tempName(base);
        change();
        // O_EXCL with O_CREAT refuses any name that exists, a planted symbolic link included.
        tmp.reset(openat(dirFd.fd, tmpName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (tmp.fd < 0 && (errno != EEXIST || attempt == 16))
            return failed("cannot create a file in its folder (" + errnoText(errno) + "); nothing written");
    }
    auto discard = [&] {
        if (!tmpName.empty()) {
            change();
            unlinkat(dirFd.fd, tmpName.c_str(), 0);
        }
    };
    auto abandon = [&](std::string reason) {
        discard();
        return failed(std::move(reason) + "; nothing written");
    };

    // The copy: the kernel's own where it can (a shared extent on file systems that have them).
    off_t copied = 0;
    bool byKernel = true;
    std::vector<char> buf;
    while (copied < st.st_size) {
        const size_t want = static_cast<size_t>(std::min<off_t>(st.st_size - copied, 8 << 20));
        ssize_t n;
        change();
        if (byKernel) {
            off_t in = copied, out = copied;
            n = copy_file_range(src.fd, &in, tmp.fd, &out, want, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) && copied == 0) {
                byKernel = false;
                buf.resize(1 << 20);
                continue;
            }
        } else {
            n = pread(src.fd, buf.data(), std::min(want, buf.size()), copied);
            if (n > 0) {
                const ssize_t m = pwrite(tmp.fd, buf.data(), static_cast<size_t>(n), copied);
                if (m != n)
                    n = m < 0 ? -1 : (errno = ENOSPC, -1);
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return abandon("cannot copy it (" + errnoText(n < 0 ? errno : EIO) + ")");
        copied += n;
    }

    {
        FdStream stream(tmp.fd, false, &options.beforeChange);
        Detected d = detect(&stream);
        if (!d.tagged)
            return abandon("its copy cannot be read back");
        std::string why;
        const bool saved = writeTempo(*d.tagged, tmp.fd, stream, text, why);
        if (stream.error() != 0)
            return abandon("cannot write the tag (" + errnoText(stream.error()) + ")");
        if (!saved) {
            discard();
            return refused(why);
        }
    }
    {
        // What goes in is what TagLib reads back out; everything else is as it was, field by
        // field and in the decoded audio.
        FdStream stream(tmp.fd, true, nullptr);
        Detected d = detect(&stream);
        if (!d.tagged || currentTempo(*d.tagged) != text)
            return abandon("the tag written does not read back");
        const ContainerFields after = readContainerFields(tmp.fd, format);
        std::string changed = after.refusal.empty() ? firstDifference(before, after)
                                                    : "its layout (" + after.refusal + ")";
        // Where the fields hold the audio's bytes, the same fields are the same audio: decoding
        // both would only say so again, at twice the cost of the scan.
        if (changed.empty() && !fieldsHoldTheAudio(format) && audioDigest(src.fd) != audioDigest(tmp.fd))
            changed = "the decoded audio";
        if (!changed.empty()) {
            discard();
            return refused("writing the tempo would have changed " + changed);
        }
    }

    change();
    if (fsync(tmp.fd) != 0)
        return abandon("cannot write the tag (" + errnoText(errno) + ")");
    struct stat ts;
    if (fstat(tmp.fd, &ts) == 0 && (ts.st_uid != st.st_uid || ts.st_gid != st.st_gid)) {
        change();
        // Not allowed to give the file away, the writer keeps it: only where allowed.
        if (fchown(tmp.fd, st.st_uid, st.st_gid) != 0) {
            const int groupOnly = fchown(tmp.fd, static_cast<uid_t>(-1), st.st_gid);
            static_cast<void>(groupOnly);
        }
    }
    change();
    // After the owner: a change of owner clears the set-id bits.
    if (fchmod(tmp.fd, st.st_mode & 07777) != 0)
        return abandon("cannot give it the original's permissions (" + errnoText(errno) + ")");
    // After the mode: an access list held as an attribute is the last word on permissions.
    copyAttributes(src.fd, tmp.fd, options.beforeChange);

    struct stat now;
    if (fstat(src.fd, &now) != 0 || now.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != st.st_mtim.tv_nsec)
        return abandon("it changed while it was being tagged");
    if (nameless) {
        // A name only for the instant before the rename: linkat cannot replace a file.
        const std::string proc = "/proc/self/fd/" + std::to_string(tmp.fd);
        for (int attempt = 0; tmpName.empty(); ++attempt) {
            const std::string name = tempName(base);
            change();
            if (linkat(AT_FDCWD, proc.c_str(), dirFd.fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                tmpName = name;
            else if (errno != EEXIST || attempt == 16)
                return abandon("cannot give the new file a name (" + errnoText(errno) + ")");
        }
    }
    change();
    if (renameat(dirFd.fd, tmpName.c_str(), dirFd.fd, base.c_str()) != 0)
        return abandon("cannot replace it (" + errnoText(errno) + ")");
    change();
    if (fsync(dirFd.fd) != 0) {
        w.reason = "written, but its folder could not be synced (" + errnoText(errno) + ")";
        w.outcome = TagWrite::Outcome::Failed;
        return w;
    }
    w.outcome = TagWrite::Outcome::Written;
    return w;
}

}  // namespace scan
