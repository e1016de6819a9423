"""Starts the installed metrovo under a private X server and sound server and waits for its
window: installed_smoke.py SCREENSHOT."""
import subprocess
import sys
import time

import harness

with harness.Xvfb() as xvfb, harness.PulseServer():
    proc = subprocess.Popen(["/usr/bin/metrovo"], stdin=subprocess.DEVNULL)
    try:
        harness.wait_until(lambda: harness.window_ids("Metrovo"), 20, what="the installed program's window")
        time.sleep(1)
        xvfb.screenshot(sys.argv[1])
        for wid in harness.window_ids("Metrovo"):
            harness.send_delete_window(wid)
        rc = proc.wait(15)  # no modal box is open here, so one request is enough
        assert rc == 0, f"exit code {rc}"
    finally:
        harness.stop_process(proc)
print("installed metrovo started, showed its window and closed with 0")
