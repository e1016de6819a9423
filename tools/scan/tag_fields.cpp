// The walk of each container's bytes that a tag write is checked against: ID3v2 frames, RIFF and
// AIFF chunks, FLAC blocks, Ogg packets and Vorbis comments, MP4 atoms.
#include "tools/scan/tag_fields.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string_view>

namespace scan {

namespace {

using Bytes = std::string_view;

// The bytes go through unsigned char because plain char may be signed: 0x80 would otherwise widen
// to a negative number and spoil the higher bits.
uint32_t be32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}
uint32_t le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t{u[3]} << 24) | (uint32_t{u[2]} << 16) | (uint32_t{u[1]} << 8) | u[0];
}
uint32_t be24(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t{u[0]} << 16) | (uint32_t{u[1]} << 8) | u[2];
}
// Seven bits count in each byte, so 00 00 02 01 is 2 * 128 + 1 = 257. The result stays below 2^28,
// so adding a 10-byte header to it cannot overflow 32 bits.
uint32_t syncsafe32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t{u[0] & 0x7fu} << 21) | (uint32_t{u[1] & 0x7fu} << 14) | (uint32_t{u[2] & 0x7fu} << 7) |
           (u[3] & 0x7fu);
}

// A digest of bytes, for fields too large to keep: a difference anywhere changes it.
std::string digest(Bytes b) {
    // The length seeds the hash and is also printed in front of it. std::hash is only bound to
    // repeat its values within one run of the program, so digests are for comparing in memory, not
    // for storing.
    uint64_t h = 1469598103934665603ull ^ b.size();
    constexpr size_t kChunk = 1 << 16;
    for (size_t at = 0; at < b.size(); at += kChunk)
        h = (h ^ std::hash<Bytes>{}(b.substr(at, kChunk))) * 1099511628211ull;
    return "#" + std::to_string(b.size()) + ":" + std::to_string(h);
}

// Up to 512 bytes the value is kept whole; from 513 on it becomes "#length:hash", so the field
// list stays small even for pictures and audio.
std::string keep(Bytes b) { return b.size() <= 512 ? std::string(b) : digest(b); }

// For identifiers of fixed length: each byte outside printable ASCII turns into one '?', so the
// length stays but the byte's value is lost. Use escaped() where names must stay distinct.
std::string printable(Bytes id) {
    std::string s;
    for (char c : id)
        s += c >= 0x20 && c < 0x7f ? c : '?';
    return s;
}

// A name from the file as one line of plain text, two different names never alike: every byte
// outside printable ASCII, and the backslash, as \xNN.
std::string escaped(Bytes name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // The backslash is escaped so that a name spelling out the four characters \xe9 becomes
        // \x5cxe9 and cannot be taken for the single byte e9.
        if (u >= 0x20 && u < 0x7f && c != '\\')
            s += c;
        else
            s += std::string("\\x") + kHex[u >> 4] + kHex[u & 15];
    }
    return s;
}

// Walks one file into out, which it only refers to and which must outlive it. Each walk returns
// false once a refusal is set, and its caller must then stop; fields added before that point stay
// in the list.
struct Walker {
    ContainerFields& out;

    // The first reason wins, so the cause found deepest in a nested walk is the one reported. The
    // constant false lets a caller refuse and return in one statement.
    bool refuse(std::string why) {
        if (out.refusal.empty())
            out.refusal = std::move(why);
        return false;
    }
    void add(std::string where, std::string bytes) { out.fields.emplace_back(std::move(where), std::move(bytes)); }

