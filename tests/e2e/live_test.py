"""End-to-end runs of the real metrovo: live_test.py SERVER CASE METROVO TRACK_TOOL ARTIFACT_DIR [DESKTOP_FILE].

SERVER is pulseaudio or pipewire (Debian's pipewire, wireplumber and pipewire-pulse), private to
the run. Cases:
  live          the window's class is the desktop entry's StartupWMClass; tempo lock, range change,
                about box open while the reading goes on, close
  no_server     no PulseAudio server answers (with pipewire: PipeWire runs without pipewire-pulse):
                the open-failure box only after the open has waited some seconds for a server
                that may still be coming up, then exit code 1: a start-up that failed
  server_death  the sound server dies while recording: the program answers, closes with 0
  restart       the server dies while recording and comes back on the same socket 3 s later,
                hearing another tempo: Metrovo records again and the readout follows
  restart_30s   the same, with the server away for 30 s
  rate48k       the default source is 48000 Hz stereo: the server converts, the reading is right
  move          the recording stream is moved to another source: the readout follows its music
  remove        the source is removed while recording: responsive, about box, close with 0
  monitor       the desktop entry's "Listen to what this computer plays" command reads a track
                played into the default output while the default source hears silence
  reader        a screen reader's polling: the window's accessible tree walked every 2 s while
                music plays; every call of the walk is answered promptly, whatever the idle
                pass's pause (READER_SECONDS sets how long, 20 s by default); then the
                window closes with 0 while another reader walks the tree without a rest
  sigint, sigterm, sighup, sigint_about, sigterm_about, sighup_about
                the signal ends the program as a close does (with the about box open: it too)
"""
import contextlib
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import time

from gi.repository import GLib

import harness
from harness import wait_until

SERVER, CASE, METROVO, TRACK_TOOL, ARTIFACTS = sys.argv[1:6]
DESKTOP_FILE = sys.argv[6] if len(sys.argv) > 6 else None
os.makedirs(ARTIFACTS, exist_ok=True)
NAME = f"{SERVER}-{CASE}"


def server(**kw):
    return harness.SERVERS[SERVER](**kw)


def shot(xvfb, name):
    path = os.path.join(ARTIFACTS, f"{NAME}-{name}.png")
    xvfb.screenshot(path)
    print("screenshot", path, flush=True)


def start_metrovo(argv=None, env=None):
    # The signals keep their default action in the program whatever the caller ignores, so the
    # signal cases test the program's handling and not the test runner's.
    argv = argv or [METROVO]
    proc = subprocess.Popen(["env", "--default-signal=INT,TERM,HUP"] + argv, stdin=subprocess.DEVNULL, env=env)
    wait_until(lambda: harness.window_ids("Metrovo"), 20, what="the Metrovo window")
    return proc


def readout():
    field = harness.find_named("Tempo")
    return harness.text_of(field).strip() if field else ""


def wait_readout(target, tolerance, timeout, hold):
    """Waits until the readout comes within tolerance of target by timeout s and then stays there
    for hold s; returns when (time.monotonic) that stretch began. While the autocorrelation fills,
    the readout may touch the target and leave it again; the stretch that counts is the one that
    lasts."""
    def close(text):
        try:
            return abs(float(text) - target) <= tolerance + 1e-9
        except ValueError:
            return False
    start = time.monotonic()
    since = None
    history = []
    while True:
        now = time.monotonic()
        text = readout()
        if not history or history[-1][1] != text:
            history.append((round(now - start, 1), text))
        if close(text):
            since = now if since is None else since
            if now - since >= hold:
                print(f"readout {text} from {since - start:.1f} s, held {hold} s", flush=True)
                return since
        else:
            since = None
            assert now - start < timeout, f"readout not within {tolerance} of {target} after {timeout} s: {history}"
        time.sleep(0.25)


def close_and_expect_zero(proc):
    rc = harness.close_window(proc)
    assert rc == 0, f"exit code {rc}"


@contextlib.contextmanager
def recording(bpm, seconds, **server_kw):
    """A private X server and sound server, a click track at bpm playing into the default source,
    and metrovo started on it: yields (xvfb, pulse, feeder, proc) and stops them all afterwards."""
    with harness.Xvfb() as xvfb, server(**server_kw) as pulse:
        rate, channels = server_kw.get("rate", 44100), server_kw.get("channels", 1)
        feeder = harness.Feeder(pulse.fifo, rate=rate, channels=channels)
        feeder.start()
        try:
            feeder.play(harness.click_track(TRACK_TOOL, bpm, seconds, rate=rate, channels=channels))
            proc = start_metrovo()
            try:
                yield xvfb, pulse, feeder, proc
            finally:
                harness.stop_process(proc)
        finally:
            feeder.stop()


