#!/usr/bin/python3
"""Test files with many tags, and every tag of a file as text, both through mutagen.

  tag_tool.py make KIND PATH [SECONDS]
                               encodes a chord (3 s) as KIND and fills in a rich set
                               of tags and two pictures, as taggers write them
  tag_tool.py dump PATH        prints every tag, one line each, sorted
  tag_tool.py random KIND IN OUT SEED
                               OUT is IN (an untagged file of KIND: mp3, wav, aiff, flac, ogg,
                               opus, m4a) with tags of a random layout: frames of every kind,
                               odd sizes, text in several encodings, pictures, padding,
                               comments that are not UTF-8, sometimes a tempo, sometimes a
                               layout other programs write wrongly
  tag_tool.py comments PATH ENTRY...
                               replaces the Vorbis comments of a FLAC or Ogg Vorbis file by
                               ENTRY, each given with Python's backslash escapes and written as
                               those bytes, whatever they are (Latin-1, no '=', empty values)

Two dumps of a file taken before and after its tempo was written differ in the tempo's lines
only if nothing else changed. Vorbis comment names are case-insensitive and their order has no
meaning, so they are printed upper-cased, grouped by name, each name's values in order; a
FLAC's, edited in place, also with their names as written in the order they come. ID3v2
tags are read as stored (no conversion to 2.4), so a dropped or rewritten 2.3 frame shows.
"""
import base64
import codecs
import struct
import hashlib
import os
import re
import subprocess
import sys
import tempfile

import mutagen
import mutagen.id3 as id3
from mutagen.flac import FLAC, Picture
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
from mutagen.ogg import OggPage

def run(argv):
    subprocess.run(argv, check=True, timeout=60, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def pictures(tmp):
    """Two small pictures, a PNG front cover and a JPEG back cover, as bytes."""
    out = []
    for name, colour in (("front.png", "red"), ("back.jpg", "blue")):
        path = os.path.join(tmp, name)
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=48x48:duration=1",
             "-vf", "drawbox=c=%s" % colour, "-frames:v", "1", path])
        with open(path, "rb") as f:
            out.append(f.read())
    return out


def source(path, seconds):
    run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", str(seconds),
         "sine", "220", "sine", "277", "remix", "1", "2", "gain", "-6"])


def fill_id3(tags, version, FRONT, BACK):
    t = tags
    t.add(id3.TIT2(encoding=1, text="Täst title"))
    t.add(id3.TPE1(encoding=1, text=["First", "Second"]))
    t.add(id3.TALB(encoding=1, text="Album"))
    t.add(id3.TPE2(encoding=1, text="Album artist"))
    t.add(id3.TRCK(encoding=0, text="3/12"))
    t.add(id3.TPOS(encoding=0, text="1/2"))
    t.add(id3.TCON(encoding=0, text="(17)Rock"))
    t.add(id3.TCOM(encoding=1, text="Composer"))
    t.add(id3.TKEY(encoding=0, text="Am"))
    t.add(id3.TSRC(encoding=0, text="XX0000000001"))
    t.add(id3.COMM(encoding=1, lang="eng", desc="", text="A comment"))
    t.add(id3.COMM(encoding=1, lang="deu", desc="note", text="Ein Kommentar"))
    t.add(id3.USLT(encoding=1, lang="eng", desc="", text="la la la\nla"))
    t.add(id3.TXXX(encoding=1, desc="replaygain_track_gain", text="-6.20 dB"))
    t.add(id3.TXXX(encoding=1, desc="MusicBrainz Album Id", text="0f3c2e5c-1111-2222-3333-444455556666"))
    t.add(id3.UFID(owner="http://musicbrainz.org", data=b"a1b2c3"))
    t.add(id3.POPM(email="user@example.org", rating=196, count=7))
    t.add(id3.PRIV(owner="WM/MediaClassPrimaryID", data=b"\x00\x01\xff\xfe"))
    t.add(id3.WXXX(encoding=0, desc="", url="http://example.org/"))
    t.add(id3.APIC(encoding=0, mime="image/png", type=3, desc="", data=FRONT))
    t.add(id3.APIC(encoding=0, mime="image/jpeg", type=4, desc="back", data=BACK))
    if version == 3:
        # Frames of 2.3 that 2.4 dropped: a rewrite into 2.4 terms would lose them.
        t.add(id3.TYER(encoding=0, text="1999"))
        t.add(id3.TDAT(encoding=0, text="1503"))
        t.add(id3.TIME(encoding=0, text="1230"))
        t.add(id3.TSIZ(encoding=0, text="123456"))
        t.add(id3.IPLS(encoding=0, people=[["producer", "Someone"]]))
    else:
        t.add(id3.TDRC(encoding=3, text="1999-03-15"))
        t.add(id3.TMOO(encoding=3, text="calm"))