    // An ID3v2 tag, header first; bytes past its declared size are the caller's.
    bool id3(Bytes tag) {
        if (tag.size() < 10 || tag.substr(0, 3) != "ID3")
            return refuse("its ID3v2 tag is cut short");
        const int major = tag[3];
        const unsigned char flags = static_cast<unsigned char>(tag[5]);
        const uint32_t size = syncsafe32(tag.data() + 6);
        if (major < 3 || major > 4)
            return refuse("its ID3v2." + std::to_string(major) + " tag is of a version that cannot be written");
        // Bit 0x80 refuses only version 3, where it covers the whole tag and shifts the frame
        // sizes out of step. In version 4 unsynchronisation is done frame by frame, so the frames
        // can still be walked.
        if ((flags & 0x40) || (major == 3 && (flags & 0x80)) || (major == 4 && (flags & 0x10)))
            return refuse("its ID3v2 tag has an extended header, a footer or is unsynchronised as a whole");
        if (tag.size() < 10 + size)
            return refuse("its ID3v2 tag is cut short");
        // Two version bytes and the flags. The tag's size is left out because it changes whenever
        // a tempo frame or padding is added.
        add("ID3v2 header", std::string(tag.substr(3, 3)));
        const Bytes body = tag.substr(10, size);
        size_t pos = 0;
        // A zero where a frame name should start means padding, and fewer than 10 bytes cannot
        // hold a frame header. Either way the rest is checked for zeros after the loop.
        while (pos + 10 <= body.size() && body[pos] != '\0') {
            const Bytes id = body.substr(pos, 4);
            if (!std::all_of(id.begin(), id.end(),
                             [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
                return refuse("its ID3v2 tag has a frame named '" + printable(id) + "', which is no frame");
            const char* sz = body.data() + pos + 4;
            // Catches plain sizes with a high bit set, such as 200 (00 00 00 c8). A plain 256 (00
            // 00 01 00) passes and reads as 128, which leaves the walk inside the frame for the
            // later checks to notice.
            if (major == 4 && ((sz[0] | sz[1] | sz[2] | sz[3]) & 0x80))
                return refuse("its ID3v2.4 tag has frame sizes that are not syncsafe");
            const uint32_t frameSize = major == 4 ? syncsafe32(sz) : be32(sz);
            // The loop condition guarantees pos + 10 <= body.size(), so this subtraction cannot
            // wrap. Adding to pos instead would put the burden on the size read from the file.
            if (frameSize > body.size() - pos - 10)
                return refuse("its ID3v2 tag has a frame that runs past its end");
            // The tempo frame is the one a write may change, so it is walked over but not listed.
            // Other frames are kept with their 10-byte header, so a change in their flags counts
            // too.
            if (id != "TBPM")
                add("ID3v2 frame " + std::string(id), keep(body.substr(pos, 10 + frameSize)));
            pos += 10 + frameSize;
        }
        // What follows the last frame is padding, zeros to the end. Anything else means the walk
        // went astray: a tagger that wrote plain sizes into a 2.4 tag, say, whose misread size
        // happened to land on a zero byte inside a frame.
        for (size_t k = pos; k < body.size(); ++k)
            if (body[k] != '\0')
                return refuse("its ID3v2 tag's frames do not walk to its end (sizes not of its version?)");
        return true;
    }

    // A Vorbis comment block from the vendor's length on. exact takes each entry as it is and where
    // it is (our own edit of the block keeps both); else names are taken in capitals and grouped by
    // name, each name's values in their order, as TagLib writes them (neither case nor the order
    // between names means anything in them). strict refuses what TagLib cannot carry as it is. end,
    // when given, gets the length walked.
    bool vorbisComment(Bytes b, bool exact, bool strict, size_t* end = nullptr) {
        size_t pos = 0;
        // Reads one length-prefixed string into s and moves pos past it; on failure pos stays put.
        // The remaining bytes are compared by subtraction, so a huge stored length cannot
        // overflow.
        auto take = [&](Bytes& s) {
            if (b.size() - pos < 4 || b.size() - pos - 4 < le32(b.data() + pos))
                return false;
            s = b.substr(pos + 4, le32(b.data() + pos));
            pos += 4 + s.size();
            return true;
        };
        Bytes vendor;
        if (!take(vendor) || b.size() - pos < 4)
            return refuse("its Vorbis comment block is cut short");
        add("Vorbis comment vendor", std::string(vendor));
        uint32_t count = le32(b.data() + pos);
        pos += 4;
        std::vector<std::pair<std::string, std::string>> comments;
        // The count comes from the file and may be far too big, but each entry uses up at least
        // its 4 length bytes, so a false count ends in a refusal and not in a long loop.
        for (; count > 0; --count) {
            Bytes c;
            if (!take(c))
                return refuse("its Vorbis comment block is cut short");
            const size_t eq = c.find('=');
            // Without an '=' the whole entry counts as the name, and the value is marked further
            // down.
            std::string name(c.substr(0, eq == Bytes::npos ? c.size() : eq));
            std::string upper = name;
            // Only a to z are changed, by hand, so the result does not depend on the locale and
            // bytes above ASCII stay as they are.
            for (char& ch : upper)
                ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
            if (strict) {
                if (eq == Bytes::npos || eq == 0)
                    return refuse("it has a Vorbis comment without a name ('" + printable(c.substr(0, 24)) +
                                  "'), which would be dropped");
                // The upper bound 0x7d leaves out '~'. Bytes from 0x80 on fail whether char is
                // signed (below 0x20) or unsigned (above 0x7d).
                if (!std::all_of(name.begin(), name.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7d; }))
                    return refuse("it has a Vorbis comment whose name is not plain ASCII, which would be dropped");
                if (eq + 1 == c.size())
                    return refuse("it has an empty Vorbis comment " + name + ", which would be dropped");
                if (!isUtf8(std::string(c.substr(eq + 1))))
                    return refuse("its Vorbis comment " + name + " is not UTF-8, which would be changed");
                if (upper == "COVERART")
                    return refuse("it has a COVERART comment (an old way to keep a picture), which would be changed");
            }
            // The tempo is left out in any case, so bpm=128 is skipped like BPM=128. A bare BPM
            // without '=' holds no tempo and stays a field. In strict mode the checks above come
            // first, so an empty BPM= is refused.
            if (upper == "BPM" && eq != Bytes::npos)
                continue;
            comments.emplace_back(exact ? name : upper, keep(eq == Bytes::npos ? Bytes() : c.substr(eq + 1)));
            // The mark keeps a bare NAME apart from NAME= with an empty value, which would
            // otherwise give equal fields.
            if (eq == Bytes::npos)
                comments.back().second = "(no '=') " + comments.back().second;
        }
        // The sort must be stable, since the order of values under one name has meaning: Title=a,
        // ARTIST=b, TITLE=c becomes ARTIST b, TITLE a, TITLE c.
        if (!exact)
            std::stable_sort(comments.begin(), comments.end(),
                             [](const auto& a, const auto& c) { return a.first < c.first; });
        for (auto& [name, value] : comments)
            add("Vorbis comment " + escaped(name), std::move(value));
        // Set only on success; after a refusal the caller's variable is untouched.
        if (end)
            *end = pos;
        return true;
    }

    bool riff(Bytes f, bool aiff) {
        const char* kind = aiff ? "AIFF" : "WAV";
        auto size32 = [&](const char* p) { return aiff ? be32(p) : le32(p); };
        if (f.size() < 12)
            return refuse(std::string("its ") + kind + " header is cut short");
        // The stored size leaves out the first 8 bytes, so a 44-byte file must say 36. The sum is
        // made in 64 bits because a stored ffffffff plus 8 would wrap in 32.
        const uint64_t declared = uint64_t{size32(f.data() + 4)} + 8;
        if (declared != f.size())
            return refuse(std::string("its ") + (aiff ? "FORM" : "RIFF") + " size says " + std::to_string(declared) +
                          " bytes and the file has " + std::to_string(f.size()) +
                          " (cut short, or written through a pipe)");
        add(std::string(kind) + " form", std::string(f.substr(8, 4)));
        size_t pos = 12;
        bool sawId3 = false;
        while (pos < f.size()) {
            if (f.size() - pos < 8)
                return refuse(std::string("its ") + kind + " chunks do not add up to the file");
            const Bytes id = f.substr(pos, 4);
            const uint64_t size = size32(f.data() + pos + 4);
            // Chunks start on even offsets: one of 5 bytes at offset 12 is followed by a pad byte,
            // and the next starts at 12 + 8 + 5 + 1 = 26. An odd last chunk without its pad byte
            // is therefore refused.
            const uint64_t next = pos + 8 + size + (size & 1);
            if (next > f.size())
                return refuse(std::string("its ") + kind + " chunk '" + printable(id) +
                              "' runs past the end of the file (cut short, or written through a pipe)");
            const Bytes data = f.substr(pos + 8, size);
            if (id == "ID3 " || id == "id3 ") {
                if (sawId3)
                    return refuse(std::string("it has two ID3 chunks"));
                sawId3 = true;
                if (!id3(data))
                    return false;
                // Reading the size again here relies on id3() having accepted the data, which
                // proves that the 10-byte header and the whole tag are present.
                const uint32_t tagSize = 10 + syncsafe32(data.data() + 6);
                // A chunk may be longer than the tag in it. The surplus gets its own field so that
                // its loss shows.
                if (data.size() > tagSize)
                    add(std::string(kind) + " chunk ID3 after the tag", keep(data.substr(tagSize)));
            } else {
                add(std::string(kind) + " chunk " + printable(id), keep(data));
            }
            pos = next;
        }
        return true;
    }

    // Without a leading tag the digest covers the file from byte 0, so adding a tag in front
    // leaves this field equal. Tags at the end of the file are part of the digest and must not
    // change.
    bool mpeg(Bytes f) {
        size_t audio = 0;
        if (f.size() >= 10 && f.substr(0, 3) == "ID3") {
            if (!id3(f))
                return false;
            audio = 10 + syncsafe32(f.data() + 6);
        }
        add("MP3 audio and what follows it", digest(f.substr(audio)));
        return true;
    }

    bool flac(Bytes f) {
        const FlacLayout l = flacLayout(f);
        if (!l.refusal.empty())
            return refuse(l.refusal);
        // This tag is kept as raw bytes, not walked by frames, so a tempo frame inside it counts
        // as a field like the rest.
        if (l.streamStart > 0)
            add("ID3v2 tag before the FLAC stream", keep(f.substr(0, l.streamStart)));
        static const char* const kNames[] = {"STREAMINFO",     "PADDING",  "APPLICATION", "SEEKTABLE",
                                             "VORBIS_COMMENT", "CUESHEET", "PICTURE"};
        for (const FlacLayout::Block& b : l.blocks) {
            const Bytes data = f.substr(b.offset + 4, b.length);
            // Padding may shrink or grow to make room for the comments, so it is no field.
            if (b.type == 1)
                continue;
            if (b.type == 4) {
                if (!vorbisComment(data, true, false))
                    return false;
                continue;
            }
            // Types from 7 on have no name in the table and show their number. The temporary
            // string behind c_str() lives until the end of this whole statement, long enough for
            // the concatenation.
            add(std::string("FLAC block ") + (b.type < 7 ? kNames[b.type] : std::to_string(b.type).c_str()),
                keep(data));
        }
        add("FLAC frames", digest(f.substr(l.audioStart)));
        return true;
    }

    bool ogg(Bytes f, const std::string& format) {
        // Packets of the one logical stream, from the pages' lacing values.
        std::vector<std::string> packets;
        // Carried across pages, because a packet may start on one page and end on a later one.
        std::string partial;
        uint32_t serial = 0;
        uint64_t lastGranule = 0;
        size_t pos = 0;
        for (bool first = true; pos < f.size(); first = false) {
            if (f.size() - pos < 27 || f.substr(pos, 4) != "OggS")
                return refuse("its Ogg pages do not run to the end of the file");
            const uint32_t s = le32(f.data() + pos + 14);
            if (first)
                serial = s;
            else if (s != serial)
                return refuse("it holds more than one Ogg stream");
            // Overwritten on each page, so the last page's value remains. The bytes are taken in
            // the machine's own order, which is enough for comparing two files on one machine.
            std::memcpy(&lastGranule, f.data() + pos + 6, 8);
            const size_t segments = static_cast<unsigned char>(f[pos + 26]);
            if (f.size() - pos - 27 < segments)
                return refuse("its last Ogg page is cut short");
            size_t data = pos + 27 + segments;
            for (size_t k = 0; k < segments; ++k) {
                const size_t n = static_cast<unsigned char>(f[pos + 27 + k]);
                if (data + n > f.size())
                    return refuse("its last Ogg page is cut short");
                partial.append(f.data() + data, n);
                data += n;
                // A length below 255 ends a packet: 600 bytes are stored as 255, 255, 90, and
                // exactly 510 as 255, 255, 0. Without the closing 0 the next packet would be
                // joined on.
                if (n < 255) {
                    packets.push_back(std::move(partial));
                    partial.clear();
                }
            }
            pos = data;
        }
        // Lengths and digests of the packets that hold no comments, in order. Since it is built
        // from packets, dividing the same packets over other pages gives the same text.
        std::string rest;
        for (size_t i = 0; i < packets.size(); ++i) {
            const std::string& p = packets[i];
            const bool vorbis = format == "Ogg Vorbis" && i == 1 && p.compare(0, 7, "\x03vorbis") == 0;
            const bool opus = format == "Opus" && i == 1 && p.compare(0, 8, "OpusTags") == 0;
            // The top bit of the first byte marks the last metadata block, so it is masked off
            // before comparing with type 4, the comment block. FLAC audio frames begin with ff,
            // which masks to 7f and cannot match.
            const bool flac = format == "Ogg FLAC" && i > 0 && !p.empty() && (p[0] & 0x7f) == 4;
            if (vorbis || opus || flac) {
                // The comments start after the signature, 7 or 8 bytes, or after FLAC's 4-byte
                // block header.
                const size_t skip = vorbis ? 7 : opus ? 8 : 4;
                size_t end = 0;
                if (!vorbisComment(Bytes(p).substr(skip), false, true, &end))
                    return false;
                // After Opus comments, data whose first byte is even is padding by the format's
                // rule, which a writer need not keep; anything else is a field.
                // After Vorbis comments, the framing bit, then what writers pad the packet with.
                Bytes after = Bytes(p).substr(skip + end);
                // Zeros after the framing byte are cut, so 01 00 00 and 01 compare equal. If
                // another byte follows the first, everything is kept.
                if (vorbis && after.size() > 1 && after.find_first_not_of('\0', 1) == Bytes::npos)
                    after = after.substr(0, 1);
                if (!opus || (!after.empty() && (after[0] & 1)))
                    add("Ogg comment packet after the comments", keep(after));
            } else {
                rest += std::to_string(p.size()) + ":" + digest(p) + ";";
            }
        }
        add("Ogg packets", digest(rest));
        add("Ogg last granule position", std::to_string(lastGranule));
        return true;
    }

    // Calls itself for the atoms that lead to the tag, with path growing from "" to
    // "moov.udta.meta.ilst.". The path decides how an atom is treated, so the names compared here
    // must match that spelling, final dot included.
    bool mp4(Bytes atoms, const std::string& path) {
        const size_t first = out.fields.size();
        size_t pos = 0;
        std::string types;
        while (pos < atoms.size()) {
            if (atoms.size() - pos < 8)
                return refuse("its MP4 atoms do not add up");
            uint64_t size = be32(atoms.data() + pos);
            const Bytes type = atoms.substr(pos + 4, 4);
            size_t header = 8;
            // A size of 1 means the real one follows the type as 64 bits, making the header 16
            // bytes; a size of 0 means the atom reaches to the end of what encloses it.
            if (size == 1) {
                if (atoms.size() - pos < 16)
                    return refuse("its MP4 atoms do not add up");
                size = (uint64_t{be32(atoms.data() + pos + 8)} << 32) | be32(atoms.data() + pos + 12);
                header = 16;
            } else if (size == 0) {
                size = atoms.size() - pos;
            }
            // A size below the header's would make size - header wrap around, and a tiny one would
            // leave the walk almost standing still. This check must come before body is cut.
            if (size < header || size > atoms.size() - pos)
                return refuse("its MP4 atom '" + printable(type) + "' runs past its end");
            const Bytes body = atoms.substr(pos + header, size - header);
            const std::string at = path + printable(type);
            // Moved on before any branch can continue the loop. Code below that needs the atom's
            // start has to use pos - size.
            pos += size;
            if (type == "free" || type == "skip")
                continue;
            // The writer adds the tag's own atoms where a file has none.
            if (type != "udta" && type != "meta" && type != "ilst" && type != "hdlr")
                types += printable(type) + " ";
            if (path.empty() && type == "mdat") {
                add("MP4 mdat", digest(body));
            } else if (type == "moov" || (path == "moov." && type == "udta") ||
                       (path == "moov.udta.meta." && type == "ilst")) {
                if (!mp4(body, at + "."))
                    return false;
            } else if (path == "moov.udta." && type == "meta") {
                // Four bytes of version and flags stand before the atoms inside meta and must be
                // skipped, or they would be read as the first atom's size.
                if (body.size() < 4)
                    return refuse("its MP4 meta atom is cut short");
                if (!mp4(body.substr(4), at + "."))
                    return false;
            } else if (path == "moov.udta.meta.ilst.") {
                // The tempo item is left out. Others are kept with their header, from where the
                // atom began.
                if (type != "tmpo")
                    add("MP4 item " + printable(type), keep(atoms.substr(pos - size, size)));
            } else if (path != "moov." && type != "hdlr") {
                // The tracks' tables of chunk offsets move with the tag; their samples are
                // checked by decoding.
                add("MP4 atom " + at, keep(body));
            }
        }
        // The items of a tag have no order; the writer sorts them.
        if (path == "moov.udta.meta.ilst.")
            std::stable_sort(out.fields.begin() + static_cast<long>(first), out.fields.end());
        // The names in order show an atom that was added, lost or moved even where its content is
        // not kept, as for those directly under moov. The item list gets no such line, since its
        // order is free and a new tempo item would change it.
        if (path != "moov.udta.meta.ilst.")
            add("MP4 atoms in " + (path.empty() ? std::string("the file") : path), types);
        return true;
    }
};

}  // namespace

FlacLayout flacLayout(std::string_view f) {
    FlacLayout l;
    size_t pos = 0;
    if (f.size() >= 10 && f.substr(0, 3) == "ID3") {
        // The size in the header counts neither the header nor the optional 10-byte footer that
        // flag 0x10 announces. A stored size of 257 thus puts the stream at 267, or at 277 with a
        // footer.
        pos = 10 + syncsafe32(f.data() + 6) + ((f[5] & 0x10) ? 10 : 0);
        l.streamStart = pos;
    }
    if (f.size() < pos + 4 || f.substr(pos, 4) != "fLaC") {
        l.refusal = "its FLAC stream does not start where its leading tag ends";
        return l;
    }
    pos += 4;
    // Runs at least once, and ends at the block that carries the last-block bit or at a refusal.
    // Every pass moves pos by at least 4, so it cannot hang.
    for (bool last = false; !last;) {
        if (f.size() - pos < 4) {
            l.refusal = "its FLAC metadata blocks run past the end of the file";
            return l;
        }
        last = (f[pos] & 0x80) != 0;
        FlacLayout::Block b;
        b.type = f[pos] & 0x7f;
        b.offset = pos;
        b.length = be24(f.data() + pos + 1);
        // Type 127 is not a valid block type: its byte is what an audio frame's ff looks like
        // without the top bit, a sign that the walk has gone past the metadata.
        if (b.type == 127 || f.size() - pos - 4 < b.length) {
            l.refusal = "its FLAC metadata blocks run past the end of the file";
            return l;
        }
        l.blocks.push_back(b);
        pos += 4 + b.length;
    }
    // Audio frames start with a sync code: a block whose length is off by even one byte puts
    // the walk beside it.
    if (f.size() - pos < 2 || static_cast<unsigned char>(f[pos]) != 0xff ||
        (static_cast<unsigned char>(f[pos + 1]) & 0xfe) != 0xf8) {
        l.refusal = "its FLAC metadata blocks do not end where its audio starts (a block's length is wrong)";
        return l;
    }
    // Set only when all checks have passed. After a refusal it is still 0, so callers must look at
    // refusal before using the offsets.
    l.audioStart = pos;
    return l;
}

// The names are matched exactly, and an unknown one gives false, the answer that claims less.
bool fieldsHoldTheAudio(const std::string& format) {
    return format == "MP3" || format == "WAV" || format == "AIFF" || format == "FLAC";
}

bool isUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        // The limits for the second byte only; later bytes always use 80 to bf. Narrowing the
        // second byte is enough to shut out overlong forms, surrogates and values past U+10FFFF.
        unsigned char lo = 0x80, hi = 0xbf;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // c0 and c1 are left out because they could only start overlong forms of ASCII.
        if (c >= 0xc2 && c <= 0xdf) {
            n = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            n = 3;
            lo = c == 0xe0 ? 0xa0 : 0x80;
            // After ed, bytes from a0 on would give surrogates: ed a0 80 stands for U+D800 and
            // fails here.
            hi = c == 0xed ? 0x9f : 0xbf;
        } else if (c >= 0xf0 && c <= 0xf4) {
            n = 4;
            lo = c == 0xf0 ? 0x90 : 0x80;
            // f4 8f bf bf is U+10FFFF, the last code point, so a second byte of 90 after f4 is too
            // high.
            hi = c == 0xf4 ? 0x8f : 0xbf;
        } else {
            return false;
        }
        // A sequence cut off by the end of the string is invalid; the check also keeps the loop
        // below inside the string.
        if (i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xbf))
                return false;
        }
        i += n;
    }
    return true;
}