def open_about(xvfb, shot_name):
    harness.press(harness.find_named("About"))  # the "?" button
    wait_until(lambda: harness.find_named("About Metrovo"), 10, what="the about box")
    shot(xvfb, shot_name)


def close_about():
    harness.press(harness.find_named("OK"))
    wait_until(lambda: not harness.find_named("About Metrovo"), 10, what="the about box to close")


def expect_responsive_then_close(xvfb, proc, what):
    """The program still answers: the readout can be read, the about box opens and closes, and a
    close ends it with 0."""
    assert proc.poll() is None, f"metrovo ended when {what}"
    assert harness.find_named("Tempo") is not None, f"the readout did not answer after {what}"
    open_about(xvfb, "about-after")
    close_about()
    close_and_expect_zero(proc)


def expect_window_class_of_entry():
    """Docks tie a window to its desktop entry by the window's WM_CLASS class and the entry's
    StartupWMClass."""
    entry = GLib.KeyFile()
    entry.load_from_file(DESKTOP_FILE, GLib.KeyFileFlags.NONE)
    wanted = entry.get_string("Desktop Entry", "StartupWMClass")
    (wid,) = harness.window_ids("Metrovo")
    r = subprocess.run(["xprop", "-id", str(wid), "WM_CLASS"], capture_output=True, text=True, timeout=10, check=True)
    # WM_CLASS(STRING) = "instance", "class"
    names = [part.strip().strip('"') for part in r.stdout.split("=", 1)[1].split(",")]
    assert len(names) == 2 and names[1] == wanted, f"WM_CLASS {names}, the entry's StartupWMClass {wanted!r}"
    print(f"WM_CLASS {names} matches StartupWMClass {wanted!r}", flush=True)


def case_live():
    with recording(120, 200) as (xvfb, pulse, feeder, proc):
        expect_window_class_of_entry()
        wait_readout(120.0, 0.1, 30, hold=8)
        shot(xvfb, "120bpm")

        harness.press(harness.find_named("150..300"))
        wait_readout(240.0, 0.2, 30, hold=3)
        shot(xvfb, "240bpm")

        # The about box is modal; analysis goes on behind it, driven by the timer.
        feeder.play(harness.click_track(TRACK_TOOL, 100, 200))
        open_about(xvfb, "about")
        wait_readout(200.0, 0.5, 40, hold=0)
        shot(xvfb, "about-200bpm")
        close_about()

        close_and_expect_zero(proc)