def fill_vorbis(tags):
    for name, value in [("TITLE", "Täst title"), ("Artist", "First"), ("artist", "Second"),
                        ("ALBUM", "Album"), ("ALBUMARTIST", "Album artist"), ("TRACKNUMBER", "3"),
                        ("DATE", "1999-03-15"), ("GENRE", "Rock"), ("COMMENT", "A comment"),
                        ("REPLAYGAIN_TRACK_GAIN", "-6.20 dB"), ("LYRICS", "la la la\nla"),
                        ("MUSICBRAINZ_ALBUMID", "0f3c2e5c-1111-2222-3333-444455556666")]:
        tags.append((name, value))


def picture(kind, mime, data, desc):
    p = Picture()
    p.type, p.mime, p.desc, p.data = kind, mime, desc, data
    p.width = p.height = 48
    p.depth = 24
    return p


def make(kind, path, seconds):
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "src.wav")
        source(wav, seconds)
        FRONT, BACK = pictures(tmp)
        if kind.startswith("mp3"):
            run(["lame", "--quiet", "--noreplaygain", wav, path])
            if kind != "mp3-untagged":
                tags = id3.ID3()
                version = 3 if kind == "mp3-v23" else 4
                fill_id3(tags, version, FRONT, BACK)
                # An ID3v1 tag beside it too: it must be neither removed nor filled in.
                tags.save(path, v2_version=version, v1=2 if kind == "mp3-v23" else 0)
        elif kind in ("aiff", "wav-id3"):
            run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-bitexact", "-map_metadata", "-1", path])
            f = mutagen.File(path)
            f.add_tags()
            fill_id3(f.tags, 3 if kind == "wav-id3" else 4, FRONT, BACK)
            f.save(v2_version=3 if kind == "wav-id3" else 4)
        elif kind == "wav-info":
            # The RIFF INFO list has no tempo field: the tempo gets an ID3v2 chunk beside it.
            run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-metadata", "title=Täst title",
                 "-metadata", "artist=First", "-metadata", "comment=A comment", path])
        elif kind == "flac":
            run(["flac", "--silent", "-f", "-o", path, wav])
            f = FLAC(path)
            fill_vorbis(f.tags)
            f.add_picture(picture(3, "image/png", FRONT, ""))
            f.add_picture(picture(4, "image/jpeg", BACK, "back"))
            f.save()
        elif kind in ("ogg", "opus"):
            if kind == "ogg":
                run(["oggenc", "--quiet", "-o", path, wav])
            else:
                run(["opusenc", "--quiet", wav, path])
            f = mutagen.File(path)
            fill_vorbis(f.tags)
            for p in (picture(3, "image/png", FRONT, ""), picture(4, "image/jpeg", BACK, "back")):
                f.tags.append(("METADATA_BLOCK_PICTURE", base64.b64encode(p.write()).decode()))
            f.save()
        elif kind in ("m4a-aac", "m4a-alac"):
            run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", kind[4:], path])
            f = MP4(path)
            f.tags["\xa9nam"] = ["Täst title"]
            f.tags["\xa9ART"] = ["First", "Second"]
            f.tags["\xa9alb"] = ["Album"]
            f.tags["aART"] = ["Album artist"]
            f.tags["trkn"] = [(3, 12)]
            f.tags["disk"] = [(1, 2)]
            f.tags["\xa9day"] = ["1999-03-15"]
            f.tags["\xa9gen"] = ["Rock"]
            f.tags["\xa9cmt"] = ["A comment"]
            f.tags["\xa9lyr"] = ["la la la\nla"]
            f.tags["cpil"] = True
            f.tags["----:com.apple.iTunes:replaygain_track_gain"] = [MP4FreeForm(b"-6.20 dB")]
            f.tags["covr"] = [MP4Cover(FRONT, MP4Cover.FORMAT_PNG), MP4Cover(BACK, MP4Cover.FORMAT_JPEG)]
            f.save()
        else:
            raise SystemExit("unknown kind " + kind)


def short(value):
    if isinstance(value, (bytes, bytearray)) and len(value) > 32:
        return "<%d bytes %s>" % (len(value), hashlib.sha1(value).hexdigest())
    return repr(value)


