#!/usr/bin/env python3
"""Scores metrovo-scan on the development set that devset/make-devset.sh built.

  devset/run-devset.py [--set DIR] [--scan BINARY] [--jobs N] [--list]
  devset/run-devset.py --beats [--set DIR] [--scan BINARY] [--aubio BINARY] [--qm BINARY] [--jobs N]

Scans every clip once with `--format json` (the automatic range and the four fixed ranges'
readings come from one run) and prints, for the development part and the held-out part:
  - MIREX Acc1 (within 4 % of the labelled tempo) and Acc2 (also at x2, x3, 1/2 or 1/3 of it) of
    the music for each fixed range and for auto, overall and per kind of material;
  - the share of the clips without a beat (kind none, labelled 0) that auto reads as no tempo,
    per sort of sound, and the share of the music it wrongly reads so, per kind (the clips
    whose tempo changes among them, though the Acc tables leave them out);
  - auto's Acc1 per band of its confidence.
--list also prints every clip that auto misses or wrongly calls one without a beat or with one.

--beats scores beats instead, on every clip of music: metrovo-scan's (`--beats`, one run), and
in the same run two peers', `aubio beat` and bench/qm-beats (the qm-dsp tracker), one process a
clip. It prints mean F-measure and the median error of the hits per kind for both parts, against
the clip's beats at the level of the tempo each tracker read (metrovo-scan's "tempo", a peer's
from the median interval of its beats) and as made (devset/beat_score.py).
"""
import argparse
import collections
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import time

import beat_score

RANGES = ["50..100", "75..150", "100..200", "150..300"]
COLUMNS = RANGES + ["auto"]


def acc1(est, ref):
    return abs(est - ref) <= 0.04 * ref


def acc2(est, ref):
    return any(acc1(est, ref * f) for f in (1, 2, 3, 0.5, 1 / 3))


def load_labels(set_dir):
    rows = []
    with open(os.path.join(set_dir, "labels.tsv")) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            rows.append(dict(zip(header, line.rstrip("\n").split("\t"))))
    return rows


def scan(binary, paths, jobs):
    """{path: (auto tempo or 0, chosen range, [four readings], confidence)} from one run."""
    args = [binary, "--format", "json"] + (["--jobs", str(jobs)] if jobs else []) + ["--"] + paths
    out = subprocess.run(args, stdout=subprocess.PIPE).stdout
    result = {}
    for line in out.decode().splitlines():
        o = json.loads(line)
        if "error" in o:
            continue
        readings = [o["readings"][c] or 0.0 for c in RANGES]
        result[o["path"]] = (o["tempo"] or 0.0, o["range"] or "-", readings, o["confidence"])
    return result


def sort_of(r):
    """The sort of sound of a clip without a beat: none-SORT-..."""
    return r["name"].split("-")[1]


# Kinds without one tempo to score a reading against: no beat, or a tempo that changes.
NO_ONE_TEMPO = ("none", "change")


def table(rows, results):
    """{(part, kind): {column: [n, acc1 hits, acc2 hits]}}, kind 'all' included; music of one tempo only."""
    score = collections.defaultdict(lambda: {c: [0, 0, 0] for c in COLUMNS})
    for r in rows:
        if r["kind"] in NO_ONE_TEMPO:
            continue
        got = results.get(r["path"])
        ref = float(r["bpm"])
        for kind in (r["kind"], "all"):
            cell = score[(r["part"], kind)]
            for i, c in enumerate(COLUMNS):
                est = got[0] if got and c == "auto" else got[2][i] if got else 0.0
                cell[c][0] += 1
                cell[c][1] += acc1(est, ref)
                cell[c][2] += acc2(est, ref)
    return score


def print_table(score):
    kinds = sorted({k for _, k in score}, key=lambda k: (k == "all", k))
    for part in ("dev", "held"):
        print("%s part: Acc1 / Acc2 in %%" % ("development" if part == "dev" else "held-out"))
        print("%-10s %5s" % ("kind", "clips") + "".join("%14s" % c for c in COLUMNS))
        for kind in kinds:
            cell = score.get((part, kind))
            if not cell:
                continue
            n = cell["auto"][0]
            line = "%-10s %5d" % (kind, n)
            for c in COLUMNS:
                line += "%14s" % ("%3.0f / %3.0f" % (100.0 * cell[c][1] / n, 100.0 * cell[c][2] / n))
            print(line)
        print()


def none_table(rows, results):
    """{(part, group, name): [clips, read as no tempo]}: the clips without a beat by sort, the
    music by kind."""
    cells = collections.defaultdict(lambda: [0, 0])
    for r in rows:
        got = results.get(r["path"])
        none = bool(got) and got[0] == 0
        negative = r["kind"] == "none"
        for name in ((sort_of(r) if negative else r["kind"]), "all"):
            cell = cells[(r["part"], "none" if negative else "music", name)]
            cell[0] += 1
            cell[1] += none
    return cells


def print_none_table(cells):
    for part in ("dev", "held"):
        print("%s part: read as no tempo, in %%" % ("development" if part == "dev" else "held-out"))
        for group, title in (("none", "without a beat (should be 100)"), ("music", "music (should be 0)")):
            names = sorted({n for p, g, n in cells if p == part and g == group}, key=lambda n: (n == "all", n))
            if not names:
                continue
            print("  %s: " % title + "  ".join("%s %d/%d %.1f" % (n, cells[(part, group, n)][1], cells[(part, group, n)][0],
                                                             100.0 * cells[(part, group, n)][1] / cells[(part, group, n)][0])
                                              for n in names))
        print()


