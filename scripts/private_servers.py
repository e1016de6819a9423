"""Private X server, sound server and a real-time audio feeder, for the end-to-end tests and the
benchmarks that run the real program.

Everything started here is private to one run, bounded by timeouts, and stopped on exit.
"""
import contextlib
import fcntl
import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import time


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


def children(pid):
    """The child processes of pid (none once it has gone)."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def reap_group(proc):
    """Waits for a process started in a group of its own, and kills the group if it lingers."""
    with contextlib.suppress(subprocess.TimeoutExpired):
        proc.wait(5)
    if proc.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(5)


class SoundServer:
    """A private sound server, PulseAudio or PipeWire, spoken to through the PulseAudio protocol,
    whose default source is a pipe that the test writes into (rate Hz, s16le, channels).

    Every process it starts runs under `timeout` in a session of its own, with HOME and every XDG
    directory inside one fresh private folder, and is killed with its whole process group on exit,
    so that nothing of one run (a process, a socket, a saved default device) reaches the next."""

    KIND = None
    LIFETIME = 600  # s: the longest any helper process may live, even when the test dies

    def __init__(self, rate=44100, channels=1):
        self.runtime = tempfile.mkdtemp(prefix=f"metrovo-{self.KIND}-")
        os.chmod(self.runtime, 0o700)
        self.fifo = os.path.join(self.runtime, "mic.fifo")
        self.rate = rate
        self.channels = channels
        self.procs = []
        self.proc = None  # the process that speaks the PulseAudio protocol

    # Starting and stopping ------------------------------------------------------------------

    def server_env(self):
        """The environment of the server's own processes: private folders, no way to a display,
        to another server, or to a user's or the system's instance."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("PULSE_", "PIPEWIRE_", "XDG_", "JACK_")) and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        for name in ("home", "config", "state", "data", "cache"):
            os.makedirs(os.path.join(self.runtime, name), mode=0o700, exist_ok=True)
        env.update(XDG_RUNTIME_DIR=self.runtime, PIPEWIRE_RUNTIME_DIR=self.runtime,
                   HOME=os.path.join(self.runtime, "home"), XDG_CONFIG_HOME=os.path.join(self.runtime, "config"),
                   XDG_STATE_HOME=os.path.join(self.runtime, "state"), XDG_DATA_HOME=os.path.join(self.runtime, "data"),
                   XDG_CACHE_HOME=os.path.join(self.runtime, "cache"))
        return env

    def spawn(self, name, argv, env):
        # Appended: a restarted server keeps the log of its first life.
        log = open(os.path.join(self.runtime, f"{name}.log"), "a")
        proc = subprocess.Popen(["timeout", "-s", "KILL", str(self.LIFETIME)] + argv, env=env, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        self.procs.append(proc)
        return proc

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def start(self):
        raise NotImplementedError

    def client_env(self):
        """What a client of this server needs in its environment (set in os.environ by start)."""
        return {"PULSE_SERVER": f"unix:{self.socket}"}

    def kill(self):
        """Ends every process of the server at once, as a crash would."""
        # The servers themselves, so that each `timeout` reaps its own and then ends; the whole
        # group goes only if that does not happen.
        for proc in self.procs:
            for pid in children(proc.pid):
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
        for proc in self.procs:
            reap_group(proc)

    def restart(self):
        """Starts the server again after kill(), in the same folders and on the same socket, as a
        desktop's server comes back after a crash or an update."""
        for stale in (self.socket, os.path.join(self.runtime, "pipewire-0"),
                      os.path.join(self.runtime, "pipewire-0.lock")):
            with contextlib.suppress(FileNotFoundError):
                os.unlink(stale)
        self.procs = [p for p in self.procs if p.poll() is None]
        self.start()

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(proc.pid, signal.SIGTERM)
                with contextlib.suppress(subprocess.TimeoutExpired):
                    proc.wait(5)
        self.kill()
        # Whatever a process of the server left running in its group goes too.
        for proc in self.procs:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGKILL)
        shutil.rmtree(self.runtime, ignore_errors=True)

    def alive(self):
        return any(p.poll() is None for p in self.procs)

    # Speaking to it -------------------------------------------------------------------------

    def pactl(self, *args, check=True):
        env = dict(os.environ, **self.client_env())
        r = subprocess.run(["pactl", *args], env=env, capture_output=True, text=True, timeout=10)
        if check and r.returncode != 0:
            raise RuntimeError(f"pactl {' '.join(args)}: {r.stderr.strip() or r.stdout.strip()}")
        return r

    def pactl_json(self, *args):
        return json.loads(self.pactl("-f", "json", *args).stdout or "[]")

    def info(self):
        r = self.pactl("info", check=False)
        return r.stdout if r.returncode == 0 else ""

    def default_source(self):
        for line in self.info().splitlines():
            if line.startswith("Default Source: "):
                return line.split(": ", 1)[1]
        return None

    def add_pipe_source(self, name, fifo, rate=44100, channels=1):
        """Loads a pipe source reading s16le from fifo; returns the module's index."""
        # The module makes the FIFO itself and fails if it exists.
        with contextlib.suppress(FileNotFoundError):
            os.unlink(fifo)
        r = self.pactl("load-module", "module-pipe-source", f"source_name={name}", f"file={fifo}", "format=s16le",
                       f"rate={rate}", f"channels={channels}")
        module = int(r.stdout.strip())
        wait_until(lambda: name in self.source_names(), 10, what=f"the source {name}")
        return module

    def module_of(self, source):
        """The index of the pipe-source module that made source."""
        # pactl's JSON list of modules has no index: the short list has.
        found = [int(line.split("\t")[0]) for line in self.pactl("list", "short", "modules").stdout.splitlines()
                 if "\tmodule-pipe-source\t" in line and f"source_name={source} " in line + " "]
        assert len(found) == 1, f"pipe-source modules for {source}: {found}"
        return found[0]

    def add_null_sink(self, name):
        r = self.pactl("load-module", "module-null-sink", f"sink_name={name}")
        wait_until(lambda: any(s["name"] == name for s in self.pactl_json("list", "sinks")), 10, what=f"the sink {name}")
        return int(r.stdout.strip())

    def set_default_source(self, name):
        # PipeWire's session manager takes the request a moment later: ask until it shows.
        def done():
            self.pactl("set-default-source", name, check=False)
            return self.default_source() == name
        wait_until(done, 15, step=0.2, what=f"{name} as the default source")

    def set_default_sink(self, name):
        def done():
            self.pactl("set-default-sink", name, check=False)
            return f"Default Sink: {name}" in self.info()
        wait_until(done, 15, step=0.2, what=f"{name} as the default sink")

    def source_names(self):
        return [s["name"] for s in self.pactl_json("list", "sources")]

    def source_index(self, name):
        for s in self.pactl_json("list", "sources"):
            if s["name"] == name:
                return s["index"]
        return None

    def recording_streams(self, app="Metrovo"):
        """The source outputs of the application app, as (index, source index)."""
        return [(o["index"], o["source"]) for o in self.pactl_json("list", "source-outputs")
                if o.get("properties", {}).get("application.name") == app]

    def play(self, sink, path, rate=44100, channels=1):
        """Plays raw s16le from path into sink, at the sink's own clock; returns the process."""
        env = dict(os.environ, **self.client_env())
        return subprocess.Popen(["timeout", "-s", "KILL", "300", "pacat", "--playback", "--raw", "--format=s16le",
                                 f"--rate={rate}", f"--channels={channels}", "-d", sink, path],
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)


