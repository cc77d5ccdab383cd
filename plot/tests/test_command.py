"""client-plot as a command: the pictures it draws from fixed runs, and what
it does with input that is no run and with a wrong command line."""

import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from datetime import datetime

from support import (MIXED, TOOL, TWO_TARGETS, micros, ms_text, nearest_rank, read_jsonl,
                     rgb, run_tool, svg_histogram, svg_series, svg_texts)

HERE = os.path.dirname(os.path.abspath(__file__))
MAN_PAGE = os.environ.get("CLIENT_PLOT_MAN",
                          os.path.join(HERE, "..", "..", "docs", "client-plot.1"))


def expected_class(exchange):
    if exchange["error"] is not None:
        return "failed"
    return exchange["cache"] if exchange["cache"] in ("hit", "miss", "stale") else "unknown"


def expected_series(objects):
    """[(legend name, [exchanges])] as the fixture says they should be drawn:
    targets in the order they first appear, then hit, miss, stale, unknown,
    failed; the target in the name only when there are several."""
    exchanges = [o for o in objects if o["type"] == "exchange"]
    targets = []
    for e in exchanges:
        if e.get("target") not in targets:
            targets.append(e.get("target"))
    series = []
    for target in targets:
        for kind in ("hit", "miss", "stale", "unknown", "failed"):
            members = [e for e in exchanges
                       if e.get("target") == target and expected_class(e) == kind]
            if members:
                name = "%s (%d)" % (kind, len(members))
                if len(targets) > 1:
                    name = "%s %s" % (target, name)
                series.append((name, members))
    return series


def seconds_since_first(exchanges):
    def instant(e):
        return datetime.fromisoformat(e["time"].replace("Z", "+00:00")).timestamp()
    first = min(instant(e) for e in exchanges)
    return {id(e): instant(e) - first for e in exchanges}


def assert_affine(test, pairs, what):
    """Each (value, coordinate) lies on the line through the two extreme values."""
    low = min(pairs)
    high = max(pairs)
    test.assertNotEqual(low[0], high[0], what)
    slope = (high[1] - low[1]) / (high[0] - low[0])
    for value, coordinate in pairs:
        test.assertAlmostEqual(coordinate, low[1] + slope * (value - low[0]), delta=1.0,
                               msg="%s: %r off the line" % (what, value))


def edge_microseconds(label):
    """'256 µs' -> 256, '1.02 ms' -> 1020, '1.05 s' -> 1050000."""
    number, unit = label.split()
    return float(number) * {"µs": 1, "ms": 1000, "s": 1000000}[unit]