BANDS = [(0.0, 0.6), (0.6, 0.8), (0.8, 0.9), (0.9, 1.01)]


def print_confidence_table(rows, results):
    print("auto's Acc1 by confidence (music read with a tempo)")
    print("%-10s" % "part" + "".join("%16s" % ("%.1f..%.1f" % (lo, min(hi, 1.0))) for lo, hi in BANDS))
    for part in ("dev", "held"):
        cells = [[0, 0] for _ in BANDS]
        for r in rows:
            got = results.get(r["path"])
            if r["part"] != part or r["kind"] in NO_ONE_TEMPO or not got or got[0] == 0:
                continue
            for i, (lo, hi) in enumerate(BANDS):
                if lo <= got[3] < hi:
                    cells[i][0] += 1
                    cells[i][1] += acc1(got[0], float(r["bpm"]))
        print("%-10s" % part + "".join("%16s" % ("%3.0f %% of %3d" % (100.0 * h / n, n) if n else "-") for n, h in cells))
    print()


def scan_beats(binary, paths, jobs):
    """{path: (tempo or 0, [beats])} from one run of metrovo-scan --beats, or None (and why)
    when this build has no beats."""
    args = [binary, "--beats", "--format", "json"] + (["--jobs", str(jobs)] if jobs else []) + ["--"] + paths
    run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    result = {}
    for line in run.stdout.decode().splitlines():
        o = json.loads(line)
        if "error" in o:
            continue
        if "beats" not in o:
            return None, "its output has no beats"
        result[o["path"]] = (o["tempo"] or 0.0, o["beats"])
    if run.returncode != 0 and not result:
        return None, run.stderr.decode().strip().splitlines()[0] if run.stderr else "exit %d" % run.returncode
    return result, None


def peer_beats(command, paths, jobs):
    """{path: (tempo of its beats, [beats])}, one process a clip; a clip it fails on has none."""
    def one(path):
        out = subprocess.run(command + [path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        beats = [float(line.split()[0]) for line in out.decode().splitlines() if line.strip()]
        return path, (beat_score.tempo_of(beats), beats)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        return dict(pool.map(one, paths))


def beats_main(a, rows):
    music = [r for r in rows if r["kind"] != "none"]
    missing = [r["name"] for r in music if not os.path.exists(r["path"][:-4] + ".beats")]
    if missing:
        sys.exit("%d clips have no .beats beside them (%s ...): rebuild the set with devset/make-devset.sh" %
                 (len(missing), missing[0]))
    paths = [r["path"] for r in music]
    jobs = a.jobs or 4
    trackers, results, seconds = [], {}, {}
    started = time.monotonic()
    got, why = scan_beats(a.scan, paths, jobs)
    if got is None:
        print("metrovo-scan: no beats from %s (%s): the peers only" % (a.scan, why))
    else:
        trackers.append("metrovo-scan")
        results["metrovo-scan"], seconds["metrovo-scan"] = got, time.monotonic() - started
    for name, command in (("aubio beat", [a.aubio, "beat"]), ("qm-dsp", [a.qm])):
        if not shutil.which(command[0]):
            print("%s: %s not found (scripts/install-deps.sh test; cmake --build build/default --target qm_beats)" %
                  (name, command[0]))
            continue
        started = time.monotonic()
        results[name], seconds[name] = peer_beats(command, paths, jobs), time.monotonic() - started
        trackers.append(name)
    if not trackers:
        sys.exit("no tracker to score")
    table = beat_score.Table()
    for r in music:
        truth = beat_score.read_beats(r["path"][:-4] + ".beats")
        for t in trackers:
            reading, beats = results[t].get(r["path"], (0.0, []))
            table.add(r["part"], r["kind"], t, beat_score.score(beats, truth, reading, float(r["bpm"])))
    print("%d clips of music, %s" % (len(music), ", ".join("%s %.0f s" % (t, seconds[t]) for t in trackers)))
    print()
    print(table.text(trackers))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--set", default="build/devset")
    ap.add_argument("--scan", default="build/default/tools/scan/metrovo-scan")
    ap.add_argument("--aubio", default="aubio")
    ap.add_argument("--qm", default="build/default/bench/qm-beats")
    ap.add_argument("--jobs", type=int, default=0)
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--beats", action="store_true")
    a = ap.parse_args()
    rows = load_labels(a.set)
    if not rows:
        sys.exit("no clips in %s: run devset/make-devset.sh" % a.set)
    for r in rows:
        r["path"] = os.path.join(a.set, "clips", r["name"] + ".wav")
    if a.beats:
        beats_main(a, rows)
        return
    results = scan(a.scan, [r["path"] for r in rows], a.jobs)
    print_table(table(rows, results))
    print_none_table(none_table(rows, results))
    print_confidence_table(rows, results)
    if a.list:
        for r in rows:
            got = results.get(r["path"])
            if got and (r["kind"] == "none") != (got[0] == 0) or \
                    got and r["kind"] not in NO_ONE_TEMPO and not acc1(got[0], float(r["bpm"])):
                print("%-5s %-55s %7.1f  auto %6.1f (%s)  %s" % (r["part"], r["name"], float(r["bpm"]), got[0],
                                                                got[1], " ".join("%.1f" % v for v in got[2])))


if __name__ == "__main__":
    main()
