"""CPU use of the live beat outputs: outputs_cost.py METROVO MAKE_TRACK [SECONDS] [--periods 256,1024].

For each JACK period size, a private jackd (dummy backend, 48 kHz) runs beside a private X server
and sound server, and the same steady music-like track is recorded by metrovo at 620 x 200 three
ways in one run: without options, with --osc 127.0.0.1:PORT and --midi-clock, and (for the peer)
a bare JACK client of the same server, jack_midi_dump, alone. Prints each one's CPU in percent of
one core over the measured stretch, and what the outputs add to the plain program.
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import private_servers as servers  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("metrovo")
parser.add_argument("make_track")
parser.add_argument("seconds", nargs="?", type=float, default=20.0)
parser.add_argument("--periods", default="256,1024")
parser.add_argument("--warmup", type=float, default=10.0)
args = parser.parse_args()


def thread_seconds(pid):
    """{thread id: (name, run time in s)} of every thread of pid, by the scheduler's run time in ns:
    /proc/PID/schedstat alone is the main thread's, without the sound server's, JACK's or OSC's."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            # The JACK callback's thread and the OSC sender run realtime: told apart by priority.
            prio = os.sched_getparam(int(tid)).sched_priority
            name += f"(rt{prio})" if prio else ""
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                threads[tid] = (name, int(f.read().split()[0]) / 1e9)
        except OSError:
            pass  # the thread ended
    return threads


def measure_over(pid, per_thread=None):
    start, before = time.monotonic(), thread_seconds(pid)
    time.sleep(args.seconds)
    wall = time.monotonic() - start
    after = thread_seconds(pid)
    shares = [(name, tid, 100 * (seconds - before[tid][1]) / wall) for tid, (name, seconds) in after.items()
              if tid in before]
    if per_thread is not None:
        per_thread.extend(shares)
    return sum(share for _, _, share in shares)


class PrivateJack:
    def __init__(self, period, runtime):
        self.name = f"cost{os.getpid()}p{period}"
        self.period = period
        self.runtime = runtime

    def env(self):
        env = dict(os.environ)
        env.update({"JACK_DEFAULT_SERVER": self.name, "JACK_NO_AUDIO_RESERVATION": "1"})
        return env

    def __enter__(self):
        log = open(os.path.join(self.runtime, f"jackd-{self.period}.log"), "w")
        self.proc = subprocess.Popen(["timeout", "-s", "KILL", "900", "jackd", "-n", self.name, "-d", "dummy",
                                      "-r", "48000", "-p", str(self.period)], env=self.env(),
                                     stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        log.close()
        servers.wait_until(lambda: subprocess.run(["jack_lsp"], env=self.env(), capture_output=True,
                                                  timeout=5).returncode == 0, 15, step=0.2, what="jackd")
        return self

    def __exit__(self, *exc):
        servers.stop_process(self.proc)


def run_metrovo(pcm, extra, env, per_thread=None):
    with servers.Xvfb(1000, 700) as xvfb, servers.PulseServer() as pulse:
        env = dict(env)
        env.update({"DISPLAY": os.environ["DISPLAY"], "PULSE_SERVER": os.environ["PULSE_SERVER"]})
        feeder = servers.Feeder(pulse.fifo)
        feeder.start()
        feeder.play(pcm)
        proc = subprocess.Popen([args.metrovo] + extra, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=env)
        try:
            wid = servers.wait_until(lambda: servers.window_ids("Metrovo"), 20, what="the window")[0]
            subprocess.run(["xdotool", "windowsize", str(wid), "620", "200"], check=True, timeout=10)
            time.sleep(args.warmup)
            return measure_over(proc.pid, per_thread)
        finally:
            feeder.stop()
            servers.stop_process(proc)


def run_bare(env):
    proc = subprocess.Popen(["jack_midi_dump", "-a"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(2)
        return measure_over(proc.pid)
    finally:
        servers.stop_process(proc)


with tempfile.TemporaryDirectory() as tmp:
    track = os.path.join(tmp, "music.wav")
    subprocess.run([args.make_track, track, str(int(args.seconds + args.warmup + 10)), "124"], check=True,
                   timeout=300, stdout=subprocess.DEVNULL)
    import wave
    with wave.open(track) as w:
        pcm = w.readframes(w.getnframes())
    osc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    osc.bind(("127.0.0.1", 0))  # a receiver that never reads: the sends cost the same
    port = osc.getsockname()[1]
    print(f"{'period':>6}  {'metrovo %':>9}  {'+ outputs %':>11}  {'added %':>7}  {'bare JACK client %':>18}", flush=True)
    for period in [int(p) for p in args.periods.split(",")]:
        with PrivateJack(period, tmp) as jack:
            plain = run_metrovo(pcm, [], jack.env())
            threads = []
            outputs = run_metrovo(pcm, ["--osc", f"127.0.0.1:{port}", "--midi-clock"], jack.env(), threads)
            bare = run_bare(jack.env())
        print(f"{period:>6}  {plain:9.2f}  {outputs:11.2f}  {outputs - plain:7.2f}  {bare:18.2f}", flush=True)
        # Which thread of the program with the outputs spent it (the JACK callback runs on JACK's).
        print("        threads: " + ", ".join(f"{name}/{tid} {pct:.2f}" for name, tid, pct in
                                               sorted(threads, key=lambda t: -t[2]) if pct >= 0.01), flush=True)