class PulseServer(SoundServer):
    """A private PulseAudio: only the native protocol on a socket of its own and the pipe source."""

    KIND = "pulseaudio"

    def __init__(self, rate=44100, channels=1):
        super().__init__(rate, channels)
        self.socket = os.path.join(self.runtime, "pulse-native")

    def start(self):
        script = os.path.join(self.runtime, "ci.pa")
        with open(script, "w") as f:
            f.write(f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.socket}\n"
                    f"load-module module-pipe-source source_name=fifo_in file={self.fifo} "
                    f"format=s16le rate={self.rate} channels={self.channels}\n"
                    "set-default-source fifo_in\n")
        # The pipe module creates the FIFO itself and fails if it exists.
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.fifo)
        self.proc = self.spawn("pulseaudio", [
            "pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
            "--use-pid-file=no", "--log-target=stderr", "--realtime=no", "--high-priority=no"], self.server_env())
        os.environ.update(self.client_env())
        # A module that fails to load does not stop the daemon: the default source tells.
        wait_until(lambda: self.default_source() == "fifo_in", 15, step=0.2,
                   what="the sound server with its pipe source")


class PipeWireServer(SoundServer):
    """A private PipeWire as Debian's desktops run it: the pipewire daemon, the wireplumber session
    manager and pipewire-pulse, whose PulseAudio socket is $XDG_RUNTIME_DIR/pulse/native. Inside the
    private session bus of the run (dbus-run-session), never the system's or a user's instance.
    With pulse=False, pipewire-pulse is not started: a PipeWire desktop without its PulseAudio server."""

    KIND = "pipewire"

    def __init__(self, rate=44100, channels=1, pulse=True):
        super().__init__(rate, channels)
        self.socket = os.path.join(self.runtime, "pulse", "native")
        self.pulse = pulse

    def start(self):
        env = self.server_env()
        self.daemon = self.spawn("pipewire", ["pipewire"], env)
        # The session manager and the protocol server connect to the daemon's socket.
        wait_until(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")) or self.daemon.poll() is not None,
                   10, step=0.05, what="the pipewire socket")
        if self.daemon.poll() is not None:
            raise RuntimeError(f"pipewire ended with {self.daemon.returncode}; see {self.runtime}/pipewire.log")
        self.spawn("wireplumber", ["wireplumber"], env)
        os.environ.update(self.client_env())
        if not self.pulse:
            return
        self.proc = self.spawn("pipewire-pulse", ["pipewire-pulse"], env)
        wait_until(self.info, 15, step=0.1, what="pipewire-pulse")
        self.add_pipe_source("fifo_in", self.fifo, self.rate, self.channels)
        self.set_default_source("fifo_in")


