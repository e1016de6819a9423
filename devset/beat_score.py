"""Scores beat times against the beats a clip was made with: F-measure and the error of the hits.

A hit is an estimated beat within 70 ms of a true beat that no other estimate has taken; each
clip's F-measure is 2PR / (P + R) over its hits, and the errors of the hits are pooled per kind
for their median. A clip is scored twice: against its beats as made, and at the metrical level
its tempo was read at (the made beats doubled or halved when the reading is nearer twice or half
the labelled tempo; of the two halves, the one that scores better).
"""
import math
import statistics

TOLERANCE = 0.070  # seconds


def read_beats(path):
    with open(path) as f:
        return [float(line.split()[0]) for line in f if line.strip()]


def hits(estimated, truth, tolerance=TOLERANCE):
    """The absolute errors, in seconds, of the estimates matched one to one with true beats.

    Nearest pairs are matched first, so an estimate between two true beats takes the nearer
    and a second estimate near the same true beat is a false alarm, not a second hit."""
    estimated, truth = sorted(estimated), sorted(truth)
    pairs, j = [], 0
    for i, e in enumerate(estimated):
        while j < len(truth) and truth[j] < e - tolerance:
            j += 1
        k = j
        while k < len(truth) and truth[k] <= e + tolerance:
            pairs.append((abs(truth[k] - e), i, k))
            k += 1
    pairs.sort()
    used_e, used_t, errors = set(), set(), []
    for err, i, k in pairs:
        if i not in used_e and k not in used_t:
            used_e.add(i)
            used_t.add(k)
            errors.append(err)
    return errors


def f_measure(estimated, truth, tolerance=TOLERANCE):
    """(F, errors of the hits); F is 0 when either list is empty."""
    errors = hits(estimated, truth, tolerance)
    if not errors:
        return 0.0, errors
    precision, recall = len(errors) / len(estimated), len(errors) / len(truth)
    return 2 * precision * recall / (precision + recall), errors


def tempo_of(beats):
    """The tempo of a list of beats, from its median interval; 0 with fewer than two."""
    if len(beats) < 2:
        return 0.0
    gaps = [b - a for a, b in zip(beats, beats[1:])]
    median = statistics.median(gaps)
    return 60 / median if median > 0 else 0.0


def level(reading, labelled):
    """2, 1 or 1/2: the rate of the made beats nearest the reading's; 1 without a reading."""
    if reading <= 0 or labelled <= 0:
        return 1
    return min((1, 2, 0.5), key=lambda f: abs(math.log(reading / (labelled * f))))


def at_level(truth, rate):
    """The made beats at `rate` times their rate: one list, or the two phases of the halves."""
    if rate == 2:
        return [sorted(truth + [(a + b) / 2 for a, b in zip(truth, truth[1:])])]
    if rate == 0.5:
        return [truth[0::2], truth[1::2]]
    return [truth]


def score(estimated, truth, reading, labelled):
    """{"level": (F, errors), "annotated": (F, errors)} for one clip. `reading` is the tempo the
    tracker reported (0 if none), `labelled` the clip's labelled tempo."""
    best = max((f_measure(estimated, t) for t in at_level(truth, level(reading, labelled))),
               key=lambda r: (r[0], -statistics.median(r[1]) if r[1] else 0))
    return {"level": best, "annotated": f_measure(estimated, truth)}


class Table:
    """Per (part, kind, tracker, scoring): the clips' F-measures and the pooled errors."""

    def __init__(self):
        self.cells = {}

    def add(self, part, kind, tracker, scores):
        for kinds in (kind, "all"):
            for how, (f, errors) in scores.items():
                cell = self.cells.setdefault((part, kinds, tracker, how), ([], []))
                cell[0].append(f)
                cell[1].extend(errors)

    def mean_f(self, part, kind, tracker, how):
        fs = self.cells.get((part, kind, tracker, how), ([], []))[0]
        return sum(fs) / len(fs) if fs else None

    def median_error(self, part, kind, tracker, how):
        errors = self.cells.get((part, kind, tracker, how), ([], []))[1]
        return statistics.median(errors) if errors else None

    def text(self, trackers):
        kinds = sorted({k for _, k, _, _ in self.cells}, key=lambda k: (k == "all", k))
        out = []
        for part in ("dev", "held"):
            for how, title in (("level", "at the level of the tempo read"), ("annotated", "as made")):
                out.append("%s part, beats %s: mean F / median error of the hits in ms" %
                           ("development" if part == "dev" else "held-out", title))
                out.append("%-10s %5s" % ("kind", "clips") + "".join("%18s" % t for t in trackers))
                for kind in kinds:
                    n = len(self.cells.get((part, kind, trackers[0], how), ([], []))[0])
                    if not n:
                        continue
                    line = "%-10s %5d" % (kind, n)
                    for t in trackers:
                        f, e = self.mean_f(part, kind, t, how), self.median_error(part, kind, t, how)
                        line += "%18s" % ("%.3f / %s" % (f, "%5.1f" % (1000 * e) if e is not None else "    -")
                                          if f is not None else "-")
                    out.append(line)
                out.append("")
        return "\n".join(out)