class PictureTest(unittest.TestCase):
    def svg_of(self, fixture, *args):
        done = run_tool(["-o", "-"] + list(args) + [fixture])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        return done.stdout

    def check_points(self, fixture, logarithmic):
        objects = read_jsonl(fixture)
        exchanges = [o for o in objects if o["type"] == "exchange"]
        offsets = seconds_since_first(exchanges)
        expected = expected_series(objects)
        drawn = svg_series(self.svg_of(fixture))

        self.assertEqual([s.name for s in drawn], [name for name, _ in expected])
        x_pairs, y_pairs, failed_y, ok_y = [], [], set(), []
        for (name, members), series in zip(expected, drawn):
            with self.subTest(name):
                self.assertEqual(len(series.points), len(members))
                self.assertEqual(len(series.shapes), 1, "one point shape per series")
                self.assertEqual(len(series.colours), 1, "one colour per series")
                for e, (x, y) in zip(members, series.points):
                    x_pairs.append((offsets[id(e)], x))
                    if e["error"] is None:
                        total_ms = max(micros(e["total"]), 1) / 1000
                        y_pairs.append((math.log(total_ms) if logarithmic else total_ms, y))
                        ok_y.append(y)
                    else:
                        failed_y.add(y)
        # x is the time since the first exchange, y the total on its scale.
        assert_affine(self, x_pairs, "x against seconds since the first exchange")
        assert_affine(self, y_pairs, "y against the total")
        # Failures sit on one line at the top, above every total (SVG y grows downwards).
        self.assertEqual(len(failed_y), 1, failed_y)
        self.assertLess(failed_y.pop(), min(ok_y))
        return drawn

    def test_mixed_run_points_per_verdict(self):
        drawn = self.check_points(MIXED, logarithmic=False)
        colours = {s.name.split()[0]: rgb(next(iter(s.colours))) for s in drawn}
        self.assertEqual(set(colours), {"hit", "miss", "stale", "unknown", "failed"})
        self.assertEqual(len(set(colours.values())), 5, "each verdict its own colour")
        red, green, blue = colours["failed"]
        self.assertTrue(red > 180 and green < 90 and blue < 90, colours["failed"])
        shapes = {s.name.split()[0]: next(iter(s.shapes)) for s in drawn}
        self.assertEqual(len({shapes[k] for k in ("hit", "miss", "stale", "unknown")}), 1)
        self.assertNotEqual(shapes["failed"], shapes["hit"])

    def test_two_targets_told_apart_by_shape(self):
        drawn = self.check_points(TWO_TARGETS, logarithmic=True)
        targets = []
        for s in drawn:
            if s.name.split()[0] not in targets:
                targets.append(s.name.split()[0])
        self.assertEqual(targets, ["127.0.0.1:39128", "127.0.0.1:39129"])
        verdict_shapes = {t: {next(iter(s.shapes)) for s in drawn
                              if s.name.startswith(t) and " failed " not in s.name}
                          for t in targets}
        failed_shapes = {t: {next(iter(s.shapes)) for s in drawn
                             if s.name.startswith(t) and " failed " in s.name}
                         for t in targets}
        for t in targets:
            self.assertEqual(len(verdict_shapes[t]), 1, verdict_shapes)
            self.assertEqual(len(failed_shapes[t]), 1, failed_shapes)
        self.assertNotEqual(verdict_shapes[targets[0]], verdict_shapes[targets[1]])
        self.assertNotEqual(failed_shapes[targets[0]], failed_shapes[targets[1]])

    def check_texts(self, fixture, title):
        objects = read_jsonl(fixture)
        ok = [micros(o["total"]) for o in objects
              if o["type"] == "exchange" and o["error"] is None]
        texts = svg_texts(self.svg_of(fixture))
        self.assertIn(title, texts)
        for percent in (50, 90, 99):
            self.assertIn("p%d %s ms" % (percent, ms_text(nearest_rank(ok, percent))), texts)
        # The histogram's edges: powers of 2 us from below the least total to
        # above the greatest (both fixtures need no widening).
        low = 1 << (min(ok).bit_length() - 1)
        high = 1 << max(ok).bit_length()
        edges = []
        while low <= high:
            edges.append(low)
            low <<= 1
        self.assertLessEqual(len(edges) - 1, 12)
        labels = [t for t in texts if re.fullmatch(r"[0-9.]+ (µs|ms|s)", t)]
        self.assertEqual(len(labels), len(edges), labels)
        for label, edge in zip(labels, edges):
            self.assertAlmostEqual(edge_microseconds(label) / edge, 1, delta=0.005,
                                   msg="%s for %d us" % (label, edge))
        self.assertIn("total (buckets between powers of 2 µs)", texts)

    def check_histogram(self, svg, ok, width):
        """The edges are consecutive powers of 2**width us around the totals,
        at most 12 buckets, and p50, p90, p99 are dashed lines where their
        values fall on the axis's logarithmic scale."""
        edges, lines = svg_histogram(svg)
        self.assertLessEqual(len(edges) - 1, 12)
        for (low, x_low), (high, x_high) in zip(edges, edges[1:]):
            self.assertEqual(high, low << width)
            self.assertGreater(x_high, x_low)
        self.assertTrue(edges[0][0] <= min(ok) < edges[1][0], edges)
        self.assertTrue(edges[-2][0] <= max(ok) < edges[-1][0], edges)
        self.assertEqual(len(lines), 3, lines)
        for percent, x in zip((50, 90, 99), lines):
            value = nearest_rank(ok, percent)
            (low, x_low), (_, x_high) = [(below, above) for below, above in zip(edges, edges[1:])
                                         if below[0] <= value < above[0]][0]
            expected = x_low + (x_high - x_low) * math.log(value / low) / math.log(1 << width)
            self.assertAlmostEqual(x, expected, delta=1.5, msg="p%d at %d us" % (percent, value))

    def test_histogram_marks_the_percentiles(self):
        objects = read_jsonl(MIXED)
        ok = [micros(o["total"]) for o in objects
              if o["type"] == "exchange" and o["error"] is None]
        self.check_histogram(self.svg_of(MIXED), ok, 1)

    def test_histogram_widened_to_powers_of_4_and_8(self):
        # 150 us to 1.9 s: from [2^7, 2^8) to [2^20, 2^21), 14 buckets of
        # powers of 2, 8 of powers of 4. 1 us to 30 s: from [2^0, 2^1) to
        # [2^24, 2^25), 25 of powers of 2, 13 of 4, 9 of 8.
        for totals, width in [([150, 180, 200, 300, 450, 700, 1200, 5000, 30000, 250000,
                                1900000] * 3, 2),
                              ([1, 40, 300, 310, 320, 2000, 9000, 30000000], 3)]:
            with self.subTest(width=width):
                lines = "".join(json.dumps({
                    "type": "exchange", "seq": i + 1,
                    "time": "2026-12-21T00:08:%02d.000000Z" % (i % 60), "total": t / 1e6,
                    "cache": "hit", "error": None}) + "\n" for i, t in enumerate(totals))
                done = run_tool(["-o", "-"], stdin=lines.encode())
                self.assertEqual(done.returncode, 0, done.stderr)
                self.check_histogram(done.stdout, totals, width)
                self.assertIn("total (buckets between powers of %d µs)" % (1 << width),
                              svg_texts(done.stdout))

    def test_mixed_run_title_from_its_summary(self):
        summary = [o for o in read_jsonl(MIXED) if o["type"] == "summary"][0]
        self.check_texts(MIXED, "%d exchanges, %d failed, p50 %s ms, p99 %s ms" % (
            summary["count"], summary["failed"], ms_text(micros(summary["p50"])),
            ms_text(micros(summary["p99"]))))

    def test_two_targets_title_sums_the_summaries(self):
        objects = read_jsonl(TWO_TARGETS)
        summaries = [o for o in objects if o["type"] == "summary"]
        self.assertEqual(len(summaries), 2)
        ok = [micros(o["total"]) for o in objects
              if o["type"] == "exchange" and o["error"] is None]
        self.check_texts(TWO_TARGETS, "%d exchanges, %d failed, %d late, p50 %s ms, p99 %s ms" % (
            sum(s["count"] for s in summaries), sum(s["failed"] for s in summaries),
            sum(s["late"] for s in summaries), ms_text(nearest_rank(ok, 50)),
            ms_text(nearest_rank(ok, 99))))

    def test_title_from_the_exchanges_without_a_summary(self):
        objects = [o for o in read_jsonl(MIXED) if o["type"] == "exchange"]
        lines = "".join(json.dumps(o) + "\n" for o in objects).encode()
        ok = [micros(o["total"]) for o in objects if o["error"] is None]
        done = run_tool(["-o", "-"], stdin=lines)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("%d exchanges, %d failed, p50 %s ms, p99 %s ms" % (
            len(objects), len(objects) - len(ok), ms_text(nearest_rank(ok, 50)),
            ms_text(nearest_rank(ok, 99))), svg_texts(done.stdout))

    def test_title_from_the_summary_of_a_longer_run(self):
        # The first ten exchanges of a run and its summary: the title tells
        # the whole run as the summary does, the lines mark the ten drawn.
        objects = read_jsonl(MIXED)
        exchanges = [o for o in objects if o["type"] == "exchange"][:10]
        summary = [o for o in objects if o["type"] == "summary"][0]
        ok = [micros(o["total"]) for o in exchanges if o["error"] is None]
        self.assertNotEqual(ms_text(nearest_rank(ok, 50)), ms_text(micros(summary["p50"])))
        lines = "".join(json.dumps(o) + "\n" for o in exchanges + [summary]).encode()
        done = run_tool(["-o", "-"], stdin=lines)
        self.assertEqual(done.returncode, 0, done.stderr)
        texts = svg_texts(done.stdout)
        self.assertIn("%d exchanges, %d failed, p50 %s ms, p99 %s ms" % (
            summary["count"], summary["failed"], ms_text(micros(summary["p50"])),
            ms_text(micros(summary["p99"]))), texts)
        self.assertIn("p50 %s ms" % ms_text(nearest_rank(ok, 50)), texts)

    def test_svg_size(self):
        svg = self.svg_of(MIXED, "--size", "800x600").decode()
        self.assertRegex(svg, r'<svg\s+width="800" height="600"')

    def test_tolerates_unknown_keys_types_and_verdicts(self):
        exchange = {"type": "exchange", "seq": 1, "time": "2026-12-21T00:08:00.000000Z",
                    "address": "127.0.0.1:3128", "target": "127.0.0.1:3128",
                    "total": 0.000455, "cache": "hit", "error": None, "retries": 0}
        lines = [
            exchange,
            dict(exchange, seq=2, time="2026-12-21T00:08:00.200000Z", cache="revalidated"),
            {"type": "note", "text": "a kind of object this version does not know"},
            dict(exchange, seq=3, time="2026-12-21T00:08:00.400000Z", cache=None),
            {"type": "summary", "count": 3, "ok": 3, "failed": 0, "p50": 0.000455,
             "p99": 0.000455, "target": "127.0.0.1:3128", "late": 2, "new_field": [1]},
        ]
        text = "\n\n".join(json.dumps(o) for o in lines) + "\n  \n"
        done = run_tool(["-o", "-"], stdin=text.encode())
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([s.name for s in svg_series(done.stdout)], ["hit (1)", "unknown (2)"])
        self.assertIn("3 exchanges, 0 failed, 2 late, p50 0.455 ms, p99 0.455 ms",
                      svg_texts(done.stdout))

    def test_only_failures(self):
        objects = [o for o in read_jsonl(MIXED) if o["type"] == "exchange" and o["error"]]
        lines = "".join(json.dumps(o) + "\n" for o in objects).encode()
        done = run_tool(["-o", "-"], stdin=lines)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([s.name for s in svg_series(done.stdout)],
                         ["failed (%d)" % len(objects)])
        texts = svg_texts(done.stdout)
        self.assertIn("no successful exchanges", texts)
        self.assertIn("%d exchanges, %d failed" % (len(objects), len(objects)), texts)