def expect_open_failure(xvfb):
    log = open(os.path.join(ARTIFACTS, f"{NAME}-metrovo.log"), "w")
    started = time.monotonic()
    proc = subprocess.Popen([METROVO], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        try:
            wait_until(lambda: harness.text_anywhere("WaveIn open failed."), 30, what="the open-failure box")
            waited = time.monotonic() - started
            print(f"the open-failure box came {waited:.1f} s after the start", flush=True)
            assert waited >= 4, f"the open gave up after {waited:.1f} s, before a late server could answer"
        except TimeoutError:
            shot(xvfb, "message-missing")
            print("metrovo exit status:", proc.poll(), "X server status:", xvfb.proc.poll(), flush=True)
            raise
        time.sleep(0.5)
        shot(xvfb, "message")
        harness.press(harness.find_named("OK"))
        rc = proc.wait(15)
        assert rc == 1, f"exit code {rc}, expected 1 for a failed start-up"
        with open(log.name) as logged:
            assert not logged.read().strip(), "the wait for a server said something"
    finally:
        harness.stop_process(proc)


def case_no_server():
    with harness.Xvfb() as xvfb:
        if SERVER == "pipewire":
            # PipeWire runs, its PulseAudio server does not: the socket a desktop would have is absent.
            with server(pulse=False) as pw:
                os.environ["XDG_RUNTIME_DIR"] = pw.runtime
                assert not os.path.exists(pw.socket)
                expect_open_failure(xvfb)
        else:
            with tempfile.TemporaryDirectory(prefix="metrovo-no-server-") as empty:
                os.environ["XDG_RUNTIME_DIR"] = empty
                os.environ["PULSE_SERVER"] = f"unix:{empty}/pulse/native"
                expect_open_failure(xvfb)


def case_server_death():
    """A close while the server is away: the program answers and ends with 0."""
    with recording(120, 60) as (xvfb, pulse, feeder, proc):
        wait_readout(120.0, 0.1, 30, hold=1)
        feeder.stop()
        pulse.kill()
        assert not pulse.alive()
        time.sleep(2)
        expect_responsive_then_close(xvfb, proc, "the sound server died")


def restart_case(away):
    """The server is killed while Metrovo records, stays away for away s and comes back on the same
    socket, now hearing another tempo: Metrovo records again by itself and the readout follows.
    Prints the seconds from the server's return to the first new audio read for Metrovo and to the
    right readout."""
    with recording(120, 60) as (xvfb, pulse, feeder, proc):
        wait_readout(120.0, 0.1, 30, hold=1)
        only_stream(pulse)
        feeder.stop()
        pulse.kill()
        time.sleep(away)
        assert proc.poll() is None, "metrovo ended while the server was away"
        pulse.restart()
        back = time.monotonic()
        again = harness.Feeder(pulse.fifo)
        again.start()
        again.play(harness.click_track(TRACK_TOOL, 100, 120))
        try:
            # Metrovo's stream is back, and the server has read a block's worth from the pipe.
            def reading():
                unread = again.unread()
                return pulse.recording_streams() and unread is not None and again.written - unread >= 2048
            wait_until(reading, 30, step=0.02, what="Metrovo recording from the server again")
            first_block = time.monotonic() - back
            relocked = wait_readout(100.0, 0.5, 60, hold=3) - back
            print(f"{SERVER} back after {away} s: first new block {first_block:.2f} s, "
                  f"readout 100 from {relocked:.1f} s after the server's return", flush=True)
            shot(xvfb, "100bpm-after-restart")
            close_and_expect_zero(proc)
        finally:
            again.stop()


def case_restart():
    restart_case(3)


def case_restart_30s():
    restart_case(30)


def case_rate48k():
    with recording(120, 60, rate=48000, channels=2) as (xvfb, pulse, feeder, proc):
        specs = [s["sample_specification"] for s in pulse.pactl_json("list", "sources") if s["name"] == "fifo_in"]
        assert specs == ["s16le 2ch 48000Hz"], specs
        wait_readout(120.0, 0.1, 30, hold=5)
        shot(xvfb, "120bpm")
        close_and_expect_zero(proc)


def only_stream(pulse):
    streams = wait_until(pulse.recording_streams, 10, what="Metrovo's recording stream")
    assert len(streams) == 1, f"recording streams: {streams}"
    return streams[0]


def case_move():
    with harness.Xvfb() as xvfb, server() as pulse:
        other = os.path.join(pulse.runtime, "other.fifo")
        pulse.add_pipe_source("fifo_other", other)
        feeder = harness.Feeder(pulse.fifo)
        feeder.start()
        feeder.play(harness.click_track(TRACK_TOOL, 120, 200))
        # Nobody records the other source yet: its writer waits on the full pipe until the move.
        other_feeder = harness.Feeder(other)
        other_feeder.start()
        other_feeder.play(harness.click_track(TRACK_TOOL, 100, 200))
        proc = start_metrovo()
        try:
            wait_readout(120.0, 0.1, 30, hold=3)
            stream, source = only_stream(pulse)
            assert source == pulse.source_index("fifo_in"), f"recording from source {source}"
            target = pulse.source_index("fifo_other")
            # PipeWire's session manager can drop a move that comes while it is still settling the
            # stream's links: ask again, as a second click in pavucontrol would.
            for attempt in range(5):
                pulse.pactl("move-source-output", str(stream), "fifo_other")
                with contextlib.suppress(TimeoutError):
                    wait_until(lambda: pulse.recording_streams() == [(stream, target)], 3, what="the move")
                    break
                print(f"move {attempt + 1} not taken: streams {pulse.recording_streams()}, target {target}", flush=True)
            assert pulse.recording_streams() == [(stream, target)], f"streams {pulse.recording_streams()}, target {target}"
            wait_readout(100.0, 0.5, 45, hold=3)
            shot(xvfb, "moved-100bpm")
            close_and_expect_zero(proc)
        finally:
            feeder.stop()
            other_feeder.stop()
            harness.stop_process(proc)


def case_remove():
    with recording(120, 60) as (xvfb, pulse, feeder, proc):
        wait_readout(120.0, 0.1, 30, hold=1)
        only_stream(pulse)
        pulse.pactl("unload-module", str(pulse.module_of("fifo_in")))
        wait_until(lambda: "fifo_in" not in pulse.source_names(), 10, what="the source to go")
        feeder.stop()
        time.sleep(2)
        print("streams after the removal:", pulse.recording_streams(), flush=True)
        shot(xvfb, "removed")
        expect_responsive_then_close(xvfb, proc, "its source was removed")


def listen_action_argv():
    """The command line of the desktop entry's action that listens to what the computer plays, as
    GLib's launcher (GNOME's, and others') reads it: the key file's unescaping, then shell quoting."""
    entry = GLib.KeyFile()
    entry.load_from_file(DESKTOP_FILE, GLib.KeyFileFlags.NONE)
    actions = entry.get_string_list("Desktop Entry", "Actions")
    listen = [a for a in actions if entry.get_string(f"Desktop Action {a}", "Name") == "Listen to what this computer plays"]
    assert len(listen) == 1, f"actions: {actions}"
    ok, argv = GLib.shell_parse_argv(entry.get_string(f"Desktop Action {listen[0]}", "Exec"))
    assert ok
    return argv


def case_monitor():
    argv = listen_action_argv()
    with harness.Xvfb() as xvfb, server() as pulse, tempfile.TemporaryDirectory(prefix="metrovo-bin-") as bin_dir:
        pulse.add_null_sink("speakers")
        pulse.set_default_sink("speakers")
        # The default source hears silence all along.
        feeder = harness.Feeder(pulse.fifo)
        feeder.start()
        track = os.path.join(pulse.runtime, "track.raw")
        with open(track, "wb") as f:
            f.write(harness.click_track(TRACK_TOOL, 120, 90))
        player = pulse.play("speakers", track)
        # The action's command line as the launcher runs it, with this build as the metrovo on PATH.
        os.symlink(METROVO, os.path.join(bin_dir, "metrovo"))
        env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}")
        print("action:", shlex.join(argv), flush=True)
        proc = start_metrovo(argv, env)
        try:
            stream, source = only_stream(pulse)
            assert source == pulse.source_index("speakers.monitor"), f"recording from source {source}"
            wait_readout(120.0, 0.1, 35, hold=5)
            shot(xvfb, "monitor-120bpm")
            close_and_expect_zero(proc)
        finally:
            feeder.stop()
            harness.stop_process(proc)
            harness.stop_process(player)


