"""End-to-end runs of the live beat outputs: beat_test.py SERVER CASE METROVO TRACK_TOOL ARTIFACT_DIR.

The real metrovo records a click track written into a private sound server's pipe source at real
time in 10 ms chunks, and sends OSC to a receiver on 127.0.0.1 and MIDI clock to a private jackd
(dummy backend) whose MIDI reader records each event's frame and monotonic time. SERVER is pulseaudio or pipewire. Cases:
  steady        120 BPM: from 15 s in every beat arrives on time, /metrovo/tempo is the readout,
                the MIDI clock runs at the readout; the window closed while sending ends with 0,
                and lock 0 and Stop go out
  silence       the music stops: lock 0, no more beats and MIDI Stop within 6 s
  tempo_change  100 BPM, then 140 BPM: the beats follow at the new tempo, never at another level
  restart       the sound server dies while sending and comes back: the beats come back on time
Measurements go to ARTIFACT_DIR/beat-SERVER-CASE.json; the checks hold loose bounds only.
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import time

import harness
from harness import wait_until
from private_servers import Jackd, OscReceiver, TimedFeeder

SERVER, CASE, METROVO, TRACK_TOOL, ARTIFACTS = sys.argv[1:6]
os.makedirs(ARTIFACTS, exist_ok=True)
NAME = f"beat-{SERVER}-{CASE}"
RATE = 44100
STEADY_FROM_S = 15


def beat_samples(bpm, seconds, first=0):
    step = 60.0 * RATE / bpm
    return [first + round(n * step) for n in range(int(seconds * RATE / step) + 1) if n * step < seconds * RATE]


def readout():
    """The readout through the accessibility bus; the program's objects may take a moment to appear there."""
    def text():
        field = harness.find_named("Tempo")
        return harness.text_of(field).strip() if field else ""
    try:
        return wait_until(text, 10, step=0.5, what="the readout on the accessibility bus")
    except TimeoutError:
        return ""