def dump(path):
    f = mutagen.File(path)
    if f is None:
        raise SystemExit("not read by mutagen: " + path)
    lines = ["type " + type(f).__name__]
    tags = f.tags
    if isinstance(tags, id3.ID3):
        tags = type(f)(path, translate=False).tags
        lines.append("id3 version 2.%d" % tags.version[1])
        for frame in tags.values():
            attrs = {k: short(v) for k, v in sorted(vars(frame).items())}
            lines.append("%s %s" % (frame.HashKey, attrs))
    elif isinstance(f, MP4):
        for key in tags or {}:
            values = tags[key] if isinstance(tags[key], list) else [tags[key]]
            lines.append("%s %s" % (key, [short(bytes(v)) if isinstance(v, bytes) else repr(v) for v in values]))
    elif tags is not None:
        lines.append("vendor %r" % getattr(tags, "vendor", None))
        names, order = {}, []
        for name, value in tags:
            # mutagen names an entry without '=' by its index, which removing a tempo shifts.
            if re.fullmatch(r"unknown[0-9]+", name):
                name = "(no '=')"
            names.setdefault(name.upper(), []).append(short(value.encode()) if len(value) > 64 else repr(value))
            if name.upper() != "BPM":
                order.append(name)
        lines.extend("%s=%s" % (name, names[name]) for name in names)
        if isinstance(f, FLAC) and order:
            # A FLAC's comments are edited in place: each keeps its name's case and its place.
            lines.append("comment order %r" % order)
    if isinstance(f, FLAC):
        for p in f.pictures:
            lines.append("picture type=%d mime=%s desc=%r %s" % (p.type, p.mime, p.desc, short(p.data)))
        for b in f.metadata_blocks:
            if b.code not in (1, 4, 6):  # padding; the comment and pictures are above
                lines.append("block %d %s" % (b.code, short(b.write())))
    if path.lower().endswith(".mp3"):
        with open(path, "rb") as raw:
            raw.seek(-128, 2)
            tail = raw.read(128)
        lines.append("id3v1 " + (short(tail) if tail[:3] == b"TAG" else "none"))
    for line in sorted(lines):
        print(line)


def comment_block(vendor, entries):
    out = struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(entries))
    for e in entries:
        out += struct.pack("<I", len(e)) + e
    return out


def raw_comments(path, entries):
    """Writes the comment block by hand, as mutagen's own Ogg writer repaginates it, so that
    bytes no tagging library would write get into the file."""
    entries = [codecs.escape_decode(e.encode())[0] for e in entries]
    with open(path, "rb+") as f:
        head = f.read(4)
        f.seek(0)
        if head == b"fLaC":
            data = f.read()
            pos, blocks = 4, []
            while True:
                last, kind = data[pos] & 0x80, data[pos] & 0x7F
                n = int.from_bytes(data[pos + 1:pos + 4], "big")
                blocks.append([kind, data[pos + 4:pos + 4 + n]])
                pos += 4 + n
                if last:
                    break
            blocks = [b for b in blocks if b[0] != 4]
            blocks.insert(1, [4, comment_block(b"raw", entries)])
            meta = b"".join(bytes([k | (0x80 if i == len(blocks) - 1 else 0)]) + len(d).to_bytes(3, "big") + d
                            for i, (k, d) in enumerate(blocks))
            f.seek(0)
            f.write(b"fLaC" + meta + data[pos:])
            f.truncate()
            return
        ogg_comments(f, comment_block(b"raw", entries))


def ogg_comments(f, block, padding=b""):
    f.seek(0)
    page = OggPage(f)
    while not page.packets[0].startswith((b"\x03vorbis", b"OpusTags")):
        page = OggPage(f)
    old = [page]
    while not (old[-1].complete or len(old[-1].packets) > 1):
        old.append(OggPage(f))
    packets = OggPage.to_packets(old, strict=False)
    if packets[0].startswith(b"OpusTags"):
        packets[0] = b"OpusTags" + block + padding
    else:
        packets[0] = b"\x03vorbis" + block + b"\x01" + padding
    OggPage.replace(f, old, OggPage._from_packets_try_preserve(packets, old))