def case_signal():
    sig = {"sigint": signal.SIGINT, "sigterm": signal.SIGTERM, "sighup": signal.SIGHUP}[CASE.removesuffix("_about")]
    about = CASE.endswith("_about")
    with recording(120, 60) as (xvfb, pulse, feeder, proc):
        only_stream(pulse)
        wait_until(lambda: readout() != "", 20, what="a first readout")
        if about:
            open_about(xvfb, "about")
        proc.send_signal(sig)
        rc = proc.wait(15)
        assert rc == 0, f"exit code {rc} after {sig.name}"
        assert not harness.window_ids("Metrovo"), "a window was left"
        wait_until(lambda: not pulse.recording_streams(), 10, what="the recording stream to go")
        print(f"{sig.name}{' with the about box open' if about else ''}: exit code 0", flush=True)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def case_reader():
    seconds = float(os.environ.get("READER_SECONDS", "20"))
    with recording(120, seconds + 60) as (xvfb, pulse, feeder, proc):
        wait_readout(120.0, 0.1, 30, hold=0)
        app = harness.application_of(harness.find_named("Tempo"))
        assert app is not None, "the readout has no application above it"
        walker = harness.TimedWalker()
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            began = time.monotonic()
            walker.walk(app)
            time.sleep(max(0.0, 2.0 - (time.monotonic() - began)))
        calls, walks = walker.calls, walker.walks
        print(f"{len(walks)} walks of {walker.objects} objects, {len(calls)} calls; calls p50 "
              f"{percentile(calls, 0.5) * 1000:.1f} ms p99 {percentile(calls, 0.99) * 1000:.1f} ms max "
              f"{max(calls) * 1000:.1f} ms; walks p50 {percentile(walks, 0.5):.3f} s p99 "
              f"{percentile(walks, 0.99):.3f} s max {max(walks):.3f} s", flush=True)
        # The idle pass pauses up to 215 ms. A call that waits one out is caught, and so is a walk
        # (some 50 calls) whose calls each wait part of one; a loaded machine merely slows them.
        slow = [round(c * 1000) for c in calls if c >= 0.150]
        assert not slow, f"{len(slow)} of {len(calls)} calls took 150 ms or more: {slow[:20]}"
        assert max(walks) < 1.5, f"a walk took {max(walks):.2f} s"
        # A reader still asking as the window closes: requests in flight at the exit are no
        # reason for another exit code (under the sanitizers, no leak report).
        poller = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                "reader_poll.py")])
        try:
            time.sleep(3)
            close_and_expect_zero(proc)
        finally:
            poller.kill()
            poller.wait()


CASES = {"live": case_live, "no_server": case_no_server, "server_death": case_server_death, "restart": case_restart,
         "restart_30s": case_restart_30s, "rate48k": case_rate48k,
         "move": case_move, "remove": case_remove, "monitor": case_monitor, "sigint": case_signal,
         "sigterm": case_signal, "sighup": case_signal, "sigint_about": case_signal, "sigterm_about": case_signal,
         "sighup_about": case_signal, "reader": case_reader}
harness.check_private_bus()
CASES[CASE]()
print("passed", NAME)
