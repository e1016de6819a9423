"""End-to-end runs of the real metrovo: live_test.py CASE METROVO TRACK_TOOL ARTIFACT_DIR.

Cases: live (tempo lock, range change, about box, close), no_server (the open-failure box),
server_death (the sound server dies while recording).
"""
import os
import subprocess
import sys
import time

import harness
from harness import wait_until

CASE, METROVO, TRACK_TOOL, ARTIFACTS = sys.argv[1:5]
os.makedirs(ARTIFACTS, exist_ok=True)


def shot(xvfb, name):
    path = os.path.join(ARTIFACTS, f"{CASE}-{name}.png")
    xvfb.screenshot(path)
    print("screenshot", path, flush=True)


def start_metrovo():
    proc = subprocess.Popen([METROVO], stdin=subprocess.DEVNULL)
    wait_until(lambda: harness.window_ids("Metrovo"), 20, what="the Metrovo window")
    return proc


def readout():
    field = harness.find_named("Tempo")
    return harness.text_of(field).strip() if field else ""


def wait_readout(target, tolerance, timeout, hold):
    """Waits until the readout comes within tolerance of target by timeout s and then stays there
    for hold s. While the autocorrelation fills, the readout may touch the target and leave it
    again; the stretch that counts is the one that lasts."""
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
                return
        else:
            since = None
            assert now - start < timeout, f"readout not within {tolerance} of {target} after {timeout} s: {history}"
        time.sleep(0.25)


def close_and_expect_zero(proc):
    # A close request that reaches the window while a modal box is still winding down is ignored,
    # as it is for any blocked window: ask again until the program has gone.
    deadline = time.monotonic() + 15
    while proc.poll() is None and time.monotonic() < deadline:
        for wid in harness.window_ids("Metrovo"):
            harness.send_delete_window(wid)
        try:
            proc.wait(1)
        except subprocess.TimeoutExpired:
            pass
    rc = proc.wait(1)
    assert rc == 0, f"exit code {rc}"


def case_live():
    with harness.Xvfb() as xvfb, harness.PulseServer() as pulse:
        feeder = harness.Feeder(pulse.fifo)
        feeder.start()
        feeder.play(harness.click_track(TRACK_TOOL, 120, 200))
        proc = start_metrovo()
        try:
            wait_readout(120.0, 0.1, 30, hold=8)
            shot(xvfb, "120bpm")

            harness.press(harness.find_named("150..300"))
            wait_readout(240.0, 0.2, 30, hold=3)
            shot(xvfb, "240bpm")

            # The about box is modal; analysis goes on behind it, driven by the timer.
            feeder.play(harness.click_track(TRACK_TOOL, 100, 200))
            harness.press(harness.find_named("About"))  # the "?" button
            wait_until(lambda: harness.find_named("About Metrovo"), 10, what="the about box")
            shot(xvfb, "about")
            wait_readout(200.0, 0.5, 40, hold=0)
            shot(xvfb, "about-200bpm")
            harness.press(harness.find_named("OK"))
            wait_until(lambda: not harness.find_named("About Metrovo"), 10, what="the about box to close")

            close_and_expect_zero(proc)
        finally:
            feeder.stop()
            harness.stop_process(proc)


def case_no_server():
    with harness.Xvfb() as xvfb:
        os.environ["PULSE_SERVER"] = "unix:/nonexistent/metrovo-no-server"
        log = open(os.path.join(ARTIFACTS, f"{CASE}-metrovo.log"), "w")
        proc = subprocess.Popen([METROVO], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        try:
            try:
                wait_until(lambda: harness.text_anywhere("WaveIn open failed."), 20, what="the open-failure box")
            except TimeoutError:
                shot(xvfb, "message-missing")
                print("metrovo exit status:", proc.poll(), "X server status:", xvfb.proc.poll(), flush=True)
                raise
            time.sleep(0.5)
            shot(xvfb, "message")
            harness.press(harness.find_named("OK"))
            rc = proc.wait(15)
            assert rc == 0, f"exit code {rc}"
        finally:
            harness.stop_process(proc)


def case_server_death():
    with harness.Xvfb() as xvfb, harness.PulseServer() as pulse:
        feeder = harness.Feeder(pulse.fifo)
        feeder.start()
        feeder.play(harness.click_track(TRACK_TOOL, 120, 60))
        proc = start_metrovo()
        try:
            wait_readout(120.0, 0.1, 30, hold=1)
            feeder.stop()
            pulse.kill()
            time.sleep(2)
            assert proc.poll() is None, "metrovo ended when the sound server died"
            harness.press(harness.find_named("About"))  # the "?" button
            wait_until(lambda: harness.find_named("About Metrovo"), 10, what="the about box after server death")
            shot(xvfb, "about-after-death")
            harness.press(harness.find_named("OK"))
            wait_until(lambda: not harness.find_named("About Metrovo"), 10, what="the about box to close")
            close_and_expect_zero(proc)
        finally:
            harness.stop_process(proc)


{"live": case_live, "no_server": case_no_server, "server_death": case_server_death}[CASE]()
print("passed", CASE)
