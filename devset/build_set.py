#!/usr/bin/python3
"""Builds metrovo-scan's labelled development set: the recipe, not the audio, lives in the repository.

Called by devset/make-devset.sh, which installs the Debian packages and compiles the two helpers.
Every clip is 30 s of audio with its tempo known from its source:
  click     our metronome clicks, the generator's setting (50..300 BPM)
  pattern   our drum patterns (rock, four on the floor, half time, breakbeat, shuffle, waltz,
            sparse, sixteenths, a small song), the generator's setting, within the tempi at
            which the style's quarter note is the beat a listener taps (FELT, 55..208 BPM)
  midi      the MIDI files of openttd-openmsx rendered by fluidsynth with a General MIDI sound
            font; the tempo map's quarter note, windows where the tempo map holds within 1 %
  module    the tracker modules of tecnoballz-data rendered by libopenmpt; 6 * tempo / speed,
            the four-row beat, windows where speed and tempo hold within 1 %
  drumkit   the demo songs of hydrogen, a drum machine, played on its recorded (sampled) drum
            kits and rendered by its h2cli; the song's one tempo, of the quarter note; the first
            30 s (or the whole song, from 20 s)
  change    our click tracks and drum patterns whose tempo changes, by a factor of 1.12 to 1.4 up
            or down, on the first beat from 15 s on (both tempi within FELT for a pattern);
            labelled with the geometric mean of the two, for the beats' metrical level: the
            tempo tables leave them out
  degraded  copies of clips of the kinds above: resampled faster or slower (tempo times the
            factor), time-stretched by sox (likewise), band-limited with noise, with reverb, or
            quiet (20, 30 or 40 dB down)
  fast      clicks (every style) and four-on-the-floor patterns (the kick on every beat, as
            speedcore and gabber count it) at 200..300 BPM, and copies of the tracker modules sped
            up until their beat lies there (tempo times the factor)
  none      audio without a beat, labelled 0: silence, white, pink and brown noise, steady tones
            and chords, speech from espeak-ng and slow pads of chords fading in and out at
            uneven times; each 6, 30 or 90 s long and at 0, -20 and -40 dB (silence once a length);
            and more speech, 30 s at 0 and -20 dB: other voices and languages, slow and fast,
            with pauses of uneven length between sentences, and spoken over a pad; lists read
            aloud (numbers, days, months, shopping), 20 s at 0 and -20 dB; and more lists and even
            speech, 20..50 s at 0 and -20 dB: 100..260 words a minute, five voices in four languages,
            counting to 100, a list over a pad, prose without pauses
sox runs with -R (a fixed seed for its noise and its dither) and modrender without dither, so the
copies are the same on every build; only h2cli, which renders in real time, may not be.
Held-out part: a source whose CRC-32 of its name is 0 mod 3 is held out, with every copy of it,
so no clip of the held-out part shares its music with the development part.
Beside every clip of music, NAME.beats holds its beats, one time in seconds a line, as the clip
was made: the generator's grid (click, pattern, change), the tempo map's quarter notes through the
MIDI file (midi), the start of every fourth row (module), the song's quarter notes from its start
(drumkit); a degraded copy takes its source's beats, divided by its speed or stretch factor.
Writes DIR/clips/*.wav, DIR/clips/*.beats and DIR/labels.tsv (name, kind, part, bpm, source, detail).
"""
import glob
import math
import os
import random
import re
import shutil
import subprocess
import sys
import zlib

import mido

DIR = sys.argv[1]
BIN = os.path.join(DIR, "bin")
CLIPS = os.path.join(DIR, "clips")
WORK = os.path.join(DIR, "work")
SECONDS = 30
SOUNDFONT = "/usr/share/sounds/sf2/TimGM6mb.sf2"
MIDI_GLOB = "/usr/share/games/openttd/baseset/openmsx/*.mid"
MODULE_GLOB = "/usr/share/games/tecnoballz/musics/*.mod"
SONG_GLOB = "/usr/share/hydrogen/data/demo_songs/*.h2song"

rows = []