def png_size(path):
    with open(path, "rb") as picture:
        head = picture.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("not a PNG: %r" % head)
    return struct.unpack(">II", head[16:24])


class FileOutputTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="client-plot-test-")
        self.addCleanup(shutil.rmtree, self.directory)

    def path(self, name):
        return os.path.join(self.directory, name)

    def test_png_of_the_requested_size(self):
        for args, size in [([], (1000, 700)), (["--size", "640x480"], (640, 480)),
                           (["--size=1234x567"], (1234, 567)), (["-s", "300x200"], (300, 200))]:
            with self.subTest(args=args):
                out = self.path("run.png")
                done = run_tool(["-o", out] + args + [MIXED])
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, b"")
                self.assertEqual(png_size(out), size)

    def test_svg_file_from_standard_input(self):
        out = self.path("run.SVG")
        with open(TWO_TARGETS, "rb") as run:
            done = run_tool(["--output", out], stdin=run.read())
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(out, "rb") as picture:
            self.assertEqual(len(svg_series(picture.read())), len(expected_series(
                read_jsonl(TWO_TARGETS))))
        self.assertEqual(sorted(os.listdir(self.directory)), ["run.SVG"])

    def test_an_existing_picture_is_replaced(self):
        out = self.path("run.png")
        with open(out, "wb") as old:
            old.write(b"old picture")
        done = run_tool(["-o" + out, MIXED])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(png_size(out), (1000, 700))

    def test_unwritable_output(self):
        out = self.path("missing/run.svg")
        done = run_tool(["-o", out, MIXED])
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(),
                         "client-plot: cannot write %s: No such file or directory\n" % out)

    def test_gnuplot_missing_or_failing_writes_nothing(self):
        bin_dir = self.path("bin")
        os.mkdir(bin_dir)
        old = self.path("old.svg")
        with open(old, "wb") as picture:
            picture.write(b"the old picture")
        run = [sys.executable, TOOL, "-o", old, MIXED]
        env = dict(os.environ, PATH=bin_dir)
        done = subprocess.run(run, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)
        self.assertEqual((done.returncode, done.stderr.decode()),
                         (1, "client-plot: gnuplot is not installed (Debian package gnuplot-nox)\n"))
        # A gnuplot that reads its script, writes half a picture and fails.
        fake = os.path.join(bin_dir, "gnuplot")
        with open(fake, "w") as script:
            script.write("#!/bin/sh\ncat >/dev/null\nprintf '<svg'\n"
                         "echo 'line 9: something broke' >&2\nexit 1\n")
        os.chmod(fake, 0o755)
        done = subprocess.run(run, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)
        self.assertEqual((done.returncode, done.stderr.decode()),
                         (1, "client-plot: gnuplot failed: line 9: something broke\n"))
        with open(old, "rb") as picture:
            self.assertEqual(picture.read(), b"the old picture")
        self.assertEqual(sorted(os.listdir(self.directory)), ["bin", "old.svg"])

    def test_unreadable_input(self):
        missing = self.path("missing.jsonl")
        done = run_tool(["-o", self.path("run.svg"), missing])
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(),
                         "client-plot: %s: No such file or directory\n" % missing)
        self.assertEqual(os.listdir(self.directory), [])