def random_layout(kind, src, out, seed):
    import random
    rnd = random.Random(seed)
    data = open(src, "rb").read()

    def text(enc):
        words = ["Täst", "Motörhead", "日本語", "a", "", "x" * rnd.randint(1, 300), "naïve café", "123"]
        t = rnd.choice(words)
        return t.encode(["latin-1", "utf-16", "utf-16-be", "utf-8"][enc], errors="replace")

    def id3(version, allow_bad=True):
        frames = []
        encs = [0, 1] if version == 3 else [0, 1, 2, 3]
        for _ in range(rnd.randint(0, 12)):
            enc = rnd.choice(encs)
            term = b"\0\0" if enc in (1, 2) else b"\0"
            k = rnd.randint(0, 9)
            if k == 0:
                fid, body = rnd.choice([b"TIT2", b"TPE1", b"TALB", b"TCON", b"TCOM", b"TKEY", b"TRCK"]), bytes([enc]) + text(enc)
                if version == 4 and rnd.random() < 0.3:
                    body += term + text(enc)
            elif k == 1:
                fid, body = b"TXXX", bytes([enc]) + text(enc) + term + text(enc)
            elif k == 2:
                fid, body = b"COMM", bytes([enc]) + b"eng" + text(enc) + term + text(enc)
            elif k == 3:
                fid, body = b"APIC", bytes([enc]) + b"image/png\0" + bytes([rnd.randint(0, 20)]) + text(enc) + term + rnd.randbytes(rnd.randint(0, 30000))
            elif k == 4:
                fid, body = b"PRIV", b"owner\0" + rnd.randbytes(rnd.randint(0, 600))
            elif k == 5:
                fid, body = b"UFID", b"http://example.org\0" + rnd.randbytes(rnd.randint(1, 64))
            elif k == 6:
                fid, body = b"POPM", b"a@b\0" + bytes([rnd.randint(0, 255)]) + rnd.randbytes(rnd.randint(0, 4))
            elif k == 7:
                fid, body = rnd.choice([b"XYZ1", b"ZZZZ", b"WXXX"]), rnd.randbytes(rnd.randint(0, 300))
            elif k == 8 and version == 3:
                fid, body = rnd.choice([b"TYER", b"TDAT", b"TIME", b"TSIZ"]), b"\0" + str(rnd.randint(1000, 2999)).encode()
            else:
                fid, body = b"TBPM", b"\0" + str(rnd.randint(0, 200)).encode()
            frames.append((fid, body))
        plain = allow_bad and version == 4 and rnd.random() < 0.1
        out = b""
        for fid, body in frames:
            n = len(body)
            size = n.to_bytes(4, "big") if version == 3 or plain else bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
            flags = bytes([rnd.choice([0, 0, 0, 0x40 if version == 3 else 0x20]), 0])
            out += fid + size + flags + body
        out += b"\0" * rnd.choice([0, 0, rnd.randint(1, 3000)])
        flags = 0x10 if allow_bad and version == 4 and rnd.random() < 0.05 else 0
        n = len(out)
        head = b"ID3" + bytes([version, 0, flags, (n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
        return head + out + ((b"3DI" + head[3:]) if flags else b"")

    def chunk(cid, body, big):
        n = len(body).to_bytes(4, "big" if big else "little")
        return cid + n + body + (b"\0" if len(body) % 2 else b"")

    def comments(strict_utf8):
        names = ["TITLE", "Artist", "artist", "ALBUM", "comment", "DATE", "GENRE", "REPLAYGAIN_TRACK_GAIN", "X-Odd"]
        entries = []
        for _ in range(rnd.randint(0, 10)):
            k = rnd.random()
            name = rnd.choice(names).encode()
            if k < 0.08 and not strict_utf8:
                entries.append(name + b"=Mot\xf6rhead")
            elif k < 0.12 and not strict_utf8:
                entries.append(name + b"=")
            elif k < 0.15 and not strict_utf8:
                entries.append(b"no separator")
            elif k < 0.25:
                entries.append(b"METADATA_BLOCK_PICTURE=" + base64.b64encode(flac_picture()))
            elif k < 0.3:
                entries.append(b"BPM=" + str(rnd.randint(1, 200)).encode())
            else:
                entries.append(name + b"=" + text(3) + b"x")
        return comment_block(rnd.choice([b"raw", b"", b"vendor \xc3\xa9"]), entries)

    def flac_picture():
        mime, desc, pic = b"image/png", text(3), rnd.randbytes(rnd.randint(0, 20000))
        return (rnd.randint(0, 20).to_bytes(4, "big") + len(mime).to_bytes(4, "big") + mime + len(desc).to_bytes(4, "big") +
                desc + b"\0\0\0\x30" * 2 + b"\0\0\0\x18" + b"\0" * 4 + len(pic).to_bytes(4, "big") + pic)

    bad = rnd.random() < 0.1
    if kind == "mp3":
        result = (id3(rnd.choice([3, 4])) if rnd.random() < 0.85 else b"") + data
        if rnd.random() < 0.3:
            result += b"TAG" + rnd.randbytes(125)
    elif kind in ("wav", "aiff"):
        big = kind == "aiff"
        pos, chunks = 12, []
        while pos + 8 <= len(data):
            n = int.from_bytes(data[pos + 4:pos + 8], "big" if big else "little")
            chunks.append(data[pos:pos + 8 + n + (n & 1)])
            pos += 8 + n + (n & 1)
        extra = []
        if rnd.random() < 0.5:
            extra.append(chunk(b"LIST", b"INFO" + chunk(b"INAM", text(3) + b"\0", False), False) if not big else chunk(b"NAME", text(0), True))
        if rnd.random() < 0.4:
            extra.append(chunk(b"junk" if not big else b"ANNO", rnd.randbytes(rnd.randint(0, 99)), big))
        if rnd.random() < 0.7:
            extra.append(chunk(b"ID3 " if rnd.random() < 0.8 else b"id3 ", id3(rnd.choice([3, 4])), big))
        for e in extra:
            chunks.insert(rnd.randint(1, len(chunks)), e)
        body = data[8:12] + b"".join(chunks)
        size = len(body) + (rnd.randint(1, 1000) if bad else 0)
        result = data[:4] + size.to_bytes(4, "big" if big else "little") + body
    elif kind == "flac":
        pos, blocks = 4, []
        while True:
            last, k = data[pos] & 0x80, data[pos] & 0x7F
            n = int.from_bytes(data[pos + 1:pos + 4], "big")
            if k not in (1, 4):
                blocks.append([k, data[pos + 4:pos + 4 + n]])
            pos += 4 + n
            if last:
                break
        extra = [[4, comments(False)]] if rnd.random() < 0.85 else []
        extra += [[6, flac_picture()] for _ in range(rnd.randint(0, 3))]
        if rnd.random() < 0.3:
            extra.append([2, b"test" + rnd.randbytes(rnd.randint(0, 200))])
        if rnd.random() < 0.6:
            extra.append([1, b"\0" * rnd.randint(0, 5000)])
        rnd.shuffle(extra)
        blocks = blocks[:1] + extra + blocks[1:]
        meta = b""
        for i, (k, d) in enumerate(blocks):
            n = len(d) + (1 if bad and k == 6 else 0)
            meta += bytes([k | (0x80 if i == len(blocks) - 1 else 0)]) + n.to_bytes(3, "big") + d
        result = (id3(3, False) if rnd.random() < 0.2 else b"") + b"fLaC" + meta + data[pos:]
    elif kind in ("ogg", "opus"):
        with open(out, "wb") as f:
            f.write(data)
        with open(out, "rb+") as f:
            padding = b"\0" * rnd.choice([0, rnd.randint(1, 500)])
            ogg_comments(f, comments(rnd.random() < 0.6), padding)
        return
    elif kind == "m4a":
        with open(out, "wb") as f:
            f.write(data)
        f = MP4(out)
        t = {}
        t["\xa9nam"] = [text(3).decode() + "t"]
        if rnd.random() < 0.7:
            t["\xa9ART"] = [text(3).decode() + "a" for _ in range(rnd.randint(1, 3))]
        if rnd.random() < 0.5:
            t["trkn"] = [(rnd.randint(0, 99), rnd.randint(0, 99))]
        if rnd.random() < 0.4:
            t["cpil"] = rnd.random() < 0.5
        if rnd.random() < 0.5:
            t["covr"] = [MP4Cover(rnd.randbytes(rnd.randint(1, 20000)), MP4Cover.FORMAT_PNG) for _ in range(rnd.randint(1, 2))]
        if rnd.random() < 0.5:
            t["----:com.apple.iTunes:" + rnd.choice(["replaygain_track_gain", "odd"])] = [MP4FreeForm(rnd.randbytes(rnd.randint(0, 40)))]
        if rnd.random() < 0.2:
            t["tmpo"] = [rnd.randint(1, 200)]
        for k, v in t.items():
            f.tags[k] = v
        f.save()
        return
    else:
        raise SystemExit("unknown kind " + kind)
    with open(out, "wb") as f:
        f.write(result)


if sys.argv[1] == "make":
    make(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 3)
elif sys.argv[1] == "dump":
    dump(sys.argv[2])
elif sys.argv[1] == "random":
    random_layout(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
elif sys.argv[1] == "comments":
    raw_comments(sys.argv[2], sys.argv[3:])
else:
    raise SystemExit(__doc__)