# The quarter-note tempi at which each drum style's quarter note is the beat a listener taps.
# Listeners tap the metrical level nearest their preferred tempo, about 120 BPM (van Noorden and
# Moelants 1999; Moelants 2002), among the levels the music marks. Every style marks the bar or
# half bar with its kick and snare (half the quarter's tempo, a third in the waltz), so above
# 120 * sqrt(2) = 170 BPM (208 for the waltz) that slower level is nearer and is tapped: a
# backbeat at 200 is heard as one at 100. Styles whose hats mark eighths or sixteenths are tapped
# on the hats below 120 / sqrt(2) = 85 BPM (half time at 58 is heard as eighths at 117); the
# shuffle's triplets take over below 120 / sqrt(3) = 69; the waltz and the sparse style mark no
# subdivision and keep their quarter down to 55 (sparse always has its bass on the quarters, or
# nothing would mark them). Clicks mark one level only and keep the whole span 50..300.
FELT = {"rock": (85, 170), "four": (85, 170), "half": (85, 170), "break": (85, 170), "shuffle": (69, 170),
        "waltz": (55, 208), "sparse": (55, 170), "sixteenth": (85, 170), "song": (85, 170)}


def part_of(source):
    return "held" if zlib.crc32(source.encode()) % 3 == 0 else "dev"


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, **kw).stdout


def write_beats(name, times):
    with open(os.path.join(CLIPS, name + ".beats"), "w") as f:
        f.writelines("%.6f\n" % t for t in times)


def read_beats(name):
    with open(os.path.join(CLIPS, name + ".beats")) as f:
        return [float(line) for line in f]


def add(name, kind, bpm, source, detail):
    rows.append((name, kind, part_of(source), "%.3f" % bpm, source, detail))


def generated():
    rnd = random.Random(12)
    for style in ("beep", "wood", "thump"):
        for i in range(12):
            bpm = math.exp(rnd.uniform(math.log(50), math.log(300)))
            name = "click-%s-%02d" % (style, i)
            run([os.path.join(BIN, "gen"), os.path.join(CLIPS, name + ".wav"), "click", style, "%.3f" % bpm,
                 str(SECONDS), str(rnd.randrange(1, 1 << 31))])
            add(name, "click", bpm, name, style)
    for style in ("rock", "four", "half", "break", "shuffle", "waltz", "sparse", "sixteenth", "song"):
        lo, hi = FELT[style]
        for i in range(10):
            bpm = math.exp(rnd.uniform(math.log(lo), math.log(hi)))
            name = "pattern-%s-%02d" % (style, i)
            run([os.path.join(BIN, "gen"), os.path.join(CLIPS, name + ".wav"), "pattern", style, "%.3f" % bpm,
                 str(SECONDS), str(rnd.randrange(1, 1 << 31))])
            add(name, "pattern", bpm, name, style)


def changes():
    rnd = random.Random(78)
    styles = [("click", s) for s in ("beep", "wood", "thump") for _ in range(4)]
    styles += [("pattern", s) for s in ("rock", "four", "half", "break", "shuffle", "waltz", "sparse", "sixteenth")
               for _ in range(2)]
    for i, (kind, style) in enumerate(styles):
        lo, hi = FELT[style] if kind == "pattern" else (60, 240)
        factor = rnd.uniform(1.12, 1.4)
        first = math.exp(rnd.uniform(math.log(lo), math.log(hi / factor)))
        first, second = (first, first * factor) if rnd.random() < 0.5 else (first * factor, first)
        name = "change-%s-%02d" % (style, i)
        run([os.path.join(BIN, "gen"), os.path.join(CLIPS, name + ".wav"), kind, style, "%.3f" % first, str(SECONDS),
             str(rnd.randrange(1, 1 << 31)), "%.3f" % second, "15"])
        add(name, "change", math.sqrt(first * second), name, "%s %.1f to %.1f BPM at 15 s" % (style, first, second))