ContainerFields readContainerFields(int fd, const std::string& format) {
    ContainerFields out;
    struct stat st;
    // An empty file is turned away here because mmap fails for a length of 0.
    if (fstat(fd, &st) != 0 || st.st_size == 0) {
        out.refusal = "it cannot be read";
        return out;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        out.refusal = "it cannot be read";
        return out;
    }
    const Bytes f(static_cast<const char*>(map), size);
    // The walks' return values are not needed here, as a failed one has already put its reason
    // into out.refusal.
    Walker w{out};
    if (format == "MP3")
        w.mpeg(f);
    else if (format == "WAV" || format == "AIFF")
        w.riff(f, format == "AIFF");
    else if (format == "FLAC")
        w.flac(f);
    else if (format == "Ogg Vorbis" || format == "Opus" || format == "Ogg FLAC")
        w.ogg(f, format);
    else if (format == "MP4")
        w.mp4(f, "");
    else
        out.refusal = "its format is not one whose fields are known";
    // Safe for the result, whose fields are strings of their own; the views into the mapping, f
    // among them, must not be used after this.
    munmap(map, size);
    return out;
}

std::string firstDifference(const ContainerFields& a, ContainerFields b) {
    // A file without a tag gets one to hold the tempo: its header is new, not changed.
    for (const char* header : {"ID3v2 header", "Vorbis comment vendor"}) {
        const auto named = [&](const auto& f) { return f.first == header; };
        // Removed from b only when a has no such field. Where both have one they are compared, so
        // a changed vendor text or ID3v2 version still shows.
        if (std::none_of(a.fields.begin(), a.fields.end(), named))
            b.fields.erase(std::remove_if(b.fields.begin(), b.fields.end(), named), b.fields.end());
    }
    const size_t n = std::min(a.fields.size(), b.fields.size());
    // Compared place by place, so an insertion is reported under the name a has there: with X, Y
    // before and X, Z, Y after, the answer is Y.
    for (size_t i = 0; i < n; ++i)
        if (a.fields[i] != b.fields[i])
            return a.fields[i].first;
    if (a.fields.size() > n)
        return a.fields[n].first;
    // Reached only when all of a's fields match, so the extra ones stand at the end of b.
    if (b.fields.size() > n)
        return b.fields[n].first + " (added)";
    return "";
}

}  // namespace scan
