"""Private X server, sound server and accessibility helpers for the end-to-end tests.

Everything started here is private to one test run, bounded by timeouts, and stopped on exit.
"""
import contextlib
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import pyatspi
from Xlib import X, display as xdisplay, protocol


def wait_until(pred, timeout, step=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = pred()
        if value:
            return value
        time.sleep(step)
    raise TimeoutError(f"timed out after {timeout} s waiting for {what}")


class Xvfb:
    def __init__(self, width=1024, height=768):
        self.size = f"{width}x{height}x24"
        self.proc = None
        self.name = None

    def __enter__(self):
        # Xvfb picks a free display itself and writes its number to the pipe once it listens, so
        # runs side by side never race for one. Without -noreset the server resets when its last
        # client (our readiness probe) leaves, and refuses the program's connection meanwhile.
        rfd, wfd = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", self.size, "-nolisten", "tcp", "-noreset"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(wfd,))
        os.close(wfd)
        with os.fdopen(rfd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        wait_until(lambda: subprocess.run(["xdpyinfo", "-display", self.name], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, timeout=5).returncode == 0,
                   10, what="Xvfb")
        os.environ["DISPLAY"] = self.name
        return self

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], check=True, timeout=20)

    def __exit__(self, *exc):
        self.proc.terminate()
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.proc.wait(5)
        if self.proc.poll() is None:
            self.proc.kill()


class PulseServer:
    """A private sound server whose default source is a pipe that the test writes into."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="metrovo-pulse-")
        os.chmod(self.runtime, 0o700)
        self.fifo = os.path.join(self.runtime, "mic.fifo")
        self.socket = os.path.join(self.runtime, "pulse-native")
        self.proc = None

    def __enter__(self):
        script = os.path.join(self.runtime, "ci.pa")
        with open(script, "w") as f:
            f.write(f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.socket}\n"
                    f"load-module module-pipe-source source_name=fifo_in file={self.fifo} "
                    "format=s16le rate=44100 channels=1\n"
                    "set-default-source fifo_in\n")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, HOME=self.runtime)
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--use-pid-file=no", "--log-target=stderr", "--realtime=no", "--high-priority=no"],
            env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.runtime, "pulse.log"), "w"))
        os.environ["PULSE_SERVER"] = f"unix:{self.socket}"
        wait_until(self._ready, 15, step=0.2, what="the sound server with its pipe source")
        return self

    def _ready(self):
        r = subprocess.run(["pactl", "info"], capture_output=True, text=True, timeout=5)
        return r.returncode == 0 and "Default Source: fifo_in" in r.stdout

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.proc.wait(5)
        self.kill()
        shutil.rmtree(self.runtime, ignore_errors=True)


class Feeder(threading.Thread):
    """Writes s16le mono audio into the pipe at real time, then silence until stopped."""

    CHUNK = 4410 * 2  # 100 ms

    def __init__(self, fifo):
        super().__init__(daemon=True)
        self.fifo = fifo
        self.lock = threading.Lock()
        self.pending = b""
        self.stopped = threading.Event()

    def play(self, pcm):
        with self.lock:
            self.pending = pcm

    def run(self):
        fd = os.open(self.fifo, os.O_WRONLY)
        start = time.monotonic()
        sent = 0
        try:
            while not self.stopped.is_set():
                with self.lock:
                    chunk, self.pending = self.pending[:self.CHUNK], self.pending[self.CHUNK:]
                chunk = chunk.ljust(self.CHUNK, b"\0")
                os.write(fd, chunk)
                sent += 1
                ahead = start + sent * 0.1 - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)
                elif ahead < -0.5:
                    start, sent = time.monotonic(), 0  # the reader stalled: do not burst
        except OSError:
            pass
        finally:
            os.close(fd)

    def stop(self):
        self.stopped.set()


def click_track(tool, bpm, seconds):
    return subprocess.run([tool, str(bpm), str(seconds)], capture_output=True, check=True, timeout=60).stdout


# Accessibility -----------------------------------------------------------------------------

def find(acc, pred, depth=0):
    """The first accessible below acc (depth first) that pred accepts; objects that vanish or
    fail while we walk are passed over."""
    if acc is None or depth > 14:
        return None
    try:
        if pred(acc):
            return acc
        count = acc.childCount
    except Exception:
        return None
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        hit = find(child, pred, depth + 1)
        if hit:
            return hit
    return None


def desktop():
    return pyatspi.Registry.getDesktop(0)


def find_named(name, role=None):
    return find(desktop(), lambda a: a.name == name and (role is None or a.getRole() == role))


def text_of(acc):
    return acc.queryText().getText(0, -1)


def press(acc):
    acc.queryAction().doAction(0)


def text_anywhere(fragment):
    def has(a):
        try:
            return fragment in (a.name or "") or (
                "Text" in pyatspi.listInterfaces(a) and fragment in a.queryText().getText(0, -1))
        except Exception:
            return False
    return find(desktop(), has)


# X -----------------------------------------------------------------------------------------

def window_ids(title):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                       capture_output=True, text=True, timeout=10)
    return [int(w) for w in r.stdout.split()]


def send_delete_window(wid):
    d = xdisplay.Display()
    win = d.create_resource_object("window", wid)
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    ev = protocol.event.ClientMessage(window=win, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    win.send_event(ev, event_mask=X.NoEventMask)
    d.flush()
    d.close()


def stop_process(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        with contextlib.suppress(subprocess.TimeoutExpired):
            proc.wait(5)
    if proc.poll() is None:
        proc.kill()
        proc.wait(5)
