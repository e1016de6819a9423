"""Starts an installed metrovo under a private X server and a private sound server and waits for
its window: installed_smoke.py SERVER SCREENSHOT [METROVO]. SERVER is pulseaudio or pipewire;
METROVO defaults to /usr/bin/metrovo (the package test passes an unpacked copy when it must not
install)."""
import subprocess
import sys
import time

import harness

server, screenshot = sys.argv[1:3]
metrovo = sys.argv[3] if len(sys.argv) > 3 else "/usr/bin/metrovo"

with harness.Xvfb() as xvfb, harness.SERVERS[server]() as pulse:
    proc = subprocess.Popen([metrovo], stdin=subprocess.DEVNULL)
    try:
        harness.wait_until(lambda: harness.window_ids("Metrovo"), 20, what="the installed program's window")
        harness.wait_until(pulse.recording_streams, 10, what="the installed program's recording stream")
        time.sleep(1)
        xvfb.screenshot(screenshot)
        rc = harness.close_window(proc)
        assert rc == 0, f"exit code {rc}"
    finally:
        harness.stop_process(proc)
print(f"{metrovo} started on {server}, showed its window, recorded and closed with 0")