GOOD = {"type": "exchange", "seq": 1, "time": "2026-12-21T00:08:00.123456Z",
        "address": "127.0.0.1:3128", "connect": 0.000061, "first_byte": 0.000412,
        "total": 0.000455, "bytes": 312, "status": 200, "cache": "hit", "error": None}


def line(**changes):
    obj = dict(GOOD)
    for key, value in changes.items():
        if value is KeyError:
            del obj[key]
        else:
            obj[key] = value
    return json.dumps(obj)


GOOD_LINE = line()


class BadInputTest(unittest.TestCase):
    # (what, input, the message on standard error)
    CASES = [
        ("not JSON", GOOD_LINE + "\n{\"type\": \"exchange\",\n",
         "client-plot: line 2: not JSON"),
        ("a bare word", "hello\n", "client-plot: line 1: not JSON"),
        ("NaN is no JSON", line(total="NaN").replace('"NaN"', "NaN") + "\n",
         "client-plot: line 1: not JSON"),
        ("bytes that are no UTF-8", "{\"type\": \"exchange\", \"x\": \"\xff\"}\n",
         "client-plot: line 1: not JSON"),
        ("an array", "[1, 2]\n", "client-plot: line 1: not a JSON object"),
        ("no type", json.dumps({"seq": 1}) + "\n",
         'client-plot: line 1: an object without "type"'),
        ("type not a string", json.dumps({"type": 3}) + "\n",
         'client-plot: line 1: "type" is not a string'),
        ("blank lines still count", "\n  \n" + GOOD_LINE + "\n" + line(seq="2") + "\n",
         'client-plot: line 4: "seq" is not an integer'),
        ("seq true", line(seq=True) + "\n", 'client-plot: line 1: "seq" is not an integer'),
        ("time not a time", line(time="yesterday") + "\n",
         'client-plot: line 1: "time" is not an RFC 3339 time'),
        ("time null", line(time=None) + "\n",
         'client-plot: line 1: "time" is not an RFC 3339 time'),
        ("total a string", line(total="0.1") + "\n",
         'client-plot: line 1: "total" is not a number'),
        ("total negative", line(total=-0.000001) + "\n",
         'client-plot: line 1: "total" is negative'),
        ("cache a number", line(cache=1) + "\n", 'client-plot: line 1: "cache" is not a string'),
        ("error a number", line(error=1) + "\n", 'client-plot: line 1: "error" is not a string'),
        ("target a number", line(target=1) + "\n",
         'client-plot: line 1: "target" is not a string'),
        ("a success without its total", line(total=None) + "\n",
         'client-plot: line 1: an exchange without an error has a null "total"'),
        ("a summary without count", GOOD_LINE + "\n" + json.dumps({"type": "summary", "failed": 0}) + "\n",
         'client-plot: line 2: a summary without "count"'),
        ("a summary without failed", GOOD_LINE + "\n" + json.dumps({"type": "summary", "count": 1}) + "\n",
         'client-plot: line 2: a summary without "failed"'),
        ("a summary's count not a number",
         GOOD_LINE + "\n" + json.dumps({"type": "summary", "count": "1", "failed": 0}) + "\n",
         'client-plot: line 2: "count" is not an integer'),
        ("a summary's p50 not a number",
         GOOD_LINE + "\n" + json.dumps({"type": "summary", "count": 1, "failed": 0, "p50": "x"}) + "\n",
         'client-plot: line 2: "p50" is not a number'),
        ("nothing at all", "", "client-plot: no exchanges"),
        ("blank lines only", "\n \n\t\n", "client-plot: no exchanges"),
        ("a summary only",
         json.dumps({"type": "summary", "count": 0, "ok": 0, "failed": 0, "p50": None}) + "\n",
         "client-plot: no exchanges"),
    ] + [("an exchange without %s" % key, GOOD_LINE + "\n" + line(**{key: KeyError}) + "\n",
          'client-plot: line 2: an exchange without "%s"' % key)
         for key in ("seq", "time", "total", "cache", "error")]

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="client-plot-test-")
        self.addCleanup(shutil.rmtree, self.directory)

    def test_cases(self):
        for what, text, message in self.CASES:
            data = text.encode("latin-1") if "\xff" in text else text.encode()
            with self.subTest(what):
                # A new output is not created...
                out = os.path.join(self.directory, "new.svg")
                done = run_tool(["-o", out], stdin=data)
                self.assertEqual((done.returncode, done.stderr.decode()), (1, message + "\n"))
                self.assertEqual(done.stdout, b"")
                self.assertEqual(os.listdir(self.directory), [])
                # ...an old one is left as it was...
                old = os.path.join(self.directory, "old.png")
                with open(old, "wb") as picture:
                    picture.write(b"the old picture")
                input_file = os.path.join(self.directory, "run.jsonl")
                with open(input_file, "wb") as run:
                    run.write(data)
                done = run_tool(["-o", old, input_file])
                self.assertEqual((done.returncode, done.stderr.decode()), (1, message + "\n"))
                with open(old, "rb") as picture:
                    self.assertEqual(picture.read(), b"the old picture")
                self.assertEqual(sorted(os.listdir(self.directory)), ["old.png", "run.jsonl"])
                os.unlink(old)
                os.unlink(input_file)
                # ...and standard output gets nothing.
                done = run_tool(["-o", "-"], stdin=data)
                self.assertEqual((done.returncode, done.stdout), (1, b""))