SERVERS = {"pulseaudio": PulseServer, "pipewire": PipeWireServer}


class Feeder(threading.Thread):
    """Writes s16le audio (mono at 44100 Hz unless told) into the pipe at real time, then silence
    until stopped."""

    CHUNK = 4410 * 2  # 100 ms of the default format

    def __init__(self, fifo, rate=44100, channels=1):
        super().__init__(daemon=True)
        self.fifo = fifo
        self.chunk = rate // 10 * channels * 2  # 100 ms
        self.lock = threading.Lock()
        self.pending = memoryview(b"")
        self.stopped = threading.Event()
        self.written = 0  # bytes the pipe has taken so far
        self.fd = None

    def play(self, pcm):
        with self.lock:
            self.pending = memoryview(pcm)

    def run(self):
        fd = self.fd = os.open(self.fifo, os.O_WRONLY)
        start = time.monotonic()
        sent = 0
        try:
            while not self.stopped.is_set():
                with self.lock:
                    chunk, self.pending = self.pending[:self.chunk], self.pending[self.chunk:]
                chunk = bytes(chunk).ljust(self.chunk, b"\0")
                os.write(fd, chunk)
                self.written += len(chunk)
                sent += 1
                ahead = start + sent * 0.1 - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)
                elif ahead < -0.5:
                    start, sent = time.monotonic(), 0  # the reader stalled: do not burst
        except OSError:
            pass
        finally:
            self.fd = None
            os.close(fd)

    def unread(self):
        """Bytes written into the pipe that the server has not read yet (None before the pipe is open)."""
        fd = self.fd
        if fd is None:
            return None
        with contextlib.suppress(OSError):
            return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]
        return None

    def stop(self):
        self.stopped.set()


def window_ids(title):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                       capture_output=True, text=True, timeout=10)
    return [int(w) for w in r.stdout.split()]