def fast():
    """Material whose beat lies at 200..300 BPM: only the 150..300 range reads it at its level."""
    rnd = random.Random(78)
    for style in ("beep", "wood", "thump"):
        for i in range(6):
            bpm = rnd.uniform(200, 300)
            name = "fast-click-%s-%02d" % (style, i)
            run([os.path.join(BIN, "gen"), os.path.join(CLIPS, name + ".wav"), "click", style, "%.3f" % bpm,
                 str(SECONDS), str(rnd.randrange(1, 1 << 31))])
            add(name, "fast", bpm, name, "click " + style)
    for i in range(8):
        bpm = rnd.uniform(200, 300)
        name = "fast-pattern-four-%02d" % i
        run([os.path.join(BIN, "gen"), os.path.join(CLIPS, name + ".wav"), "pattern", "four", "%.3f" % bpm,
             str(SECONDS), str(rnd.randrange(1, 1 << 31))])
        add(name, "fast", bpm, name, "pattern four")
    for name, kind, part, bpm, source, detail in [r for r in rows if r[1] == "module"]:
        if float(bpm) < 110:
            continue
        factor = rnd.uniform(200, 290) / float(bpm)
        out = "fast-speed-%s" % name
        run(["sox", "-R", os.path.join(CLIPS, name + ".wav"), "-b", "16", os.path.join(CLIPS, out + ".wav"),
             "speed", "%.4f" % factor, "rate", "44100"])
        write_beats(out, [t / factor for t in read_beats(name) if t / factor < SECONDS / factor])
        add(out, "fast", float(bpm) * factor, source, "speed %.2f of module" % factor)


def tempo_segments(path):
    """(start seconds, BPM of the quarter note) for each stretch of the tempo map, the length, and
    the time of every quarter note."""
    m = mido.MidiFile(path)
    events = []
    for track in m.tracks:
        tick = 0
        for msg in track:
            tick += msg.time
            if msg.type == "set_tempo":
                events.append((tick, msg.tempo))
    events.sort()
    segments, seconds, last_tick, tempo = [], 0.0, 0, 500000  # the MIDI default, 120 BPM
    segments.append((0.0, 60e6 / tempo))
    for tick, t in events:
        seconds += (tick - last_tick) * tempo / 1e6 / m.ticks_per_beat
        last_tick, tempo = tick, t
        segments.append((seconds, 60e6 / t))
    # The quarter notes: tick k * ticks per beat, through the same tempo map.
    length = m.length  # mido walks the whole file for it
    quarters, seconds, last_tick, tempo, i = [], 0.0, 0, 500000, 0
    while not quarters or quarters[-1] <= length:
        tick = len(quarters) * m.ticks_per_beat
        while i < len(events) and events[i][0] <= tick:
            seconds += (events[i][0] - last_tick) * tempo / 1e6 / m.ticks_per_beat
            last_tick, tempo = events[i]
            i += 1
        quarters.append(seconds + (tick - last_tick) * tempo / 1e6 / m.ticks_per_beat)
    return segments, length, quarters


def tempo_over(segments, start, end):
    inside = [bpm for s, bpm in segments if start < s < end]
    before = [bpm for s, bpm in segments if s <= start][-1]
    values = inside + [before]
    return min(values), max(values)


def midi():
    for path in sorted(glob.glob(MIDI_GLOB)):
        base = "midi-" + os.path.splitext(os.path.basename(path))[0]
        segments, length, quarters = tempo_segments(path)
        whole = os.path.join(WORK, base + ".wav")
        run(["fluidsynth", "-q", "-n", "-i", "-g", "0.6", "-r", "44100", "-T", "wav", "-F", whole, SOUNDFONT, path])
        for k, start in enumerate((4.0, 40.0)):
            if start + SECONDS > length:
                continue
            lo, hi = tempo_over(segments, start, start + SECONDS)
            if hi > lo * 1.01:
                continue
            name = "%s-%d" % (base, k)
            run(["sox", "-R", whole, "-b", "16", os.path.join(CLIPS, name + ".wav"), "trim", str(start), str(SECONDS)])
            write_beats(name, [q - start for q in quarters if start <= q < start + SECONDS])
            add(name, "midi", lo, base, "from %.0f s" % start)


def modules():
    for path in sorted(glob.glob(MODULE_GLOB)):
        base = "module-" + os.path.splitext(os.path.basename(path))[0]
        for k, start in enumerate((0.0, 40.0)):
            name = "%s-%d" % (base, k)
            out = os.path.join(CLIPS, name + ".wav")
            lo, hi, got = map(float, run([os.path.join(BIN, "modrender"), path, out, str(start), str(SECONDS)]).split())
            if got < SECONDS - 1 or hi > lo * 1.01 or lo <= 0:
                os.remove(out)
                os.remove(out[:-4] + ".beats")
                continue
            add(name, "module", lo, base, "from %.0f s" % start)


