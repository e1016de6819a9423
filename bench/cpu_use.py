"""CPU use of the running program: cpu_use.py METROVO MAKE_TRACK [SECONDS].

Runs metrovo under a private X server, recording a generated music-like track in real time
from a private sound server, once at 620 x 200 and once at 1920 x 1080, and prints the
program's and the X server's CPU use in percent of one core over the measured stretch.
"""
import array
import os
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import harness  # noqa: E402

METROVO, MAKE_TRACK = sys.argv[1:3]
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
WARMUP = 5.0
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime


def mono_track(seconds):
    path = os.path.join(tempfile.mkdtemp(prefix="metrovo-cpu-"), "track.wav")
    subprocess.run([MAKE_TRACK, path, str(int(seconds + WARMUP + 5)), "124"], check=True, timeout=120,
                   stdout=subprocess.DEVNULL)
    with wave.open(path) as w:
        channels = w.getnchannels()
        frames = array.array("h", w.readframes(w.getnframes()))
    mono = array.array("h", (sum(frames[i:i + channels]) // channels for i in range(0, len(frames), channels)))
    return mono.tobytes()


def measure(pcm, width, height):
    with harness.Xvfb(2048, 1280) as xvfb, harness.PulseServer() as pulse:
        feeder = harness.Feeder(pulse.fifo)
        feeder.start()
        feeder.play(pcm)
        proc = subprocess.Popen([METROVO], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            wid = harness.wait_until(lambda: harness.window_ids("Metrovo"), 20, what="the window")[0]
            subprocess.run(["xdotool", "windowsize", str(wid), str(width), str(height)], check=True, timeout=10)
            time.sleep(WARMUP)
            start = time.monotonic()
            own, server = cpu_seconds(proc.pid), cpu_seconds(xvfb.proc.pid)
            time.sleep(SECONDS)
            wall = time.monotonic() - start
            own = cpu_seconds(proc.pid) - own
            server = cpu_seconds(xvfb.proc.pid) - server
            shot = os.path.join(tempfile.gettempdir(), f"metrovo-cpu-{width}x{height}.png")
            xvfb.screenshot(shot)
            return 100 * own / wall, 100 * server / wall, shot
        finally:
            feeder.stop()
            harness.stop_process(proc)


pcm = mono_track(SECONDS)
print(f"{'window':>11}  {'metrovo %':>9}  {'X server %':>10}  target")
for (w, h), target in (((620, 200), 1.5), ((1920, 1080), 4.0)):
    own, server, shot = measure(pcm, w, h)
    print(f"{w:>5} x {h:<4}  {own:9.2f}  {server:10.2f}  < {target} %  ({'met' if own < target else 'MISSED'}; {shot})",
          flush=True)
