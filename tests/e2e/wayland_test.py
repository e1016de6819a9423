"""The beat picture on native Wayland against X, end to end: wayland_test.py METROVO E2E_TRACK ARTIFACTS.

One private X server holds a private weston (X11 backend, kiosk shell, pixman renderer) and, beside
its output, the same program on X; both record the same track, whose tempo changes, from one
private sound server from the start. Every screenshot of the X root shows both pictures at the same
moment, each 1000 x 600: the share of the drawing area that is lit must agree, and neither may show
cells drawn as edges only (lit pixels whose neighbours on both sides are black). Screenshots are
kept in ARTIFACTS/wayland. Then the window's app_id, which docks match against the desktop entry's
name, is read from the client's protocol log of a second, short start. Last, the program starts on a
compositor whose screen is narrower than the window's minimum, and must stay.
"""
import os
import re
import signal
import subprocess
import sys
import time

from Xlib import X, display as xdisplay, protocol

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import private_servers as servers  # noqa: E402

metrovo, e2e_track, artifacts, desktop_file = sys.argv[1:5]
shots = os.path.join(artifacts, "wayland")
os.makedirs(shots, exist_ok=True)

WIDTH, HEIGHT = 1000, 600
X_LEFT = WIDTH + 50   # where the X window goes, right of weston's output
BAR = 40              # below the control bar at any font size these machines have
FRAMES, EVERY = 10, 2.0


def track():
    # A tempo change in the middle and a slower end: the period moves while the picture fills.
    pcm = b""
    for bpm, seconds in ((95, 8), (150, 8), (70, 10)):
        pcm += subprocess.run([e2e_track, str(bpm), str(seconds)], check=True, capture_output=True,
                              timeout=60).stdout
    return pcm


def picture_stats(png, left):
    """The share of the drawing area lit, and the share of its lit pixels whose neighbours across,
    or up and down, are both black."""
    out = subprocess.run(
        ["convert", png, "-crop", f"{WIDTH}x{HEIGHT - BAR}+{left}+{BAR}", "+repage", "-separate",
         "-evaluate-sequence", "max", "-threshold", "3%",
         "(", "+clone", "-morphology", "Dilate", "3x1:1,0,1", ")",
         "(", "-clone", "0", "-morphology", "Dilate", "1x3:1,0,1", ")",
         "(", "-clone", "0", "-clone", "1", "-compose", "minus_src", "-composite", ")",
         "(", "-clone", "0", "-clone", "2", "-compose", "minus_src", "-composite", ")",
         "-delete", "1,2", "-format", "%[fx:mean] ", "info:"],
        capture_output=True, text=True, check=True, timeout=60).stdout.split()
    lit, alone_across, alone_down = map(float, out)
    return lit, alone_across / lit if lit else 0.0, alone_down / lit if lit else 0.0