def drumkits():
    """The demo songs of the hydrogen drum machine, played on its recorded drum kits."""
    songs = sorted(glob.glob(SONG_GLOB))
    # h2cli renders in real time: all songs at once.
    renders = []
    for path in songs:
        whole = os.path.join(WORK, "drumkit-" + os.path.splitext(os.path.basename(path))[0] + ".wav")
        renders.append(subprocess.Popen(["timeout", "600", "h2cli", "-s", path, "-o", whole],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    for p in renders:
        p.wait()
    for path in songs:
        base = "drumkit-" + os.path.splitext(os.path.basename(path))[0]
        whole = os.path.join(WORK, base + ".wav")
        with open(path) as f:
            text = f.read()
        # One tempo for the whole song, in quarter notes (48 ticks each; the bars are 192).
        tempi = re.findall(r"<bpm>([0-9.]+)</bpm>", text)
        if len(tempi) != 1 or "<timeLine>" in text or not os.path.exists(whole):
            continue
        length = float(run(["soxi", "-D", whole]))
        if length < 20:
            continue
        name = base
        run(["sox", "-R", whole, "-b", "16", os.path.join(CLIPS, name + ".wav"), "trim", "0", str(min(SECONDS, length))])
        beat = 60 / float(tempi[0])
        write_beats(name, [k * beat for k in range(int(min(SECONDS, length) / beat) + 1) if k * beat < min(SECONDS, length)])
        add(name, "drumkit", float(tempi[0]), base, "%.0f s" % min(SECONDS, length))


def degraded():
    rnd = random.Random(34)
    originals = [r for r in rows if r[1] in ("pattern", "midi", "module")]
    for i, (name, kind, part, bpm, source, detail) in enumerate(originals):
        if i % 3:
            continue
        how = ("speed", "stretch", "band", "reverb")[i // 3 % 4]
        src, out = os.path.join(CLIPS, name + ".wav"), os.path.join(CLIPS, "degraded-%s-%s.wav" % (how, name))
        factor = 1.0
        if how in ("speed", "stretch"):
            factors = (0.71, 0.8, 0.89, 1.12, 1.26, 1.41) if how == "speed" else (0.75, 0.85, 1.18, 1.33)
            k = rnd.randrange(len(factors))
            factor = factors[k]
            # A copy of a drum pattern stays where its quarter note is still the beat tapped
            # (FELT): outside, the mirrored factor (the lists are symmetric) brings it back in.
            if kind == "pattern" and not FELT[detail][0] <= float(bpm) * factor <= FELT[detail][1]:
                factor = factors[-1 - k]
        if how == "speed":
            run(["sox", "-R", src, "-b", "16", out, "speed", str(factor), "rate", "44100"])
        elif how == "stretch":
            run(["sox", "-R", src, "-b", "16", out, "tempo", "-m", str(factor)])
        elif how == "band":
            noise = os.path.join(WORK, "noise.wav")
            run(["sox", "-R", "-n", "-r", "44100", "-c", "1", "-b", "16", noise, "synth", str(SECONDS), "pinknoise", "vol", "0.05"])
            run(["sox", "-R", "-m", src, noise, "-b", "16", out, "sinc", "300-3400", "trim", "0", str(SECONDS)])
        else:
            run(["sox", "-R", src, "-b", "16", out, "reverb", "60", "50", "100", "gain", "-n", "-3"])
        # Faster or slower by the factor, from the same first sample; the other copies keep the times.
        write_beats(os.path.basename(out)[:-4], [t / factor for t in read_beats(name) if t / factor < SECONDS / factor])
        add(os.path.basename(out)[:-4], "degraded", float(bpm) * factor, source, "%s %.2f of %s" % (how, factor, kind))


def quiet():
    """Quiet copies, kept apart from the other degraded copies so that those stay as they were."""
    originals = [r for r in rows if r[1] in ("pattern", "midi", "module", "drumkit")]
    for i, (name, kind, part, bpm, source, detail) in enumerate(originals):
        if i % 3 != 1:
            continue
        db = (20, 30, 40)[i // 3 % 3]
        out = os.path.join(CLIPS, "degraded-quiet-%s.wav" % name)
        run(["sox", "-R", os.path.join(CLIPS, name + ".wav"), "-b", "16", out, "gain", "-%d" % db])
        write_beats(os.path.basename(out)[:-4], read_beats(name))
        add(os.path.basename(out)[:-4], "degraded", float(bpm), source, "quiet -%d dB of %s" % (db, kind))


SPEECH = (
    "The committee met again on Tuesday afternoon to go over the figures for the new library wing. "
    "Several members asked why the heating costs had risen so sharply since the spring, and the "
    "treasurer explained that the old boiler had been replaced twice. After a long discussion about "
    "the reading room, the chairman suggested that they visit the site together next month, weather "
    "permitting, and write up their impressions before the autumn meeting. Nobody objected, although "
    "one member pointed out that the car park would be closed for resurfacing until the end of June. "
)


# The same sort of text in the other languages spoken, so each voice reads words of its own.
SPEECH_IN = {
    "de": "Der Ausschuss traf sich am Dienstag wieder, um die Zahlen für den neuen Flügel der Bibliothek "
          "durchzugehen. Mehrere Mitglieder fragten, warum die Heizkosten seit dem Frühjahr so stark gestiegen "
          "seien, und der Kassenwart erklärte, dass der alte Kessel zweimal ersetzt worden war. ",
    "fr-fr": "Le comité s'est réuni mardi après-midi pour examiner les chiffres de la nouvelle aile de la "
             "bibliothèque. Plusieurs membres ont demandé pourquoi le chauffage coûtait tellement plus cher "
             "depuis le printemps, et le trésorier a expliqué que la vieille chaudière avait été remplacée deux fois. ",
    "es": "El comité se reunió de nuevo el martes por la tarde para revisar las cifras del nuevo ala de la "
          "biblioteca. Varios miembros preguntaron por qué los gastos de calefacción habían subido tanto desde "
          "la primavera, y el tesorero explicó que la vieja caldera se había cambiado dos veces. ",
    "it": "Il comitato si è riunito di nuovo martedì pomeriggio per esaminare le cifre della nuova ala della "
          "biblioteca. Diversi membri hanno chiesto perché le spese di riscaldamento fossero aumentate così tanto "
          "dalla primavera, e il tesoriere ha spiegato che la vecchia caldaia era stata sostituita due volte. ",
    "pl": "Komitet zebrał się ponownie we wtorek po południu, aby przejrzeć liczby dotyczące nowego skrzydła "
          "biblioteki. Kilku członków pytało, dlaczego koszty ogrzewania tak bardzo wzrosły od wiosny, a skarbnik "
          "wyjaśnił, że stary kocioł wymieniono dwa razy. ",
    "nl": "De commissie kwam dinsdagmiddag opnieuw bijeen om de cijfers voor de nieuwe vleugel van de "
          "bibliotheek door te nemen. Verschillende leden vroegen waarom de stookkosten sinds het voorjaar zo "
          "sterk waren gestegen, en de penningmeester legde uit dat de oude ketel twee keer was vervangen. ",
}


def make_pad(rnd, base, length, out, volume=0.3):
    """Chords of three sines fading in and out over seconds, at uneven times: a pad's swell is an
    onset, but none recurs at a beat."""
    parts, t = [], 0.0
    while t < length:
        dur = rnd.uniform(3, 8)
        root = 110 * 2 ** (rnd.randrange(0, 12) / 12)
        f = os.path.join(WORK, "%s-%d.wav" % (base, len(parts)))
        run(["sox", "-R", "-c", "3", "-r", "44100", "-n", "-b", "16", f, "synth", "%.2f" % dur,
             "sine", "%.2f" % root, "sine", "%.2f" % (root * 1.26), "sine", "%.2f" % (root * 1.5),
             "remix", "-", "fade", "h", "%.2f" % rnd.uniform(1.5, dur / 2), "%.2f" % dur,
             "%.2f" % rnd.uniform(1.5, dur / 2), "vol", "%g" % volume, "pad", "%.2f" % t])
        parts.append(f)
        t += rnd.uniform(2, 6)
    run(["sox", "-R", "-m"] + parts + ["-b", "16", out, "trim", "0", str(length)] if len(parts) > 1 else
        ["sox", "-R", parts[0], "-b", "16", out, "trim", "0", str(length)])


def more_speech():
    """Speech as a library holds it: many voices and languages, slow and fast, with pauses, over
    music without a beat. Each 30 s at 0 and -20 dB."""
    rnd = random.Random(90)
    text = SPEECH * 3
    configs = []
    for voice in ("en-us+f3", "en-gb-x-rp+m7", "en-029", "en-us-nyc+f5", "en-gb+klatt", "en-us+croak"):
        configs.append(("voice-" + voice.replace("+", "-"), voice, rnd.randrange(150, 190), text, None))
    for lang, said in SPEECH_IN.items():
        configs.append(("lang-" + lang, lang, rnd.randrange(140, 180), said * 4, None))
    for wpm in (80, 110, 260, 380):
        configs.append(("speed-%d" % wpm, "en-us", wpm, text, None))
    for k, voice in enumerate(("en-gb", "en-us+m3", "de", "fr-fr")):
        configs.append(("pauses-%d" % k, voice, rnd.randrange(140, 190), None, "pauses"))
    for k, voice in enumerate(("en-us", "en-gb-scotland+f2", "es", "it")):
        configs.append(("over-pad-%d" % k, voice, rnd.randrange(140, 190), text if k < 2 else SPEECH_IN[voice] * 4,
                        "pad"))
    for tag, voice, wpm, said_text, how in configs:
        base = "none-speech-%s-30" % tag
        whole = os.path.join(WORK, base + ".wav")
        said = os.path.join(WORK, base + "-said.wav")
        if how == "pauses":
            # Sentence by sentence, each followed by a silence of 0.3..2.5 s: uneven, as people pause.
            parts = []
            lines = [x.strip() + "." for x in SPEECH_IN.get(voice.split("+")[0], SPEECH).split(".") if x.strip()]
            for i in range(3 * len(lines)):
                f = os.path.join(WORK, "%s-%d.wav" % (base, i))
                run(["espeak-ng", "-v", voice, "-s", str(wpm), "-w", f, lines[i % len(lines)]])
                g = os.path.join(WORK, "%s-%d-r.wav" % (base, i))
                run(["sox", "-R", f, "-r", "44100", "-c", "1", "-b", "16", g, "pad", "0", "%.2f" % rnd.uniform(0.3, 2.5)])
                parts.append(g)
            run(["sox", "-R"] + parts + ["-b", "16", said])
        else:
            run(["espeak-ng", "-v", voice, "-s", str(wpm), "-w", said, said_text])
        if how == "pad":
            voiced, pad = os.path.join(WORK, base + "-v.wav"), os.path.join(WORK, base + "-pad.wav")
            run(["sox", "-R", said, "-r", "44100", "-c", "1", "-b", "16", voiced, "trim", "0", "30"])
            make_pad(rnd, base, 30, pad, 0.15)
            run(["sox", "-R", "-m", voiced, pad, "-b", "16", whole, "trim", "0", "30"])
        else:
            run(["sox", "-R", said, "-r", "44100", "-c", "1", "-b", "16", whole, "trim", "0", "30"])
        for db in (0, 20):
            name = "%s-%d" % (base, db)
            run(["sox", "-R", whole, "-b", "16", os.path.join(CLIPS, name + ".wav"), "gain", "-n", "-%d" % (3 + db)])
            add(name, "none", 0.0, base, "%s, %d wpm%s, at -%d dB" % (voice, wpm, ", " + how if how else "", db))


# Lists read aloud: words of one to three syllables at the synthesiser's even pace.
LISTS = {
    "numbers": "one, two, three, four, five, six, seven, eight, nine, ten, eleven, twelve, thirteen, fourteen, "
               "fifteen, sixteen, seventeen, eighteen, nineteen, twenty. ",
    "days": "Monday. Tuesday. Wednesday. Thursday. Friday. Saturday. Sunday. ",
    "shopping": "apples, bread, milk, eggs, cheese, butter, flour, sugar, rice, beans, onions, carrots, potatoes, "
                "tomatoes, lettuce, oranges, bananas, grapes. ",
    "months": "January. February. March. April. May. June. July. August. September. October. November. December. ",
}


def lists():
    """Lists read aloud, 20 s at 0 and -20 dB: speech at its most even, and still no beat."""
    for what, text in LISTS.items():
        for wpm in (120, 175):
            base = "none-list-%s-%d" % (what, wpm)
            said, whole = os.path.join(WORK, base + "-said.wav"), os.path.join(WORK, base + ".wav")
            run(["espeak-ng", "-v", "en-us", "-s", str(wpm), "-w", said, text * 4])
            run(["sox", "-R", said, "-r", "44100", "-c", "1", "-b", "16", whole, "trim", "0", "20"])
            for db in (0, 20):
                name = "%s-%d" % (base, db)
                run(["sox", "-R", whole, "-b", "16", os.path.join(CLIPS, name + ".wav"), "gain", "-n", "-%d" % (3 + db)])
                add(name, "none", 0.0, base, "%s read at %d wpm, 20 s at -%d dB" % (what, wpm, db))


# The same lists in the other languages read, and counting aloud, which every language can.
LISTS_IN = {
    "fr-fr": {"numbers": "un, deux, trois, quatre, cinq, six, sept, huit, neuf, dix, onze, douze, treize, quatorze, "
                         "quinze, seize, dix-sept, dix-huit, dix-neuf, vingt. ",
              "days": "lundi. mardi. mercredi. jeudi. vendredi. samedi. dimanche. "},
    "de": {"numbers": "eins, zwei, drei, vier, fünf, sechs, sieben, acht, neun, zehn, elf, zwölf, dreizehn, vierzehn, "
                      "fünfzehn, sechzehn, siebzehn, achtzehn, neunzehn, zwanzig. ",
           "days": "Montag. Dienstag. Mittwoch. Donnerstag. Freitag. Samstag. Sonntag. "},
    "es": {"numbers": "uno, dos, tres, cuatro, cinco, seis, siete, ocho, nueve, diez, once, doce, trece, catorce, "
                      "quince, dieciséis, diecisiete, dieciocho, diecinueve, veinte. ",
           "days": "lunes. martes. miércoles. jueves. viernes. sábado. domingo. "},
}


def more_lists():
    """Lists and even speech at more paces (100..260 words a minute), voices and languages, 20..50 s
    long, at 0 and -20 dB: numbers, days and months, counting from 1 to 100, a list over a pad, and
    prose read without pauses. The most even speech there is, and still no beat."""
    rnd = random.Random(47)
    counted = ", ".join(str(n) for n in range(1, 101)) + ". "
    configs = []
    for voice, lang in (("en-us", "en"), ("en-gb-x-rp+f3", "en"), ("fr-fr", "fr-fr"), ("de+m3", "de"), ("es", "es")):
        said = dict(LISTS if lang == "en" else LISTS_IN[lang], counted=counted)
        for what, text in said.items():
            for k in range(2):
                configs.append(("list-%s-%s-%d" % (voice.replace("+", "-"), what, k), voice, rnd.randrange(100, 261),
                                text * 12, rnd.randrange(20, 51), None))
    for k, (voice, what) in enumerate((("en-us", "numbers"), ("en-gb", "days"), ("fr-fr", "numbers"), ("de", "days"))):
        text = (LISTS if voice.startswith("en") else LISTS_IN[voice])[what]
        configs.append(("list-over-pad-%d" % k, voice, rnd.randrange(100, 261), text * 12, rnd.randrange(20, 51), "pad"))
    for k, voice in enumerate(("en-us", "en-us+m7", "en-gb-x-rp", "fr-fr", "de", "es", "en-029", "en-us+f2")):
        text = SPEECH * 3 if voice.startswith("en") else SPEECH_IN[voice] * 6
        configs.append(("speech-even-%d" % k, voice, rnd.randrange(100, 261), text, rnd.randrange(20, 51), None))
    for tag, voice, wpm, text, length, how in configs:
        base = "none-%s" % tag
        said, whole = os.path.join(WORK, base + "-said.wav"), os.path.join(WORK, base + ".wav")
        run(["espeak-ng", "-v", voice, "-s", str(wpm), "-w", said, text])
        if how == "pad":
            voiced, pad = os.path.join(WORK, base + "-v.wav"), os.path.join(WORK, base + "-pad.wav")
            run(["sox", "-R", said, "-r", "44100", "-c", "1", "-b", "16", voiced, "trim", "0", str(length)])
            make_pad(rnd, base, length, pad, 0.15)
            run(["sox", "-R", "-m", voiced, pad, "-b", "16", whole, "trim", "0", str(length)])
        else:
            run(["sox", "-R", said, "-r", "44100", "-c", "1", "-b", "16", whole, "trim", "0", str(length)])
        for db in (0, 20):
            name = "%s-%d" % (base, db)
            run(["sox", "-R", whole, "-b", "16", os.path.join(CLIPS, name + ".wav"), "gain", "-n", "-%d" % (3 + db)])
            add(name, "none", 0.0, base, "%s, %d wpm%s, %d s at -%d dB" % (voice, wpm, ", " + how if how else "",
                                                                       length, db))


def negatives():
    """Audio without a beat: what a library also holds and what must read as no tempo."""
    rnd = random.Random(56)
    sources = [("silence", None)]
    sources += [(c, ["synth", "%(d)s", c + "noise"]) for c in ("white", "pink", "brown")]
    sources += [("tone-440", ["synth", "%(d)s", "sine", "440"]), ("tone-110", ["synth", "%(d)s", "sine", "110"])]
    sources += [("chord-major", "chord"), ("chord-minor-saw", "chord")]
    sources += [("speech-%s" % v, "speech") for v in ("en-gb", "en-us", "en-gb-scotland")]
    sources += [("pad-%d" % k, "pad") for k in range(3)]
    for length in (6, 30, 90):
        for kind, how in sources:
            base = "none-%s-%d" % (kind, length)
            whole = os.path.join(WORK, base + ".wav")
            if how is None:
                run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "16", whole, "trim", "0", str(length)])
                add(base, "none", 0.0, base, "%d s" % length)
                shutil.copy(whole, os.path.join(CLIPS, base + ".wav"))
                continue
            if isinstance(how, list):
                run(["sox", "-R", "-n", "-r", "44100", "-c", "1", "-b", "16", whole] + [a % {"d": length} for a in how])
            elif how == "chord":
                wave = "sawtooth" if "saw" in kind else "sine"
                freqs = ("220", "261.63", "329.63") if "minor" in kind else ("261.63", "329.63", "392")
                synth = ["synth", str(length)] + [x for f in freqs for x in (wave, f)]
                run(["sox", "-R", "-c", "3", "-r", "44100", "-n", "-b", "16", whole] + synth + ["remix", "-"])
            elif how == "speech":
                voice = kind[len("speech-"):]
                said = os.path.join(WORK, base + "-said.wav")
                run(["espeak-ng", "-v", voice, "-s", str(rnd.randrange(140, 190)), "-w", said, SPEECH * 3])
                run(["sox", "-R", said, "-r", "44100", "-b", "16", whole, "trim", "0", str(length)])
            else:
                make_pad(rnd, base, length, whole)
            for db in (0, 20, 40):
                name = "%s-%d" % (base, db)
                run(["sox", "-R", whole, "-b", "16", os.path.join(CLIPS, name + ".wav"), "gain", "-n", "-%d" % (3 + db)])
                add(name, "none", 0.0, base, "%d s at -%d dB" % (length, db))


def main():
    for d in (CLIPS, WORK):
        os.makedirs(d, exist_ok=True)
    generated()
    midi()
    modules()
    drumkits()
    degraded()
    quiet()
    changes()
    negatives()
    fast()
    more_speech()
    lists()
    more_lists()
    with open(os.path.join(DIR, "labels.tsv"), "w") as f:
        f.write("name\tkind\tpart\tbpm\tsource\tdetail\n")
        for r in rows:
            f.write("\t".join(r) + "\n")
    held = sum(1 for r in rows if r[2] == "held")
    print("%d clips, %d held out, in %s" % (len(rows), held, CLIPS))


main()