class Run:
    """Xvfb, the sound server, jackd with its dump, the OSC receiver and metrovo recording."""

    def __init__(self, extra_args=()):
        self.extra_args = list(extra_args)

    def __enter__(self):
        self.xvfb = harness.Xvfb().__enter__()
        self.pulse = harness.SERVERS[SERVER]().__enter__()
        self.jack = Jackd(self.pulse.runtime).__enter__()
        self.jack.start_dump(os.path.join(os.path.dirname(TRACK_TOOL), "e2e_midi_reader"))
        self.osc = OscReceiver()
        self.osc.start()
        env = dict(os.environ)
        env.update(self.jack.client_env())
        self.log = open(os.path.join(ARTIFACTS, f"{NAME}-metrovo.log"), "w")
        self.proc = subprocess.Popen([METROVO, "--osc", f"127.0.0.1:{self.osc.port}", "--midi-clock"] + self.extra_args,
                                     env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        wait_until(lambda: harness.window_ids("Metrovo"), 20, what="the Metrovo window")
        wait_until(lambda: "metrovo:clock" in self.jack.ports(), 10, what="the port metrovo:clock")
        self.jack.connect("metrovo:clock")
        wait_until(self.pulse.recording_streams, 10, what="the recording stream")
        self.feeder = None
        return self

    def feed(self, pcm):
        self.feeder = TimedFeeder(self.pulse.fifo)
        self.feeder.play(pcm)
        self.feeder.start()
        wait_until(lambda: self.feeder.music_sample is not None, 5, what="the feeder")
        return self.feeder

    def close(self):
        rc = harness.close_window(self.proc)
        assert rc == 0, f"exit code {rc}"

    def __exit__(self, *exc):
        harness.stop_process(self.proc)
        self.log.close()
        if self.feeder:
            self.feeder.stop()
        self.osc.stop()
        self.jack.__exit__()
        self.pulse.__exit__()
        self.xvfb.__exit__()


def beat_errors(run, truth_samples, from_ns, to_ns, feeder=None):
    """Matches the /metrovo/beat arrivals in [from_ns, to_ns] with the true beats (the moments their
    first samples reached the server): (errors in ms of the hits, true beats missed, extra arrivals)."""
    feeder = feeder or run.feeder
    truth = [t for t in (feeder.heard_at(s) for s in truth_samples) if t is not None and from_ns <= t <= to_ns]
    arrivals = [t for t, _ in run.osc.of("/metrovo/beat") if from_ns - 70e6 <= t <= to_ns + 70e6]
    errors, missed, used = [], 0, set()
    for t in truth:
        best = min(((abs(a - t), i) for i, a in enumerate(arrivals) if i not in used), default=None)
        if best is None or best[0] > 70e6:
            missed += 1
            continue
        used.add(best[1])
        errors.append((arrivals[best[1]] - t) / 1e6)
    extra = sum(1 for i, a in enumerate(arrivals) if i not in used and from_ns + 70e6 <= a <= to_ns - 70e6)
    return errors, missed, extra


def summary(errors):
    if not errors:
        return {}
    absolute = sorted(abs(e) for e in errors)
    return {"beats": len(errors), "median_ms": round(statistics.median(errors), 2),
            "median_abs_ms": round(statistics.median(absolute), 2),
            "p95_abs_ms": round(absolute[min(len(absolute) - 1, int(0.95 * len(absolute)))], 2),
            "jitter_ms": round(statistics.pstdev(errors), 3)}


def midi_stats(events, from_ns, to_ns, rate=48000):
    """The clock's tempo and intervals from its ticks (frame, monotonic ns, byte) in [from_ns, to_ns].
    The tempo is timed on the monotonic clock: the dummy backend's frames fall behind real time on a
    busy machine. It is the median over pairs of ticks half the run apart of their time per tick, so
    a reader that woke late now and then moves it by nothing. A reader that missed a cycle lost the
    ticks in it: each tick is numbered by the ticks its gap from the last one spans, so that a lost
    tick does not stretch the ticks around it (the clock's own count is the unit tests' concern).
    The intervals are in frames at the nominal rate: where the clock puts each tick inside the
    server's periods."""
    ticks = [(f, t) for f, t, s in events if s == 0xF8 and from_ns <= t <= to_ns]
    intervals = [(b[0] - a[0]) * 1000 / rate for a, b in zip(ticks, ticks[1:])]
    if len(intervals) < 24:
        return {}
    gap_ns = statistics.median(b[1] - a[1] for a, b in zip(ticks, ticks[1:]))
    number = [0]
    for a, b in zip(ticks, ticks[1:]):
        number.append(number[-1] + max(1, round((b[1] - a[1]) / gap_ns)))
    half = len(ticks) // 2
    per_tick_ns = statistics.median((ticks[i + half][1] - ticks[i][1]) / (number[i + half] - number[i])
                                    for i in range(len(ticks) - half))
    middle = statistics.median(intervals)
    return {"ticks": len(ticks), "lost": number[-1] + 1 - len(ticks), "bpm": round(60e9 / (24 * per_tick_ns), 3),
            "bpm_frames": round(60000 / (24 * statistics.fmean(intervals)), 3),
            "interval_sd_ms": round(statistics.pstdev(intervals), 4),
            "interval_range_ms": round(max(intervals) - min(intervals), 4),
            # Where the uneven intervals sit (s from the first tick, ms): a regrid, a late cycle.
            "uneven": [(round((ticks[i][1] - ticks[0][1]) / 1e9, 2), round(d, 3))
                       for i, d in enumerate(intervals) if abs(d - middle) > 0.1][:20]}


def save(result):
    path = os.path.join(ARTIFACTS, f"{NAME}.json")
    with open(path, "w") as f:
        json.dump(result, f, indent=1)
    print(json.dumps(result), flush=True)


def case_steady():
    seconds = 40
    with Run() as run:
        feeder = run.feed(harness.click_track(TRACK_TOOL, 120, seconds + 10))
        time.sleep(seconds)
        start = feeder.written_at(feeder.music_sample)
        shown = readout()
        tempo = run.osc.of("/metrovo/tempo")
        midi_before_close = run.jack.timed_events()
        run.close()
        closed = time.monotonic_ns()
        time.sleep(0.5)
        errors, missed, extra = beat_errors(run, beat_samples(120, seconds + 10, feeder.music_sample),
                                            start + STEADY_FROM_S * 10**9, start + (seconds - 1) * 10**9)
        events = run.jack.events()
        # The last 15 s of ticks before the close, the grid steady there.
        last = max((t for _, t, s in midi_before_close if s == 0xF8), default=0)
        steady = midi_stats(midi_before_close, last - 15 * 10**9, last)
        locks = run.osc.of("/metrovo/lock")
        non_clock = [(f, hex(s)) for f, _, s in midi_before_close if s != 0xF8]
        music = [feeder.written_at(b) for b in beat_samples(120, seconds + 10, feeder.music_sample)]
        music = [t for t in music if t is not None]
        off = [(round((a - start) / 1e9, 2), round(min((a - t for t in music), key=abs) / 1e6, 1))
               for a, _ in run.osc.of("/metrovo/beat")]
        result = {"osc": summary(errors), "missed": missed, "extra": extra, "readout": shown,
                  "beats_s_error_ms": off, "locks": [(round((t - start) / 1e9, 2), v) for t, v in locks],
                  "tempo_osc": tempo[-1][1] if tempo else None, "midi": steady,
                  "lock_after_close": [v for t, v in locks if t >= closed - 10**9][-1:], "midi_other": non_clock,
                  "midi_after_close": [hex(s) for f, s in events[len(midi_before_close):] if s != 0xF8]}
        save(result)
        assert errors, "no beat arrived"
        assert missed == 0 and extra == 0, f"{missed} beats missed, {extra} extra"
        assert abs(statistics.median(errors)) <= 35, f"beats {statistics.median(errors):.1f} ms off"
        # The two are read a moment apart: one step of the readout may be on its way.
        assert tempo and abs(tempo[-1][1] - float(shown)) <= 0.15, f"/metrovo/tempo {tempo[-1:]} against the readout {shown}"
        assert steady and abs(steady["bpm"] - float(shown)) <= 0.5, f"MIDI clock {steady} against {shown}"
        assert locks and locks[-1][1] == 0, "lock 0 at the close"
        assert events and events[-1][1] == 0xFC, f"MIDI Stop last: {events[-3:]}"
        assert 0xFA in [s for _, s in events], "MIDI Start after lock"


def case_silence():
    seconds = 25
    with Run() as run:
        feeder = run.feed(harness.click_track(TRACK_TOOL, 120, seconds))
        time.sleep(seconds + 8)
        end = feeder.written_at(feeder.music_sample + seconds * RATE - 1)
        beats = run.osc.of("/metrovo/beat")
        locks = run.osc.of("/metrovo/lock")
        events = run.jack.events()
        last_beat = max((t for t, _ in beats), default=0)
        lost = [t for t, v in locks if v == 0 and t > end - 10**9]
        result = {"last_beat_after_end_s": round((last_beat - end) / 1e9, 2),
                  "lock0_after_end_s": round((lost[0] - end) / 1e9, 2) if lost else None,
                  "midi_stop": 0xFC in [s for _, s in events]}
        save(result)
        run.close()
        assert any(v == 1 for _, v in locks), "the beat was never locked"
        assert lost and lost[0] - end <= 6e9, f"lock 0 {result['lock0_after_end_s']} s after the music"
        assert last_beat - end <= 6e9, f"a beat {result['last_beat_after_end_s']} s after the music"
        assert result["midi_stop"], "MIDI Stop when the beat was lost"


def case_tempo_change():
    first, second = 25, 30
    with Run() as run:
        pcm = harness.click_track(TRACK_TOOL, 100, first) + harness.click_track(TRACK_TOOL, 140, second)
        feeder = run.feed(pcm)
        time.sleep(first + second - 1)
        shown = readout()
        change = feeder.written_at(feeder.music_sample + first * RATE)
        late = [t for t, _ in run.osc.of("/metrovo/beat") if t > change + (second - 11) * 10**9]
        intervals = [(b - a) / 1e6 for a, b in zip(late, late[1:])]
        errors, missed, extra = beat_errors(run, beat_samples(140, second, feeder.music_sample + first * RATE),
                                            change + (second - 11) * 10**9, change + (second - 2) * 10**9)
        result = {"readout": shown, "late_intervals_ms": [round(i, 1) for i in intervals], "osc": summary(errors),
                  "missed": missed, "extra": extra}
        save(result)
        run.close()
        assert abs(float(shown or 0) - 140) <= 1, f"readout {shown}"
        assert intervals and all(abs(i - 60000 / 140) <= 60 for i in intervals), f"beat intervals {intervals}"
        assert missed <= 1 and extra == 0, f"{missed} missed, {extra} extra at the new tempo"


def case_restart():
    seconds = 60
    with Run() as run:
        pcm = harness.click_track(TRACK_TOOL, 120, seconds)
        feeder = run.feed(pcm)
        time.sleep(20)
        assert any(v == 1 for _, v in run.osc.of("/metrovo/lock")), "locked before the restart"
        run.pulse.kill()
        feeder.stop()
        time.sleep(2)
        run.pulse.restart()
        wait_until(run.pulse.recording_streams, 20, what="metrovo recording again")
        restarted = time.monotonic_ns()
        second = run.feed(pcm[(22 * RATE) * 2:])
        time.sleep(30)
        start = second.written_at(second.music_sample)
        errors, missed, extra = beat_errors(run, beat_samples(120, seconds - 22, second.music_sample),
                                            start + 20 * 10**9, start + 29 * 10**9, feeder=second)
        # The tracker counts samples, so it may hold its lock over the gap; what counts is that the
        # beats after it fall on the music as it is heard now.
        locks = [(round((t - restarted) / 1e9, 1), v) for t, v in run.osc.of("/metrovo/lock")]
        result = {"osc_after_restart": summary(errors), "missed": missed, "extra": extra, "locks_s_from_restart": locks}
        save(result)
        run.close()
        assert errors and missed <= 1 and abs(statistics.median(errors)) <= 35, f"after the restart: {result}"


CASES = {"steady": case_steady, "silence": case_silence, "tempo_change": case_tempo_change, "restart": case_restart}


class CaseTimeout(Exception):
    """Not a TimeoutError: the waits that expect one (the readout's) must not swallow it."""


def give_up(signum, frame):
    raise CaseTimeout(f"{NAME} did not end within {CASE_LIMIT_S} s")


# Ends a case that hangs with its traceback and the servers stopped, before ctest's timeout
# kills everything at once and leaves only its time-out.
CASE_LIMIT_S = 170

if __name__ == "__main__":
    signal.signal(signal.SIGALRM, give_up)
    signal.alarm(CASE_LIMIT_S)
    CASES[CASE]()
    print(f"{NAME}: ok", flush=True)
