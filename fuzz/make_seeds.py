#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target into fuzz/corpus/ (run it when a seed changes).

Engine seeds: the four header bytes of engine_fuzz.cpp, then the s16le pattern. Search seeds: the
header and buttons of find_tempo_fuzz.cpp, then autocorrelation values. Scanner seeds: a small
file of each kind libsndfile writes here and of the MP4, Matroska and WavPack kinds ffmpeg
writes, then the mode byte of scan_input_fuzz.cpp. Tag walk seeds: small files with tags of random
layouts, then the format byte of tag_fields_fuzz.cpp. Ogg serial numbers and the time stamps of
float WAV files differ from run to run; nothing else does.
"""
import ctypes
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 44100
BLOCK = 1024


def clip(v):
    return max(-32768, min(32767, int(round(v))))


def s16(samples):
    return struct.pack("<%dh" % len(samples), *samples)


def tones(count, parts, rate=RATE):
    """A sum of (hz, amplitude) sines, clipped to 16 bits."""
    return [clip(sum(a * math.sin(2 * math.pi * hz * i / rate) for hz, a in parts)) for i in range(count)]


def click_beat(bpm, rng):
    """One beat of a drum pattern: a decaying 60 Hz thump, then a noise burst on the off-beat."""
    period = int(RATE * 60 / bpm)
    beat = [0] * period
    for i in range(min(period, 4000)):
        beat[i] = clip(24000 * math.exp(-i / 800) * math.sin(2 * math.pi * 60 * i / RATE))
    for i in range(period // 2, min(period, period // 2 + 600)):
        beat[i] = clip(rng.uniform(-9000, 9000))
    return beat


def worst_case_loop(b, a1, a2):
    """A full-scale block whose signs follow the filter's impulse response backwards, so the
    filter's output at the end of each block is as large as 16-bit input can make it."""
    y1 = y2 = x1 = x2 = 0.0
    response = []
    for i in range(BLOCK):
        x = 1.0 if i == 0 else 0.0
        y = (b[0] * x + b[1] * x1 + b[2] * x2 + a1 * y1 - a2 * y2) / 16384
        x2, x1, y2, y1 = x1, x, y1, y
        response.append(y)
    return [32767 if response[BLOCK - 1 - i] >= 0 else -32768 for i in range(BLOCK)]