class CommandLineTest(unittest.TestCase):
    # (arguments, the first line on standard error)
    USAGE_ERRORS = [
        ([MIXED], "client-plot: no output: -o FILE.svg, -o FILE.png or -o - (SVG on standard output)"),
        (["-o"], "client-plot: -o needs a value"),
        (["-o", ""], "client-plot: -o needs a file name"),
        (["-o", "run.pdf", MIXED],
         "client-plot: cannot tell the picture's format from 'run.pdf': name it .svg or .png"),
        (["-o", "run.svg", "--size", "big", MIXED],
         "client-plot: --size wants WIDTHxHEIGHT in pixels, such as 1000x700, not 'big'"),
        (["-o", "run.svg", "--size", "100x700", MIXED],
         "client-plot: --size: each side from 200 to 20000 pixels, not '100x700'"),
        (["-o", "run.svg", "--size"], "client-plot: --size needs a value"),
        (["-o", "run.svg", "-q", MIXED], "client-plot: unknown option '-q'"),
        (["-o", "run.svg", MIXED, MIXED], "client-plot: one input at most, not 2"),
    ]

    def test_usage_errors(self):
        directory = tempfile.mkdtemp(prefix="client-plot-test-")
        self.addCleanup(shutil.rmtree, directory)
        for args, message in self.USAGE_ERRORS:
            with self.subTest(args=args):
                done = subprocess.run([TOOL] + args, cwd=directory, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, b"")
                err = done.stderr.decode().splitlines()
                self.assertEqual(err[0], message)
                self.assertTrue(err[1].startswith("Usage: client-plot -o OUTPUT"), err)
                self.assertEqual(os.listdir(directory), [])

    def test_help(self):
        for flag in ("--help", "-h"):
            with self.subTest(flag):
                done = run_tool([flag])
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stderr, b"")
                text = done.stdout.decode()
                self.assertTrue(text.startswith("Usage: client-plot -o OUTPUT"), text)
                for option in ("-o, --output", "-s, --size", "-h, --help"):
                    self.assertIn(option, text)

    def test_dash_is_standard_input(self):
        with open(MIXED, "rb") as run:
            done = run_tool(["-o", "-", "-"], stdin=run.read())
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(svg_series(done.stdout)), 5)


class ManPageTest(unittest.TestCase):
    def test_documents_every_option(self):
        if shutil.which("man") is None:
            self.skipTest("man is not installed")
        done = subprocess.run(["man", "-l", MAN_PAGE], env=dict(os.environ, MANWIDTH="100"),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        page = done.stdout.decode()
        self.assertEqual(done.returncode, 0, done.stderr)
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"):
            self.assertRegex(page, r"(?m)^" + section)
        usage = run_tool(["--help"]).stdout.decode()
        options = re.findall(r"(?m)^  (-\w), (--\w+)", usage)
        self.assertEqual(len(options), 3, usage)
        for short, long in options:
            self.assertRegex(page, r"(?m)^ +%s, %s" % (re.escape(short), re.escape(long)))


if __name__ == "__main__":
    unittest.main()
