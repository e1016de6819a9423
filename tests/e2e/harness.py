"""The end-to-end tests' helpers: the private servers (scripts/private_servers.py), the click
tracks and the accessibility reader.

Everything started here is private to one test run, bounded by timeouts, and stopped on exit.
"""
import contextlib
import os
import subprocess
import sys
import time

import pyatspi
from Xlib import X, display as xdisplay, protocol

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from private_servers import (  # noqa: E402,F401  (the tests use them as harness.*)
    SERVERS, Feeder, PipeWireServer, PulseServer, SoundServer, Xvfb, children, stop_process, wait_until,
    window_ids)


def click_track(tool, bpm, seconds, rate=44100, channels=1):
    return subprocess.run([tool, str(bpm), str(seconds), str(rate), str(channels)], capture_output=True, check=True,
                          timeout=60).stdout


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


def application_of(acc):
    """The application accessible above acc (the one the desktop lists), or None."""
    while acc is not None and acc.getRole() != pyatspi.ROLE_APPLICATION:
        acc = acc.parent
    return acc


class TimedWalker:
    """Walks an accessible subtree as a screen reader polls one: each object's name, role, state,
    children and, where it has one, text; keeps how long each call and each walk took (s)."""

    def __init__(self):
        self.calls = []
        self.walks = []
        self.objects = 0

    def _timed(self, fn, *args):
        began = time.monotonic()
        result = fn(*args)
        self.calls.append(time.monotonic() - began)
        return result

    def walk(self, root):
        began = time.monotonic()
        pending, seen = [root], 0
        while pending:
            acc = pending.pop()
            seen += 1
            self._timed(lambda: acc.name)
            self._timed(acc.getRole)
            self._timed(acc.getState)
            if "Text" in self._timed(pyatspi.listInterfaces, acc):
                self._timed(lambda: acc.queryText().getText(0, -1))
            count = self._timed(lambda: acc.childCount)
            pending.extend(self._timed(acc.getChildAtIndex, i) for i in range(count))
        self.walks.append(time.monotonic() - began)
        self.objects = seen


def check_private_bus():
    """Fails unless the accessibility bus of this session listens inside the run's own runtime
    folder, 0700: a reader on a bus shared with another session could find that session's windows."""
    from gi.repository import Gio
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    assert runtime and os.stat(runtime).st_mode & 0o777 == 0o700, f"runtime folder {runtime!r} is not private"
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    address = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, None,
                            Gio.DBusCallFlags.NONE, 10000).unpack()[0]
    assert f"path={runtime}/" in address, f"the accessibility bus {address} is outside {runtime}"


# X -----------------------------------------------------------------------------------------
def send_delete_window(wid):
    """Sends one WM_DELETE_WINDOW to wid, as a window manager does for the close box. The round
    trip before hanging up matters: Xvfb drops the pending requests of a client that has gone."""
    d = xdisplay.Display()
    try:
        win = d.create_resource_object("window", wid)
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        ev = protocol.event.ClientMessage(window=win, client_type=protocols,
                                          data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        win.send_event(ev, event_mask=X.NoEventMask)
        d.sync()
    finally:
        d.close()


def close_window(proc, title="Metrovo", seconds=5):
    """Closes the program's one window with one close request and returns its exit code; fails
    when the window is still there, or the program still runs, seconds later."""
    wids = window_ids(title)
    assert len(wids) == 1, f"windows titled {title!r}: {wids}"
    send_delete_window(wids[0])
    deadline = time.monotonic() + seconds
    while proc.poll() is None and time.monotonic() < deadline:
        with contextlib.suppress(subprocess.TimeoutExpired):
            proc.wait(0.1)
    assert not window_ids(title), f"the window was still there {seconds} s after one close request"
    assert proc.poll() is not None, f"the program still ran {seconds} s after one close request"
    return proc.returncode