def engine_seeds():
    rng = random.Random(7)
    full = tones(BLOCK, [(90, 14000), (1200, 14000), (7000, 14000)])
    square = [32767 if (i // 32) % 2 == 0 else -32768 for i in range(BLOCK)]

    def beats(bpm):
        """One drum beat, padded to whole blocks: a pattern of that many blocks."""
        beat = click_beat(bpm, rng)
        blocks = (len(beat) + BLOCK - 1) // BLOCK
        return blocks, s16(beat + [0] * (blocks * BLOCK - len(beat)))

    def header(first, second, repeats, switch, blocks, every):
        """Buttons (selector bytes), repeats 1 + 4 · n, switch at blocks · n / 256, pattern
        length 1 + n blocks, a search after every 2^(n + 2)-th block."""
        return bytes([first | second << 4, repeats, switch, (blocks - 1) | every << 5])

    seeds = {
        "silence": header(1, 1, 255, 0, 1, 3),
        # Loud tones in all three bands on alternate blocks: the autocorrelation's extreme.
        "gated-tones-150..300": header(3, 3, 255, 0, 2, 2) + s16(full + [0] * BLOCK),
        "gated-square-50..100": header(0, 0, 255, 0, 2, 0) + s16(square + [0] * BLOCK),
        "full-scale-noise": header(2, 2, 32, 0, 4, 1) + s16([rng.choice((-32768, 32767)) for _ in range(4 * BLOCK)]),
        "alternating-extremes": header(3, 7, 64, 100, 1, 4) + s16([-32768, 32767] * 64),
        "worst-case-mid-filter": header(1, 1, 16, 0, 1, 0) + s16(worst_case_loop((496, 992, 496), 23831, 9433)),
        "worst-case-low-filter": header(1, 1, 16, 0, 1, 0) + s16(worst_case_loop((15, 30, 15), 31328, 15005)),
    }
    for name, bpm, first, second, repeats, switch, every in [
            ("click-120", 120, 1, 1, 40, 0, 0),
            ("click-97-switch-to-150..300", 97, 1, 3, 40, 128, 1),
            ("click-133-no-button-after", 133, 1, 4, 60, 64, 2)]:
        blocks, samples = beats(bpm)
        seeds[name] = header(first, second, repeats, switch, blocks, every) + samples
    return seeds


def find_tempo_seeds():
    """Header: searches 1 + n, the range before them, full scale; the starting smoothed period;
    then a button selector per search and the autocorrelation, lags repeated."""
    bound = 511 * 3 * 254 * 254

    def header(searches, start_range, full_scale, spread, buttons):
        return bytes([(searches - 1) | start_range << 3 | full_scale << 5]) + struct.pack("<H", spread) + bytes(buttons)

    def acf(values):
        return struct.pack("<%di" % len(values), *values)

    def peaks(period, height, floor):
        return [height if lag % period == 0 else floor for lag in range(period)]

    return {
        "all-zero": header(2, 1, 0, 0x5555, [1, 1]),
        # Rising towards short lags: every lag beats the best so far, the search's longest run.
        "every-lag-a-candidate": header(1, 3, 0, 0, [3]) + acf([bound - lag * 190000 for lag in range(512)]),
        "peaks-every-24-lags": header(4, 1, 0, 0xFFFF, [1, 4, 1, 1]) + acf(peaks(24, bound, -bound // 8)),
        "peaks-every-31-lags-50..100": header(2, 0, 0, 0x8000, [0, 0]) + acf(peaks(31, bound // 2, 1000)),
        # The largest 32-bit values everywhere: sums of 58 of them need 64 bits.
        "full-scale-maximum": header(1, 3, 1, 0x1234, [3]) + acf([2**31 - 1]),
        "full-scale-minimum": header(1, 0, 1, 0x1234, [0]) + acf([-2**31]),
        "every-range": header(4, 2, 0, 0x4000, [0, 1, 2, 3]) + acf(peaks(17, bound // 3, 0)),
        "no-range-buttons": header(4, 2, 0, 0x4000, [4, 5, 6, 7]) + acf(peaks(17, bound // 3, 0)),
        "ends-of-32-bits": header(2, 1, 0, 0x2000, [7, 15]) + acf(peaks(40, 90000000, -5)),
    }


class SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


def sound_file(sf, major, sub, rate, channels, frames):
    """The bytes of a sound file libsndfile writes from interleaved 16-bit frames."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "seed").encode()
        info = SfInfo(0, rate, channels, major | sub, 0, 0)
        handle = sf.sf_open(path, 0x20, ctypes.byref(info))
        if not handle:
            raise RuntimeError("cannot write %x/%x: %s" % (major, sub, sf.sf_strerror(None).decode()))
        data = (ctypes.c_short * len(frames))(*frames)
        sf.sf_writef_short(handle, data, len(frames) // channels)
        sf.sf_close(handle)
        with open(path, "rb") as f:
            return f.read()


def converted(data, options):
    """data converted by ffmpeg with the given output options, with no metadata that changes."""
    with tempfile.TemporaryDirectory() as d:
        src, out = os.path.join(d, "in.wav"), os.path.join(d, "out")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src, "-map_metadata", "-1",
                        "-fflags", "+bitexact", "-flags:a", "+bitexact"] + options + [out], check=True)
        with open(out, "rb") as f:
            return f.read()


def scan_seeds():
    sf = ctypes.CDLL("libsndfile.so.1")
    sf.sf_open.restype = ctypes.c_void_p
    sf.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(SfInfo)]
    sf.sf_writef_short.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    sf.sf_close.argtypes = [ctypes.c_void_p]
    sf.sf_strerror.restype = ctypes.c_char_p
    sf.sf_strerror.argtypes = [ctypes.c_void_p]

    def music(count, rate):
        return tones(count, [(110, 9000), (660, 5000), (5000, 2000)], rate)

    def stereo(mono):
        return [v for s in mono for v in (s, -s // 2)]

    WAV, AIFF, AU, FLAC, OGG, MPEG, CAF, W64, RF64, WAVEX, VOC, NIST, IRCAM = (
        0x010000, 0x020000, 0x030000, 0x170000, 0x200000, 0x230000, 0x180000, 0x0B0000, 0x220000, 0x130000,
        0x080000, 0x070000, 0x0A0000)
    PCM_16, PCM_24, PCM_U8, FLOAT, DOUBLE, ULAW, ALAW, IMA, MSADPCM, GSM, VORBIS, OPUS, MP3, PCM_S8 = (
        0x02, 0x03, 0x05, 0x06, 0x07, 0x10, 0x11, 0x12, 0x13, 0x20, 0x60, 0x64, 0x82, 0x01)
    # (name, major, sub, rate, channels, frames, mode byte); mode bit 0: pipe, bit 1: raw,
    # bits 2-3: range, bits 4-5: how often to search.
    kinds = [
        ("wav-16-44100", WAV, PCM_16, 44100, 1, 2200, 0x00),
        ("wav-16-44100-pipe", WAV, PCM_16, 44100, 1, 2200, 0x01),
        ("wav-16-48000-stereo", WAV, PCM_16, 48000, 2, 2400, 0x14),
        ("wav-u8-8000", WAV, PCM_U8, 8000, 1, 800, 0x08),
        ("wav-24-22050", WAV, PCM_24, 22050, 1, 1200, 0x0C),
        ("wav-float-44100-pipe", WAV, FLOAT, 44100, 1, 2200, 0x21),
        ("wav-double-11025", WAV, DOUBLE, 11025, 1, 600, 0x00),
        ("wav-ima-adpcm", WAV, IMA, 22050, 1, 2000, 0x00),
        ("wav-ms-adpcm-stereo", WAV, MSADPCM, 22050, 2, 2000, 0x10),
        ("wav-gsm", WAV, GSM, 8000, 1, 1600, 0x00),
        ("wav-ulaw", WAV, ULAW, 8000, 1, 800, 0x00),
        ("wavex-alaw-3ch", WAVEX, ALAW, 16000, 3, 1200, 0x00),
        ("aiff-16", AIFF, PCM_16, 44100, 1, 2200, 0x00),
        ("aiff-s8", AIFF, PCM_S8, 22050, 1, 1200, 0x00),
        ("au-ulaw", AU, ULAW, 8000, 1, 800, 0x01),
        ("caf-16", CAF, PCM_16, 44100, 1, 2200, 0x00),
        ("w64-16", W64, PCM_16, 44100, 1, 2200, 0x00),
        ("rf64-16", RF64, PCM_16, 44100, 1, 2200, 0x00),
        ("voc-u8", VOC, PCM_U8, 11025, 1, 800, 0x00),
        ("nist-16", NIST, PCM_16, 16000, 1, 1000, 0x00),
        ("ircam-float", IRCAM, FLOAT, 22050, 1, 1200, 0x00),
        ("flac-16", FLAC, PCM_16, 44100, 1, 4400, 0x00),
        ("flac-24-stereo-pipe", FLAC, PCM_24, 32000, 2, 3200, 0x31),
        ("ogg-vorbis", OGG, VORBIS, 22050, 1, 4000, 0x00),
        ("ogg-opus", OGG, OPUS, 48000, 1, 4800, 0x00),
        ("mp3", MPEG, MP3, 22050, 1, 4000, 0x00),
    ]
    seeds = {}
    for name, major, sub, rate, channels, count, mode in kinds:
        mono = music(count, rate)
        frames = stereo(mono) if channels == 2 else [v for s in mono for v in [s] * channels]
        seeds[name] = sound_file(sf, major, sub, rate, channels, frames) + bytes([mode])
    rng = random.Random(3)
    seeds["raw-s16le"] = s16(music(2500, RATE)) + bytes([0x02])
    # Formats only FFmpeg's libraries read here, converted by ffmpeg from a small WAV.
    wav = sound_file(sf, WAV, PCM_16, 44100, 2, stereo(music(4096, 44100)))
    for name, options, mode in [("m4a-aac", ["-c:a", "aac", "-b:a", "64k", "-f", "mp4"], 0x00),
                                ("m4a-aac-index-first-pipe", ["-c:a", "aac", "-movflags", "+faststart", "-f", "mp4"], 0x01),
                                ("m4a-alac", ["-c:a", "alac", "-f", "mp4"], 0x00),
                                ("mka-flac", ["-c:a", "flac", "-f", "matroska"], 0x01),
                                ("wavpack", ["-c:a", "wavpack", "-f", "wv"], 0x00),
                                ("wav-adpcm", ["-c:a", "adpcm_ms", "-f", "wav"], 0x00)]:
        seeds[name] = converted(wav, options) + bytes([mode])
    seeds["raw-odd-length-pipe"] = s16(music(1100, RATE)) + b"\x7f" + bytes([0x03])
    seeds["not-audio"] = b"tempo 120, four on the floor\n" + bytes([0x00])
    seeds["noise"] = bytes(rng.randrange(256) for _ in range(3000)) + bytes([0x00])
    return seeds


def tag_fields_seeds():
    """Small files of each format with tags of random layouts from tests/scan/tag_tool.py (run by
    the system's python3, which has mutagen), then the format byte of tag_fields_fuzz.cpp."""
    tool = os.path.join(HERE, "..", "tests", "scan", "tag_tool.py")
    formats = ["mp3", "wav", "aiff", "flac", "ogg", "opus", "ogg-flac", "m4a"]
    seeds = {}
    with tempfile.TemporaryDirectory() as d:
        wav = os.path.join(d, "src.wav")
        subprocess.run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", wav, "synth", "0.05", "sine", "220"],
                       check=True)
        makers = {"mp3": ["lame", "--quiet", wav, "OUT"], "wav": ["cp", wav, "OUT"], "aiff": ["sox", wav, "OUT"],
                  "flac": ["flac", "--silent", "-f", "-o", "OUT", wav],
                  "ogg": ["oggenc", "--quiet", "-o", "OUT", wav], "opus": ["opusenc", "--quiet", wav, "OUT"],
                  "ogg-flac": ["flac", "--ogg", "--silent", "-f", "-T", "TITLE=t", "-o", "OUT", wav],
                  "m4a": ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-fflags", "+bitexact",
                          "-flags:a", "+bitexact", "OUT"]}
        for mode, kind in enumerate(formats):
            base = os.path.join(d, "base." + kind.replace("ogg-flac", "oga"))
            subprocess.run([base if a == "OUT" else a for a in makers[kind]], check=True)
            if kind == "ogg-flac":
                with open(base, "rb") as f:
                    seeds[kind] = f.read() + bytes([mode])
                continue
            out, found = os.path.join(d, "out." + kind), 0
            # Layouts small enough to be mutated quickly, pictures and all.
            for seed in range(1, 400):
                subprocess.run(["/usr/bin/python3", tool, "random", kind, base, out, str(seed)], check=True)
                with open(out, "rb") as f:
                    data = f.read()
                if len(data) <= 12000:
                    seeds["%s-%d" % (kind, seed)] = data + bytes([mode])
                    found += 1
                    if found == 3:
                        break
    return seeds


def write(folder, seeds):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    # Folders to write, all by default: the scanner's seeds differ in their Ogg serial numbers from
    # run to run, so leave them out when they have not changed.
    makers = {"engine": engine_seeds, "find_tempo": find_tempo_seeds, "scan_input": scan_seeds,
              "tag_fields": tag_fields_seeds}
    for folder in sys.argv[1:] or makers:
        write(folder, makers[folder]())