def close_x_window(wid):
    # One request, and a round trip before hanging up: the server drops the pending request of a
    # client that leaves first.
    d = xdisplay.Display()
    win = d.create_resource_object("window", wid)
    event = protocol.event.ClientMessage(window=win, client_type=d.intern_atom("WM_PROTOCOLS"),
                                         data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    win.send_event(event, event_mask=X.NoEventMask)
    d.sync()
    d.close()


failures = []


def expect_clean_end(proc, what):
    """A close asked for once ends the program with status 0 within 15 s."""
    try:
        code = proc.wait(15)
    except subprocess.TimeoutExpired:
        code = "still running"
    if code != 0:
        failures.append(f"{what} ended with {code}")

with servers.Xvfb(2 * WIDTH + 100, HEIGHT + 100) as xvfb, servers.PulseServer() as pulse, \
        servers.Weston(WIDTH, HEIGHT) as weston:
    feeder = servers.Feeder(pulse.fifo)
    feeder.start()
    feeder.play(track())
    env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR")}
    log_wl = open(os.path.join(shots, "metrovo-wayland.log"), "w")
    on_wayland = subprocess.Popen([metrovo], env=dict(env, **weston.client_env()), stdin=subprocess.DEVNULL,
                                  stdout=log_wl, stderr=subprocess.STDOUT)
    on_x = subprocess.Popen([metrovo], env=dict(env, QT_QPA_PLATFORM="xcb"), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid = servers.wait_until(lambda: servers.window_ids("Metrovo"), 20, what="the window on X")[0]
        subprocess.run(["xdotool", "windowmove", str(wid), str(X_LEFT), "0"], check=True, timeout=10)
        subprocess.run(["xdotool", "windowsize", str(wid), str(WIDTH), str(HEIGHT)], check=True, timeout=10)
        start = time.monotonic()
        print(f"{'frame':>5}  {'Wayland lit':>11}  {'X lit':>6}  {'alone across':>12}  {'alone down':>10}", flush=True)
        for frame in range(FRAMES):
            time.sleep(max(0.0, start + (frame + 1) * EVERY - time.monotonic()))
            png = os.path.join(shots, f"frame{frame:02d}.png")
            xvfb.screenshot(png)
            wl, wl_across, wl_down = picture_stats(png, 0)
            xl, x_across, x_down = picture_stats(png, X_LEFT)
            print(f"{frame:5d}  {wl:11.3f}  {xl:6.3f}  {max(wl_across, x_across):12.3f}  "
                  f"{max(wl_down, x_down):10.3f}", flush=True)
            # The two programs run a pass or two apart: a few per cent of the picture may differ.
            if abs(wl - xl) > max(0.01, 0.2 * xl):
                failures.append(f"frame {frame}: lit {wl:.3f} on Wayland, {xl:.3f} on X")
            if max(wl_across, wl_down, x_across, x_down) > 0.02:
                failures.append(f"frame {frame}: cells drawn as edges ({wl_across:.3f}/{wl_down:.3f} on Wayland, "
                                f"{x_across:.3f}/{x_down:.3f} on X)")
            if on_wayland.poll() is not None or on_x.poll() is not None:
                failures.append(f"frame {frame}: a program ended early ({on_wayland.poll()}, {on_x.poll()})")
                break
        if xl < 0.05:
            failures.append(f"the picture on X filled only {xl:.3f} of the drawing area")
        # Under the kiosk shell nothing outside can ask for a close: the program ends on SIGTERM
        # as on its close box.
        close_x_window(wid)
        on_wayland.send_signal(signal.SIGTERM)
        for name, proc in (("X", on_x), ("Wayland", on_wayland)):
            expect_clean_end(proc, f"the program on {name}")
    finally:
        feeder.stop()
        servers.stop_process(on_wayland)
        servers.stop_process(on_x)
        log_wl.close()

    # The protocol log is large while the picture scrolls: a start of its own, ended once the
    # toplevel has its app_id.
    entry = os.path.basename(desktop_file)[:-len(".desktop")]
    protocol_log = os.path.join(shots, "metrovo-wayland-protocol.log")
    with open(protocol_log, "w") as log:
        probe = subprocess.Popen([metrovo], env=dict(env, WAYLAND_DEBUG="client", **weston.client_env()),
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        def app_ids():
            with open(protocol_log, errors="replace") as f:
                return re.findall(r'xdg_toplevel@[0-9]+\.set_app_id\("([^"]*)"\)', f.read())
        ids = servers.wait_until(lambda: app_ids() or probe.poll() is not None, 20, what="the toplevel's app_id") and app_ids()
        if ids != [entry]:
            failures.append(f"app_id {ids}, expected [{entry!r}] as the desktop entry is named")
        probe.send_signal(signal.SIGTERM)
        expect_clean_end(probe, "the program started for its app_id")
    finally:
        servers.stop_process(probe)

# A compositor that gives the window its size can give it one below the window's minimum: a kiosk
# on a small screen, here 400 x 150 at two device pixels each. A window that came out larger than
# that would break the protocol, and the compositor would end the program.
with servers.Xvfb(1000, 400) as xvfb, servers.PulseServer() as pulse, servers.Weston(400, 150, scale=2) as weston:
    env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR")}
    small_log = os.path.join(shots, "metrovo-wayland-small.log")
    with open(small_log, "w") as log:
        small = subprocess.Popen([metrovo], env=dict(env, **weston.client_env()), stdin=subprocess.DEVNULL,
                                 stdout=log, stderr=subprocess.STDOUT)
    try:
        servers.wait_until(lambda: pulse.recording_streams() or small.poll() is not None, 20,
                           what="the program on the small screen to record")
        time.sleep(2)
        xvfb.screenshot(os.path.join(shots, "small-screen.png"))
        if small.poll() is not None:
            with open(small_log, errors="replace") as f:
                failures.append(f"on a screen narrower than the window's minimum the program ended with "
                                f"{small.returncode}: {f.read().strip()[-300:]}")
        else:
            small.send_signal(signal.SIGTERM)
            expect_clean_end(small, "the program on the small screen")
    finally:
        servers.stop_process(small)

for f in failures:
    print("FAIL:", f, flush=True)
sys.exit(1 if failures else 0)