def stop_process(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        with contextlib.suppress(subprocess.TimeoutExpired):
            proc.wait(5)
    if proc.poll() is None:
        proc.kill()
        proc.wait(5)


class Weston:
    """A private Wayland compositor inside the running X server (DISPLAY): weston's X11 backend with
    the kiosk shell, which gives every window the whole output, and the pixman renderer, which
    needs no GPU. Its socket is in a private runtime folder; client_env() names both."""

    LIFETIME = 600  # s

    def __init__(self, width=1000, height=600, scale=1):
        self.width = width  # the output's size in its logical pixels
        self.height = height
        self.scale = scale  # device pixels per logical pixel
        self.runtime = tempfile.mkdtemp(prefix="metrovo-weston-")
        os.chmod(self.runtime, 0o700)
        self.socket = "wl-metrovo"
        self.proc = None

    def __enter__(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        env.pop("WAYLAND_DISPLAY", None)
        self.log = os.path.join(self.runtime, "weston.log")
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen(["timeout", "-s", "KILL", str(self.LIFETIME), "weston",
                                          "--backend=x11-backend.so", "--shell=kiosk-shell.so",
                                          f"--width={self.width}", f"--height={self.height}",
                                          f"--scale={self.scale}", f"--socket={self.socket}", "--use-pixman"],
                                         env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                         start_new_session=True)
        try:
            wait_until(lambda: os.path.exists(os.path.join(self.runtime, self.socket)) or self.proc.poll() is not None,
                       15, what="weston's socket")
            if self.proc.poll() is not None:
                raise RuntimeError(f"weston ended with {self.proc.returncode}; see {self.log}")
        except BaseException:
            self.__exit__()
            raise
        return self

    def client_env(self):
        return {"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.socket, "QT_QPA_PLATFORM": "wayland"}

    def __exit__(self, *exc):
        if self.proc is not None and self.proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.proc.pid, signal.SIGTERM)
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.proc.wait(5)
            if self.proc.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(5)
        shutil.rmtree(self.runtime, ignore_errors=True)


class TimedFeeder(threading.Thread):
    """Writes s16le mono 44100 Hz audio into the pipe at real time in 10 ms chunks, each paced on
    the monotonic clock, then silence until stopped. After each chunk, and every millisecond
    between them, it asks the pipe how much the server has not read yet, so it knows when each
    sample reached the server: a server whose graph runs on a clock of its own (PipeWire) may let a
    backlog build up in the pipe, and reads it a cycle at a time.

    PipeWire's pipe source takes one graph cycle's worth (21 ms) a cycle, and a cycle that finds
    less in the pipe is filled with silence: the stream then runs a cycle ahead of the pipe for
    good. Silence written at once before the paced chunks keeps the pipe from running dry when the
    feeder itself is held up (up to 100 ms seen on a busy machine), so the server's own clock paces
    the reading, as a device's clock paces its capture."""

    RATE = 44100
    CHUNK = 441  # samples: 10 ms
    PREFILL = 20  # chunks written at once: 200 ms
    FIT_SAMPLES = 44100  # either side of a sample: the server's reading as a line over 2 s
    POLL_NS = 1_000_000  # how often the pipe is looked at between chunks

    def __init__(self, fifo):
        super().__init__(daemon=True)
        self.fifo = fifo
        self.lock = threading.Lock()
        self.pending = memoryview(b"")
        self.stopped = threading.Event()
        self.reads = []  # (samples the server has read, CLOCK_MONOTONIC ns), each time it moved
        self.writes = []  # CLOCK_MONOTONIC ns at which each chunk was in the pipe
        self.music_sample = None  # the first sample of the current play()

    def play(self, pcm):
        with self.lock:
            self.pending = memoryview(pcm)
            self.music_sample = None

    def run(self):
        fd = os.open(self.fifo, os.O_WRONLY)
        start = time.monotonic_ns() - self.PREFILL * 10_000_000
        sent = 0
        try:
            while not self.stopped.is_set():
                with self.lock:
                    if self.music_sample is None and len(self.pending):
                        self.music_sample = sent * self.CHUNK
                    chunk, self.pending = self.pending[:self.CHUNK * 2], self.pending[self.CHUNK * 2:]
                chunk = bytes(chunk).ljust(self.CHUNK * 2, b"\0")
                os.write(fd, chunk)
                self.writes.append(time.monotonic_ns())
                sent += 1
                due = start + sent * 10_000_000
                while True:
                    unread = struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]
                    read = sent * self.CHUNK - unread // 2
                    if not self.reads or read != self.reads[-1][0]:
                        self.reads.append((read, time.monotonic_ns()))
                    ahead = due - time.monotonic_ns()
                    if ahead <= 0:
                        break
                    time.sleep(min(ahead, self.POLL_NS) / 1e9)
        except OSError:
            pass
        finally:
            os.close(fd)

    def written_at(self, sample):
        """CLOCK_MONOTONIC ns at which sample reached the server, or None if it has not yet: the
        first moment it was seen gone from the pipe (up to a millisecond late), or its write if
        the server took it at once."""
        reads = self.reads
        lo, hi = 0, len(reads)
        while lo < hi:
            mid = (lo + hi) // 2
            if reads[mid][0] > sample:
                hi = mid
            else:
                lo = mid + 1
        if lo == len(reads):
            return None
        # A read is kept only when the count moves, so reads[lo - 1] is the first sight of a count
        # that had not reached sample yet, up to a whole server cycle before sample was read.
        return max(reads[lo][1], self.writes[sample // self.CHUNK])

    def heard_at(self, sample):
        """When sample reached the server on the line through the reading of the 2 s around it, or
        None before the server has read that far: a server reads a whole cycle at once (PipeWire,
        21 ms), and a device's samples are captured evenly, each at its own moment on its clock."""
        last = self.reads[-1][0] if self.reads else 0
        if sample + self.FIT_SAMPLES >= last:  # the server has read the samples before last
            return None
        first = max(0, sample - self.FIT_SAMPLES) // self.CHUNK
        points = [(c * self.CHUNK, self.written_at(c * self.CHUNK))
                  for c in range(first, (sample + self.FIT_SAMPLES) // self.CHUNK + 1)]
        mean_x = sum(x for x, _ in points) / len(points)
        mean_y = sum(y for _, y in points) / len(points)
        sxx = sum((x - mean_x) ** 2 for x, _ in points)
        slope = sum((x - mean_x) * (y - mean_y) for x, y in points) / sxx
        return round(mean_y + slope * (sample - mean_x))

    def stop(self):
        self.stopped.set()


class OscReceiver(threading.Thread):
    """Receives OSC datagrams on 127.0.0.1 (any free port) and keeps (arrival CLOCK_MONOTONIC ns,
    address, value) for messages of one int32 or float32 argument."""

    def __init__(self):
        super().__init__(daemon=True)
        import socket
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.messages = []
        self.stopped = threading.Event()

    @staticmethod
    def parse(data):
        end = data.index(b"\0")
        address = data[:end].decode()
        at = (end + 4) & ~3
        tags_end = data.index(b"\0", at)
        tags = data[at:tags_end].decode()
        at = (tags_end + 4) & ~3
        if tags == ",i":
            return address, struct.unpack(">i", data[at:at + 4])[0]
        if tags == ",f":
            return address, struct.unpack(">f", data[at:at + 4])[0]
        return address, None

    def run(self):
        while not self.stopped.is_set():
            try:
                data = self.sock.recv(512)
            except OSError:
                continue
            arrived = time.monotonic_ns()
            address, value = self.parse(data)
            self.messages.append((arrived, address, value))

    def of(self, address):
        return [(t, v) for t, a, v in list(self.messages) if a == address]

    def stop(self):
        self.stopped.set()
        self.join(2)
        self.sock.close()


class Jackd:
    """A private jackd on the dummy backend (48000 Hz, 256-frame periods) and a MIDI reader that
    records each event's frame and monotonic time; client_env() is what a JACK client needs to find it."""

    def __init__(self, runtime):
        self.name = f"metrovo{os.getpid()}"
        self.runtime = runtime
        self.proc = None
        self.dump = None
        self.dump_path = os.path.join(runtime, "midi-dump.txt")

    def client_env(self):
        return {"JACK_DEFAULT_SERVER": self.name, "JACK_NO_AUDIO_RESERVATION": "1"}

    def env(self):
        env = dict(os.environ)
        env.update(self.client_env())
        return env

    def __enter__(self):
        log = open(os.path.join(self.runtime, "jackd.log"), "a")
        self.proc = subprocess.Popen(["timeout", "-s", "KILL", "600", "jackd", "-n", self.name, "-d", "dummy",
                                      "-r", "48000", "-p", "256"], env=self.env(), stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        wait_until(lambda: subprocess.run(["jack_lsp"], env=self.env(), capture_output=True, timeout=5).returncode == 0,
                   15, step=0.2, what="jackd")
        return self

    def start_dump(self, reader):
        """Starts the MIDI reader (tests/e2e/e2e_midi_reader) whose lines events() parses."""
        out = open(self.dump_path, "w")
        self.dump = subprocess.Popen(["timeout", "-s", "KILL", "600", reader], env=self.env(),
                                     stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        out.close()
        wait_until(lambda: "midi-reader:input" in self.ports(), 10, what="the MIDI reader's port")

    def ports(self):
        return subprocess.run(["jack_lsp"], env=self.env(), capture_output=True, text=True, timeout=5).stdout

    def connect(self, source, sink="midi-reader:input"):
        subprocess.run(["jack_connect", source, sink], env=self.env(), check=True, timeout=10)

    def events(self):
        """(frame, status byte) of every event the reader has printed so far."""
        return [(frame, byte) for frame, _, byte in self.timed_events()]

    def timed_events(self):
        """(frame, CLOCK_MONOTONIC ns, status byte) of every event the reader has printed so far."""
        events = []
        with open(self.dump_path) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 3 and fields[0].isdigit() and line.endswith("\n"):
                    events.append((int(fields[0]), int(fields[1]), int(fields[2], 16)))
        return events

    def __exit__(self, *exc):
        for proc in (self.dump, self.proc):
            if proc is not None and proc.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(proc.pid, signal.SIGTERM)
                reap_group(proc)
