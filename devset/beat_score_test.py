#!/usr/bin/python3
"""The beat scorer's matching, F-measure and metrical levels, where a fault would hide."""
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import beat_score  # noqa: E402

TRUTH = [0.5 * k for k in range(20)]  # 120 BPM for 10 s


class FMeasure(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("perfect", TRUTH, 1.0, 0.0, 20),
            ("late by 60 ms is still a hit", [t + 0.060 for t in TRUTH], 1.0, 0.060, 20),
            ("early by 80 ms is a miss", [t - 0.080 for t in TRUTH], 0.0, None, 0),
            ("twice as fast: half are false alarms", [0.25 * k for k in range(40)], 2 / 3, 0.0, 20),
            ("half as fast: half are missed", TRUTH[1::2], 2 / 3, 0.0, 10),
            ("nothing estimated", [], 0.0, None, 0),
            ("two estimates at one beat: one hit, the nearer", [1.03, 1.01], 2 * 0.5 * 0.05 / 0.55, 0.010, 1),
        ]
        for name, estimated, f, median, n in cases:
            with self.subTest(name):
                got_f, errors = beat_score.f_measure(estimated, TRUTH)
                self.assertAlmostEqual(got_f, f, places=9)
                self.assertEqual(len(errors), n)
                if median is not None:
                    self.assertAlmostEqual(sorted(errors)[len(errors) // 2], median, places=9)

    def test_nothing_to_find(self):
        self.assertEqual(beat_score.f_measure(TRUTH, []), (0.0, []))

    def test_estimate_between_two_beats_takes_the_nearer(self):
        # True beats 100 ms apart: 1.04 is within 70 ms of both and must take 1.1, leaving 1.0 to 0.99.
        self.assertEqual(sorted(round(e, 6) for e in beat_score.hits([0.99, 1.04], [1.0, 1.1])), [0.01, 0.06])


class Levels(unittest.TestCase):
    def test_level_of_a_reading(self):
        for reading, labelled, rate in [(228, 120, 2), (66, 120, 0.5), (150, 120, 1), (120, 120, 1), (0, 120, 1),
                                        (180, 60, 2)]:
            with self.subTest(reading=reading, labelled=labelled):
                self.assertEqual(beat_score.level(reading, labelled), rate)

    def test_scored_at_the_reading_and_as_made(self):
        doubled = [0.25 * k for k in range(39)]
        cases = [
            ("doubled, read at twice", doubled, 240, 1.0, 2 * (20 / 39) / (20 / 39 + 1)),
            ("the off half, read at half", TRUTH[1::2], 60, 1.0, 2 / 3),
            ("the on half, read at half", TRUTH[0::2], 60, 1.0, 2 / 3),
            ("doubled, read as made", doubled, 120, 2 * (20 / 39) / (20 / 39 + 1), 2 * (20 / 39) / (20 / 39 + 1)),
            ("late by 30 ms, read as made", [t + 0.03 for t in TRUTH], 120, 1.0, 1.0),
        ]
        for name, estimated, reading, at_level, as_made in cases:
            with self.subTest(name):
                s = beat_score.score(estimated, TRUTH, reading, 120)
                self.assertAlmostEqual(s["level"][0], at_level, places=9)
                self.assertAlmostEqual(s["annotated"][0], as_made, places=9)

    def test_tempo_of_beats(self):
        self.assertAlmostEqual(beat_score.tempo_of(TRUTH), 120)
        self.assertEqual(beat_score.tempo_of([1.0]), 0.0)


class Table(unittest.TestCase):
    def test_mean_of_clips_and_median_of_pooled_hits(self):
        t = beat_score.Table()
        t.add("dev", "click", "x", {"level": (1.0, [0.001, 0.002, 0.003]), "annotated": (1.0, [0.001, 0.002, 0.003])})
        t.add("dev", "click", "x", {"level": (0.5, [0.010]), "annotated": (0.0, [])})
        t.add("held", "click", "x", {"level": (0.0, []), "annotated": (0.0, [])})
        self.assertAlmostEqual(t.mean_f("dev", "click", "x", "level"), 0.75)
        self.assertAlmostEqual(t.median_error("dev", "click", "x", "level"), 0.0025)
        self.assertAlmostEqual(t.mean_f("dev", "all", "x", "annotated"), 0.5)
        self.assertIsNone(t.median_error("held", "click", "x", "level"))
        self.assertIsNone(t.mean_f("held", "pattern", "x", "level"))


class Runner(unittest.TestCase):
    maxDiff = None
    """run-devset.py --beats on two clips, with stand-ins for the trackers that print set beats:
    metrovo-scan's JSON lines as the runner parses them, the peers' one time a line."""

    PATTERN = [0.6 * k for k in range(15)]  # 100 BPM

    def run_runner(self, scan_lines):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        clips = os.path.join(d.name, "clips")
        os.mkdir(clips)
        with open(os.path.join(d.name, "labels.tsv"), "w") as f:
            f.write("name\tkind\tpart\tbpm\tsource\tdetail\n"
                    "a\tclick\tdev\t120.000\ta\twood\nb\tpattern\theld\t100.000\tb\trock\n"
                    "n\tnone\tdev\t0.000\tn\tsilence\n")
        for name, beats in (("a", TRUTH), ("b", self.PATTERN)):
            with open(os.path.join(clips, name + ".beats"), "w") as f:
                f.writelines("%.6f\n" % t for t in beats)
        for name in "abn":
            open(os.path.join(clips, name + ".wav"), "w").close()

        def tool(name, by_clip, json_lines=None):
            path = os.path.join(d.name, name)
            with open(path, "w") as f:
                f.write("#!/usr/bin/python3\nimport json, os, sys\n")
                if json_lines is None:
                    f.write("by_clip = %r\nclip = os.path.basename(sys.argv[-1])[:-4]\n"
                            "print('\\n'.join('%%.3f' %% t for t in by_clip.get(clip, [])))\n" % by_clip)
                else:
                    f.write(textwrap.dedent(json_lines))
            os.chmod(path, 0o755)
            return path

        # Half the click's beats (the off ones) and nothing for the pattern; the click 80 ms late
        # and the pattern 10 ms late.
        aubio = tool("aubio", {"a": TRUTH[1::2]})
        qm = tool("qm", {"a": [t + 0.08 for t in TRUTH], "b": [t + 0.01 for t in self.PATTERN]})
        scan = tool("scan", None, scan_lines)
        here = os.path.dirname(os.path.abspath(__file__))
        out = subprocess.run(["/usr/bin/python3", os.path.join(here, "run-devset.py"), "--beats", "--set", d.name,
                              "--scan", scan, "--aubio", aubio, "--qm", qm, "--jobs", "2"],
                             stdout=subprocess.PIPE, text=True, timeout=60, check=True).stdout
        return out.splitlines()

    def test_three_trackers_per_part_and_level(self):
        # The click 4 ms late at its tempo; the pattern's beats doubled and read at twice its tempo.
        lines = self.run_runner("""\
            a = [0.5 * k + 0.004 for k in range(20)]
            b = [0.3 * k for k in range(29)]
            for p in sys.argv[sys.argv.index("--") + 1:]:
                n = os.path.basename(p)[:-4]
                print(json.dumps({"path": p, "tempo": {"a": 120.0, "b": 200.0}.get(n),
                                  "beats": {"a": a, "b": b}.get(n, []), "first_beat": None}))
            """)
        self.assertEqual(lines[0], "2 clips of music, " + lines[0].split(", ", 1)[1])
        self.assertEqual("\n".join(lines[2:]), textwrap.dedent("""\
            development part, beats at the level of the tempo read: mean F / median error of the hits in ms
            kind       clips      metrovo-scan        aubio beat            qm-dsp
            click          1     1.000 /   4.0     1.000 /   0.0     0.000 /     -
            all            1     1.000 /   4.0     1.000 /   0.0     0.000 /     -

            development part, beats as made: mean F / median error of the hits in ms
            kind       clips      metrovo-scan        aubio beat            qm-dsp
            click          1     1.000 /   4.0     0.667 /   0.0     0.000 /     -
            all            1     1.000 /   4.0     0.667 /   0.0     0.000 /     -

            held-out part, beats at the level of the tempo read: mean F / median error of the hits in ms
            kind       clips      metrovo-scan        aubio beat            qm-dsp
            pattern        1     1.000 /   0.0     0.000 /     -     1.000 /  10.0
            all            1     1.000 /   0.0     0.000 /     -     1.000 /  10.0

            held-out part, beats as made: mean F / median error of the hits in ms
            kind       clips      metrovo-scan        aubio beat            qm-dsp
            pattern        1     0.682 /   0.0     0.000 /     -     1.000 /  10.0
            all            1     0.682 /   0.0     0.000 /     -     1.000 /  10.0
            """))

    def test_a_scanner_without_beats_leaves_the_peers(self):
        lines = self.run_runner("""\
            sys.stderr.write("metrovo-scan: unknown option '--beats'\\n")
            sys.exit(2)
            """)
        self.assertEqual(lines[0], "metrovo-scan: no beats from %s (metrovo-scan: unknown option '--beats'): "
                         "the peers only" % lines[0].split(" from ")[1].split(" (")[0])
        self.assertEqual(lines[4], "kind       clips        aubio beat            qm-dsp")


if __name__ == "__main__":
    unittest.main()
