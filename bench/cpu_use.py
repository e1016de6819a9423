"""CPU use of the running program: cpu_use.py METROVO MAKE_TRACK [SECONDS] [options].

Runs metrovo under a private X server, recording in real time from a private sound server, and
prints the program's and the X server's CPU use in percent of one core over the measured stretch,
for each window size and each case:

  steady     a generated music-like track, measured once the readout has settled
  noise      white noise: the engine's period changes on most passes, so most paints are full
  minimised  the music-like track with the window minimised (unmapped, WM_STATE iconic: what a
             window manager does to iconify a window; the private X server runs none)

Options:
  --sizes 620x200,1920x1080,3840x2160,1920x1080@2   window sizes; @2 runs the program at
                                                    QT_SCALE_FACTOR=2 (the size is logical)
  --cases steady,noise,minimised
  --shots DIR      keep a screenshot of the window for every steady case
  --warmup SECONDS time before measuring (default 10: the readout settles within it)
"""
import argparse
import array
import os
import random
import subprocess
import sys
import tempfile
import time
import wave

from Xlib import display as xdisplay

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import private_servers as servers  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("metrovo")
parser.add_argument("make_track")
parser.add_argument("seconds", nargs="?", type=float, default=60.0)
parser.add_argument("--sizes", default="620x200,1920x1080,3840x2160,1920x1080@2")
parser.add_argument("--cases", default="steady,noise,minimised")
parser.add_argument("--shots", default=None)
parser.add_argument("--warmup", type=float, default=10.0)
args = parser.parse_args()

# Large enough for 3840 x 2160 device pixels at (10, 10).
SCREEN = (3900, 2200)
# Targets for metrovo's own CPU, percent of one core; noise: a third of the figure
# before the change, which this script does not know, so it prints no verdict for noise.
TARGETS = {("steady", 620): 1.0, ("steady", 1920): 2.0, ("steady", 3840): 4.0, ("minimised", None): 0.3}


def cpu_seconds(pid):
    # The scheduler's run time of every thread, in nanoseconds: clock ticks (10 ms) are too coarse
    # for a program that uses a fraction of a percent. Threads that end take theirs with them; the
    # program's threads live from start-up to exit.
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass
    return total / 1e9


def music_track(seconds):
    path = os.path.join(tempfile.mkdtemp(prefix="metrovo-cpu-"), "track.wav")
    subprocess.run([args.make_track, path, str(int(seconds)), "124"], check=True, timeout=300,
                   stdout=subprocess.DEVNULL)
    with wave.open(path) as w:
        channels = w.getnchannels()
        frames = array.array("h", w.readframes(w.getnframes()))
    mono = array.array("h", (sum(frames[i:i + channels]) // channels for i in range(0, len(frames), channels)))
    return mono.tobytes()


def noise_track(seconds):
    rng = random.Random(10)
    return array.array("h", (int(rng.gauss(0, 6000)) for _ in range(int(seconds * 44100)))).tobytes()


def minimise(wid):
    d = xdisplay.Display()
    win = d.create_resource_object("window", wid)
    wm_state = d.intern_atom("WM_STATE")
    win.change_property(wm_state, wm_state, 32, [3, 0])  # IconicState, no icon window
    win.unmap()
    d.sync()
    d.close()


def measure(pcm, width, height, scale, case):
    with servers.Xvfb(*SCREEN) as xvfb, servers.PulseServer() as pulse:
        env = dict(os.environ)  # with the servers' DISPLAY and PULSE_SERVER
        env.pop("QT_SCALE_FACTOR", None)
        if scale != 1:
            env["QT_SCALE_FACTOR"] = str(scale)
        feeder = servers.Feeder(pulse.fifo)
        feeder.start()
        feeder.play(pcm)
        proc = subprocess.Popen([args.metrovo], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=env)
        try:
            wid = servers.wait_until(lambda: servers.window_ids("Metrovo"), 20, what="the window")[0]
            # X sizes are device pixels.
            subprocess.run(["xdotool", "windowsize", str(wid), str(width * scale), str(height * scale)],
                           check=True, timeout=10)
            time.sleep(args.warmup)
            shot = None
            if case == "minimised":
                minimise(wid)
                time.sleep(2)
            start = time.monotonic()
            own, server = cpu_seconds(proc.pid), cpu_seconds(xvfb.proc.pid)
            time.sleep(args.seconds)
            wall = time.monotonic() - start
            own = cpu_seconds(proc.pid) - own
            server = cpu_seconds(xvfb.proc.pid) - server
            if args.shots and case == "steady":
                os.makedirs(args.shots, exist_ok=True)
                shot = os.path.join(args.shots, f"{width}x{height}@{scale}.png")
                subprocess.run(["import", "-window", str(wid), shot], check=True, timeout=30)
            if proc.poll() is not None:
                raise RuntimeError(f"metrovo ended early with {proc.returncode}")
            return 100 * own / wall, 100 * server / wall, shot
        finally:
            feeder.stop()
            servers.stop_process(proc)


sizes = []
for item in args.sizes.split(","):
    dims, _, scale = item.partition("@")
    w, h = dims.split("x")
    sizes.append((int(w), int(h), int(scale or 1)))
cases = args.cases.split(",")
length = args.seconds + args.warmup + 10
tracks = {}
if "steady" in cases or "minimised" in cases:
    tracks["music"] = music_track(length)
if "noise" in cases:
    tracks["noise"] = noise_track(length)

print(f"{'window':>13}  {'case':<9}  {'metrovo %':>9}  {'X server %':>10}  target", flush=True)
for w, h, scale in sizes:
    for case in cases:
        pcm = tracks["noise" if case == "noise" else "music"]
        own, server, shot = measure(pcm, w, h, scale, case)
        target = TARGETS.get((case, w if scale == 1 else None), TARGETS.get((case, None)))
        verdict = "" if target is None else f"< {target} % ({'met' if own < target else 'MISSED'})"
        label = f"{w} x {h}" + (f" @{scale}" if scale != 1 else "")
        print(f"{label:>13}  {case:<9}  {own:9.2f}  {server:10.2f}  {verdict}{'  ' + shot if shot else ''}",
              flush=True)
