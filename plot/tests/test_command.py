"""client-plot as a command: the pictures it draws from fixed runs, and what
it does with input that is no run, with hostile texts, with closed streams
and with a wrong command line."""

import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.dom.minidom

from support import (EDGE, MIXED, OUTAGE, PARENT, THREE_CACHES, TOOL, TWO_TARGETS, Picture,
                     edge_value, exchanges_of, expected_class, instant, jsonl, micros,
                     ms_text, nearest_rank, png_pixels, png_size, read_jsonl, rgb, run_tool,
                     summaries_of, svg_histogram, svg_series, svg_texts, utc)

HERE = os.path.dirname(os.path.abspath(__file__))
MAN_PAGE = os.environ.get("CLIENT_PLOT_MAN",
                          os.path.join(HERE, "..", "..", "docs", "client-plot.1"))

# The order the classes are drawn in, the quiet hits first (underneath).
CLASS_ORDER = ("hit", "unknown", "stale", "miss", "HTTP error")


def targets_in_order(exchanges):
    targets = []
    for e in exchanges:
        if e.get("target") not in targets:
            targets.append(e.get("target"))
    return targets


def expected_panels(objects):
    """[(target, [(legend name, [exchanges])], [failed exchanges])]: one panel
    per target when there are several, the classes in drawing order."""
    exchanges = exchanges_of(objects)
    targets = targets_in_order(exchanges)
    panels = []
    for target in targets:
        members = [e for e in exchanges if e.get("target") == target] \
            if len(targets) > 1 else exchanges
        series = []
        for kind in CLASS_ORDER:
            these = [e for e in members if expected_class(e) == kind]
            if these:
                series.append(("%s (%d)" % (kind, len(these)), these))
        panels.append((target, series, [e for e in members if expected_class(e) == "failed"]))
    return panels


def assert_affine(test, pairs, what, delta=1.0):
    """Each (value, coordinate) lies on the line through the two extreme values."""
    low = min(pairs)
    high = max(pairs)
    test.assertNotEqual(low[0], high[0], what)
    slope = (high[1] - low[1]) / (high[0] - low[0])
    for value, coordinate in pairs:
        test.assertAlmostEqual(coordinate, low[1] + slope * (value - low[0]), delta=delta,
                               msg="%s: %r off the line" % (what, value))
    return lambda value: low[1] + slope * (value - low[0])


def inside(point, frame, margin=0.0):
    x, y = point[:2]
    left, top, right, bottom = frame
    return left + margin <= x <= right - margin and top + margin <= y <= bottom - margin


def visible(text):
    """A text as the picture should draw it: control characters, the bidi
    controls and what XML cannot hold as '?'."""
    return "".join("?" if ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f
                   or 0x202a <= ord(c) <= 0x202e or 0x2066 <= ord(c) <= 0x2069
                   or 0xd800 <= ord(c) <= 0xdfff or ord(c) in (0xfffe, 0xffff) else c
                   for c in text)


def svg_of(test, args, stdin=b""):
    done = run_tool(["-o", "-"] + list(args), stdin=stdin)
    test.assertEqual(done.returncode, 0, done.stderr)
    test.assertEqual(done.stderr, b"")
    # Every SVG written is XML, by a second parser as well.
    xml.dom.minidom.parseString(done.stdout)
    return done.stdout


def figures_line(summary):
    text = "%d exchanges, %d failed" % (summary["count"], summary["failed"])
    if "late" in summary:
        text += ", %d late" % summary["late"]
    return text + ", p50 %s ms, p99 %s ms" % (ms_text(micros(summary["p50"])),
                                                ms_text(micros(summary["p99"])))


class PanelTest(unittest.TestCase):
    """The time panels: where every exchange is, in which series, and the
    strip of failures above each panel."""

    def check_panels(self, fixture, logarithmic):
        objects = read_jsonl(fixture)
        exchanges = exchanges_of(objects)
        first = min(instant(e) for e in exchanges)
        expected = expected_panels(objects)
        picture = Picture(svg_of(self, [fixture]))
        drawn = picture.series()
        # The panels in order: the frames holding the series of verdicts.
        frames = []
        for series in drawn:
            if not series.legend.startswith("failed") and series.frame not in frames \
                    and series.frame != picture.frames[-1]:
                frames.append(series.frame)
        self.assertEqual(len(frames), len(expected))
        x_pairs, y_pairs = [], []
        for frame, (target, series_expected, failed) in zip(frames, expected):
            with self.subTest(target=target):
                here = [s for s in drawn if s.frame == frame]
                self.assertEqual([s.name for s in here], [name for name, _ in series_expected])
                for (name, members), series in zip(series_expected, here):
                    self.assertEqual(len(series.points), len(members), name)
                    self.assertEqual(len(series.shapes), 1, "one point shape per series")
                    self.assertEqual(len(series.colours), 1, "one colour per series")
                    for e, point in zip(members, series.points):
                        # Wholly inside the frame, the first instant's marks too.
                        self.assertTrue(inside(point, frame, point[2] * 1.33 - 0.5),
                                        "%s at %r out of %r" % (name, point, frame))
                        x_pairs.append((instant(e) - first, point[0]))
                        total_ms = max(micros(e["total"]), 1) / 1000
                        y_pairs.append((math.log(total_ms) if logarithmic else total_ms,
                                        frame[3] - point[1]))
                self.check_strip(picture, drawn, frame, failed, first)
        # Every panel has the same time axis and the same scale of totals.
        x_of = assert_affine(self, x_pairs, "x against seconds since the first exchange")
        assert_affine(self, y_pairs, "y against the total")
        return picture, drawn, frames, x_of

    def check_strip(self, picture, drawn, frame, failed, first):
        """The failures of a panel lie in the strip just above it, outside
        the panel's scale: crosses, and bands with their counts."""
        strips = [f for f in picture.frames
                  if f[0] == frame[0] and f[2] == frame[2] and f[3] < frame[1]]
        if not failed:
            return
        strip = max(strips, key=lambda f: f[3])
        series = [s for s in drawn if s.frame == strip]
        self.assertEqual([s.name for s in series], ["failed (%d)" % len(failed)])
        crosses = series[0].points
        for point in crosses:
            self.assertTrue(inside(point, strip), (point, strip))
            self.assertLess(point[1], frame[1], "a failure above the panel's frame")
        bands = [t for t in picture.texts if inside((t.x, t.y), strip)
                 and re.fullmatch(r"\d+ failed", t.text)]
        self.assertEqual(len(crosses) + sum(int(t.text.split()[0]) for t in bands), len(failed))
        for band in bands:
            polygons = [p for p, _ in picture.polygons if p[0] <= band.x <= p[2]
                        and p[1] >= strip[1] and p[3] <= strip[3]]
            self.assertEqual(len(polygons), 1, "one band under '%s'" % band.text)
        return strip, crosses, bands

    def test_mixed_run_points_per_verdict(self):
        picture, drawn, _, _ = self.check_panels(MIXED, logarithmic=False)
        colours = {s.name.split(" (")[0]: rgb(next(iter(s.colours))) for s in drawn}
        self.assertEqual(set(colours), {"hit", "miss", "stale", "unknown", "failed"})
        self.assertEqual(len(set(colours.values())), 5, "each verdict its own colour")
        shapes = {s.name.split(" (")[0]: next(iter(s.shapes)) for s in drawn
                  if not s.name.startswith("failed")}
        self.assertEqual(len({shapes[k] for k in ("hit", "miss", "stale")}), 3,
                         "misses and stale copies have shapes other than the hits'")
        # The failures are red crosses, a shape of their own.
        failed = [s for s in drawn if s.name == "failed (5)"][0]
        self.assertEqual(len(failed.points), 5)
        red, green, blue = rgb(next(iter(failed.colours)))
        self.assertTrue(red > 180 and green < 90 and blue < 90, failed.colours)
        self.assertNotIn(next(iter(failed.shapes)), set(shapes.values()))

    def test_outage_run_with_http_errors(self):
        objects = read_jsonl(OUTAGE)
        picture, drawn, frames, x_of = self.check_panels(OUTAGE, logarithmic=True)
        errors = [e for e in exchanges_of(objects) if expected_class(e) == "HTTP error"]
        self.assertGreater(len(errors), 0)
        self.assertTrue(all(e["cache"] == "miss" and e["status"] == 502 for e in errors))
        series = {s.name: s for s in drawn}
        # The HTTP errors are their own class with their own legend entry,
        # shape and colour, not the misses' calm blue.
        http = series["HTTP error (%d)" % len(errors)]
        others = [s for s in drawn if s is not http and s.shapes]
        self.assertNotIn(next(iter(http.shapes)), {next(iter(s.shapes)) for s in others})
        self.assertNotIn(next(iter(http.colours)), {next(iter(s.colours)) for s in others})
        # Drawn after the hits, so above them.
        order = [s.name.split(" (")[0] for s in drawn if s.frame == frames[0]]
        self.assertEqual(order, ["hit", "stale", "miss", "HTTP error"])
        # The four seconds without the edge: a band with its count, from the
        # first failure of the run of them to the last.
        failed = [e for e in exchanges_of(objects) if e["error"] is not None]
        times = sorted(instant(e) for e in failed)
        self.assertTrue(all(b - a < 0.2 for a, b in zip(times, times[1:])), "one outage")
        band = picture.text("%d failed" % len(failed))
        (left, _, right, _), _ = [p for p in picture.polygons if p[0][0] <= band.x <= p[0][2]][0]
        first = min(instant(e) for e in exchanges_of(objects))
        self.assertAlmostEqual(left, x_of(times[0] - first), delta=1.0)
        self.assertAlmostEqual(right, x_of(times[-1] - first), delta=1.0)
        self.assertAlmostEqual(band.x, (left + right) / 2, delta=1.0)
        self.assertEqual([s for s in drawn if s.name.startswith("failed")][0].points, [])

    def test_a_panel_per_cache(self):
        for fixture, logarithmic in ((TWO_TARGETS, True), (THREE_CACHES, True)):
            with self.subTest(fixture=os.path.basename(fixture)):
                objects = read_jsonl(fixture)
                picture, drawn, frames, _ = self.check_panels(fixture, logarithmic)
                targets = targets_in_order(exchanges_of(objects))
                self.assertEqual(len(frames), len(targets))
                # Each panel titled with its entry and its own figures, just
                # above it (and above its strip), in its cache's colour; the
                # pooled figures are not in the title.
                titles = []
                for target, frame in zip(targets, frames):
                    summary = [s for s in summaries_of(objects) if s["target"] == target][0]
                    title = picture.text("%s: %s" % (target, figures_line(summary)))
                    self.assertLess(title.y, frame[1])
                    self.assertGreater(title.y, frame[1] - 60)
                    self.assertAlmostEqual(title.x, frame[0], delta=1)
                    titles.append(title)
                self.assertEqual(len({t.fill for t in titles}), len(targets))
                pooled = "%d exchanges" % sum(s["count"] for s in summaries_of(objects))
                self.assertFalse([t for t in picture.all_texts() if t.startswith(pooled)])
                # The histogram: one outline per cache in the colour of its
                # title, counting that cache's successful totals per bucket.
                edges, _ = svg_histogram(svg_of(self, [fixture]))
                bounds = [edge for edge, _ in edges]
                histogram = picture.frames[-1]
                outlines = [s for s in drawn if s.frame == histogram]
                self.assertEqual(len(outlines), len(targets))
                heights = {}
                for target, title, outline in zip(targets, titles, outlines):
                    mine = [micros(e["total"]) for e in exchanges_of(objects)
                            if e.get("target") == target and e["error"] is None]
                    self.assertEqual(outline.name, "%s (%d)" % (target, len(mine)))
                    self.assertEqual(len({stroke for _, stroke in outline.boxes}), 1)
                    self.assertEqual(rgb(outline.boxes[0][1]),
                                     tuple(int(v) for v in re.findall(r"\d+", title.fill)))
                    counts = {}
                    for total in mine:
                        low = max(b for b in bounds if b <= max(total, 1))
                        counts[low] = counts.get(low, 0) + 1
                    drawn_boxes = sorted(outline.boxes)
                    self.assertEqual(len(drawn_boxes), len(counts))
                    for (box, _), low in zip(drawn_boxes, sorted(counts)):
                        # Within its bucket's edges.
                        at = [i for i, (edge, _) in enumerate(edges) if edge == low][0]
                        self.assertLessEqual(edges[at][1], box[0] + 0.5)
                        self.assertLessEqual(box[2], edges[at + 1][1] + 0.5)
                        heights[(target, low)] = (histogram[3] - box[1], counts[low])
                tallest = max(c for _, c in heights.values())
                scale = max(h for h, c in heights.values() if c == tallest) / tallest
                for (target, low), (height, count) in heights.items():
                    self.assertAlmostEqual(height, max(count * scale, tallest * scale * 0.015),
                                           delta=1.0, msg="%s at %d us" % (target, low))

    def test_http_errors_are_400_and_above(self):
        # Whatever the verdict: a 504 to only-if-cached, a 404 hit.
        exchanges = []
        for i, (status, cache) in enumerate([(200, "hit"), (399, "hit"), (400, "hit"),
                                             (404, "hit"), (502, "miss"), (504, "stale"),
                                             (304, "stale"), (None, "miss"), (599, None)]):
            exchanges.append({"type": "exchange", "seq": i + 1,
                              "time": "2026-12-21T00:08:%02d.000000Z" % i, "total": 0.001,
                              "status": status, "cache": cache, "error": None})
        drawn = svg_series(svg_of(self, [], jsonl(exchanges)))
        self.assertEqual([s.name for s in drawn],
                         ["hit (2)", "stale (1)", "miss (1)",
                          "HTTP error (5)"])

    def test_only_failures(self):
        objects = [o for o in read_jsonl(MIXED) if o["type"] == "exchange" and o["error"]]
        picture = Picture(svg_of(self, [], jsonl(objects)))
        self.assertEqual([s.name for s in picture.series()], ["failed (%d)" % len(objects)])
        texts = picture.all_texts()
        self.assertEqual(texts.count("no successful exchanges"), 2)
        self.assertIn("%d exchanges, %d failed" % (len(objects), len(objects)), texts)

    def test_tolerates_unknown_keys_types_and_verdicts(self):
        exchange = {"type": "exchange", "seq": 1, "time": "2026-12-21T00:08:00.000000Z",
                    "address": "127.0.0.1:3128", "target": "127.0.0.1:3128",
                    "total": 0.000455, "cache": "hit", "error": None, "retries": 0}
        lines = [
            exchange,
            dict(exchange, seq=2, time="2026-12-21T00:08:00.200000Z", cache="revalidated"),
            {"type": "note", "text": "a kind of object this version does not know"},
            dict(exchange, seq=3, time="2026-12-21T00:08:00.400000Z", cache=None),
            dict(exchange, seq=4, time="2026-12-21T00:08:00.600000Z", status="200"),
            {"type": "summary", "count": 4, "ok": 4, "failed": 0, "p50": 0.000455,
             "p90": "unknown", "p99": 0.000455, "target": "127.0.0.1:3128", "late": 2,
             "new_field": [1], "url": 7},
        ]
        text = "\n\n".join(json.dumps(o) for o in lines) + "\n  \n"
        svg = svg_of(self, [], text.encode())
        self.assertEqual([s.name for s in svg_series(svg)], ["hit (2)", "unknown (2)"])
        self.assertIn("4 exchanges, 0 failed, 2 late, p50 0.455 ms, p99 0.455 ms",
                      svg_texts(svg))


class TitleTest(unittest.TestCase):
    def title(self, args, stdin=b""):
        picture = Picture(svg_of(self, args, stdin))
        top = [t for t in picture.texts if t.anchor == "middle" and t.y < 50]
        return [t.text for t in sorted(top, key=lambda t: t.y)]

    def test_names_url_cache_and_date(self):
        objects = read_jsonl(OUTAGE)
        summary = summaries_of(objects)[0]
        exchanges = exchanges_of(objects)
        address = [e["address"] for e in exchanges if e["address"]][0]
        when = utc(min(instant(e) for e in exchanges))
        self.assertEqual(self.title([OUTAGE]), [
            "%s through %s, from %s" % (summary["url"], address, when), figures_line(summary)])

    def test_older_files_without_url(self):
        objects = read_jsonl(MIXED)
        self.assertNotIn("url", summaries_of(objects)[0])
        exchanges = exchanges_of(objects)
        self.assertEqual(self.title([MIXED]), [
            "through %s, from %s" % (exchanges[0]["address"],
                                     utc(min(instant(e) for e in exchanges))),
            figures_line(summaries_of(objects)[0])])

    def test_several_caches_and_no_summary(self):
        objects = read_jsonl(THREE_CACHES)
        exchanges = exchanges_of(objects)
        targets = ", ".join(targets_in_order(exchanges))
        self.assertEqual(" ".join(self.title([THREE_CACHES])), "%s through %s, from %s" % (
            summaries_of(objects)[0]["url"], targets, utc(min(instant(e) for e in exchanges))))
        # Without a summary: the figures from the exchanges, no URL.
        mixed = exchanges_of(read_jsonl(MIXED))
        ok = [micros(o["total"]) for o in mixed if o["error"] is None]
        self.assertEqual(self.title([], jsonl(mixed))[1],
                         "%d exchanges, %d failed, p50 %s ms, p99 %s ms" % (
                             len(mixed), len(mixed) - len(ok), ms_text(nearest_rank(ok, 50)),
                             ms_text(nearest_rank(ok, 99))))

    def test_title_option_replaces_the_first_line(self):
        summary = summaries_of(read_jsonl(OUTAGE))[0]
        for args in (["--title", "after the change"], ["--title=after the change"]):
            with self.subTest(args=args):
                self.assertEqual(self.title(args + [OUTAGE]),
                                 ["after the change", figures_line(summary)])

    def test_title_from_the_summary_of_a_longer_run(self):
        # The first ten exchanges of a run and its summary: the title tells
        # the whole run as the summary does, the lines mark the ten drawn.
        objects = read_jsonl(MIXED)
        exchanges = exchanges_of(objects)[:10]
        summary = summaries_of(objects)[0]
        ok = [micros(o["total"]) for o in exchanges if o["error"] is None]
        self.assertNotEqual(ms_text(nearest_rank(ok, 50)), ms_text(micros(summary["p50"])))
        svg = svg_of(self, [], jsonl(exchanges + [summary]))
        texts = svg_texts(svg)
        self.assertIn(figures_line(summary), texts)
        self.assertIn("p50 %s ms" % ms_text(nearest_rank(ok, 50)), texts)

    def test_seconds_round_to_the_nearest_microsecond(self):
        # 0.000249 s is 248.99999999999997 us in binary: 0.249 ms, not 0.248.
        exchange = {"type": "exchange", "seq": 1, "time": "2026-12-21T00:08:00.000000Z",
                    "address": "127.0.0.1:3128", "total": 0.000249, "cache": "hit",
                    "error": None}
        summary = {"type": "summary", "count": 1, "ok": 1, "failed": 0, "p50": 0.000249,
                   "p90": 0.000249, "p99": 0.000249, "late": 0}
        self.assertLess(0.000249 * 1e6, 249)
        texts = svg_texts(svg_of(self, [], jsonl([exchange, summary])))
        self.assertIn("1 exchange, 0 failed, 0 late, p50 0.249 ms, p99 0.249 ms", texts)
        for name in ("p50", "p90", "p99"):
            self.assertIn("%s 0.249 ms" % name, texts)


class HistogramTest(unittest.TestCase):
    def check_texts(self, fixture):
        objects = read_jsonl(fixture)
        ok = [micros(o["total"]) for o in objects
              if o["type"] == "exchange" and o["error"] is None]
        texts = svg_texts(svg_of(self, [fixture]))
        for percent in (50, 90, 99):
            self.assertIn("p%d %s ms" % (percent, ms_text(nearest_rank(ok, percent))), texts)
        # The histogram's edges: powers of 2 us from below the least total to
        # above the greatest, each labelled with the round value it is near.
        low = 1 << (min(ok).bit_length() - 1)
        high = 1 << max(ok).bit_length()
        edges = []
        while low <= high:
            edges.append(low)
            low <<= 1
        self.assertLessEqual(len(edges) - 1, 12)
        labels = [t for t in texts if edge_value(t)]
        self.assertEqual(len(labels), len(edges), labels)
        for label, edge in zip(labels, edges):
            self.check_round(label, edge)
        self.assertIn("total (buckets between powers of 2 µs)", texts)

    def check_round(self, label, edge):
        """A label of an edge of 2^k us: the edge itself up to 128 us, else
        '~' and a power of 2 (0.25, 0.5, 1, 2, 4, ...) of ms or s within 5 %."""
        approximate, value = edge_value(label)
        number = float(label.lstrip("~").split()[0])
        self.assertEqual(math.log2(number), round(math.log2(number)), label)
        if edge <= 128:
            self.assertEqual((approximate, value), (False, edge), label)
        else:
            self.assertTrue(approximate, label)
            self.assertAlmostEqual(value / edge, 1, delta=0.05, msg="%s for %d us" % (label, edge))

    def test_labels_of_the_edges_are_round(self):
        self.check_texts(MIXED)
        tool = __import__("support").load_tool()
        for power in range(0, 30):
            with self.subTest(power=power):
                self.check_round(tool.edge_text(1 << power), 1 << power)

    def test_time_axes_are_round(self):
        # The ticks of the time panel: multiples of 1, 2 or 5 times a power
        # of ten (seconds, and linear totals), or 1, 2 and 5 times powers of
        # ten (logarithmic totals).
        for fixture in (MIXED, OUTAGE, THREE_CACHES, EDGE):
            with self.subTest(fixture=os.path.basename(fixture)):
                picture = Picture(svg_of(self, [fixture]))
                panel = [s.frame for s in picture.series() if s.name.startswith("hit")][-1]
                xs = [float(t.text) for t in picture.texts if t.anchor == "middle"
                      and panel[3] < t.y < panel[3] + 25 and re.fullmatch(r" ?[0-9.]+", t.text)]
                ys = [float(t.text) for t in picture.texts if t.anchor == "end"
                      and t.x < panel[0] and panel[1] - 5 < t.y < panel[3] + 5
                      and re.fullmatch(r" ?[0-9.]+", t.text)]
                for values in (xs, ys):
                    self.assertGreaterEqual(len(values), 3, values)
                    steps = {round(b - a, 9) for a, b in zip(values, values[1:])}
                    if len(steps) == 1:
                        step = steps.pop()
                        mantissa = step / 10 ** math.floor(math.log10(step))
                        self.assertIn(round(mantissa, 6), (1, 2, 5), values)
                        self.assertEqual(values[0], 0, values)
                    else:
                        for value in values:
                            mantissa = value / 10 ** math.floor(math.log10(value))
                            self.assertIn(round(mantissa, 6), (1, 2, 5), values)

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
        for percent, (x, _, _) in zip((50, 90, 99), sorted(lines)):
            value = nearest_rank(ok, percent)
            (low, x_low), (_, x_high) = [(below, above) for below, above in zip(edges, edges[1:])
                                         if below[0] <= value < above[0]][0]
            expected = x_low + (x_high - x_low) * math.log(value / low) / math.log(1 << width)
            self.assertAlmostEqual(x, expected, delta=1.5, msg="p%d at %d us" % (percent, value))

    def test_histogram_marks_the_percentiles(self):
        for fixture in (MIXED, OUTAGE):
            with self.subTest(fixture=os.path.basename(fixture)):
                ok = [micros(o["total"]) for o in exchanges_of(read_jsonl(fixture))
                      if o["error"] is None]
                self.check_histogram(svg_of(self, [fixture]), ok, 1)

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
                svg = svg_of(self, [], lines.encode())
                self.check_histogram(svg, totals, width)
                texts = svg_texts(svg)
                self.assertIn("total (buckets between powers of %d µs)" % (1 << width), texts)
                edges, _ = svg_histogram(svg)
                for label, (edge, _) in zip([t for t in texts if edge_value(t)], edges):
                    self.check_round(label, edge)

    def test_percentile_labels_overlap_nothing(self):
        # Crowded: p50, p90 and p99 in one bucket, near each other; apart;
        # the tail at the right edge.
        runs = [[1000 + i for i in range(100)],
                [300] * 50 + [2000] * 40 + [9000] * 10,
                [500] * 98 + [3000000] * 2,
                [700 + 3 * i for i in range(1000)]]
        char_px = 6.2  # Arial at 11 px, about
        for totals in runs:
            with self.subTest(totals=totals[:3]):
                lines = jsonl({"type": "exchange", "seq": i + 1, "total": t / 1e6,
                               "time": "2026-12-21T00:08:%02d.%06dZ" % (i // 20, i % 20),
                               "cache": "hit", "error": None} for i, t in enumerate(totals))
                svg = svg_of(self, [], lines)
                picture = Picture(svg)
                histogram = picture.frames[-1]
                # (A boxed label is drawn twice: its box, then its text.)
                labels = {(t.text, t.x, t.y): t for t in picture.texts
                          if re.fullmatch(r"p\d\d [0-9.]+ ms", t.text)}
                labels = list(labels.values())
                self.assertEqual(sorted(t.text[:3] for t in labels), ["p50", "p90", "p99"])
                _, lines_x = svg_histogram(svg)
                for label in labels:
                    low, high = label.extent(char_px)
                    # Above the frame, so above every bar; inside the picture.
                    self.assertLess(label.y + 3, histogram[1])
                    self.assertGreaterEqual(low, 0)
                    self.assertLessEqual(high, picture.width)
                    for other in labels:
                        if other is not label:
                            self.assertGreaterEqual(abs(other.y - label.y), 12,
                                                    (label.text, other.text))
                    # No dashed line runs across a label's text.
                    for x, top, bottom in lines_x:
                        if top < label.y - 2 and bottom > label.y - 9:
                            self.assertFalse(low - 1 <= x <= high + 1,
                                             "a line at %.1f across '%s'" % (x, label.text))

    def test_a_bucket_of_one_exchange_shows(self):
        totals = [600] * 5000 + [40000]
        lines = jsonl({"type": "exchange", "seq": i + 1, "total": t / 1e6,
                       "time": "2026-12-21T%02d:%02d:%02d.000000Z" % (i // 3600, i // 60 % 60,
                                                                      i % 60),
                       "cache": "hit", "error": None} for i, t in enumerate(totals))
        picture = Picture(svg_of(self, [], lines))
        histogram = picture.frames[-1]
        bars = [box for plot in picture.plots if plot.frame == histogram for box, _ in plot.boxes]
        heights = sorted(box[3] - box[1] for box in bars if box[3] - box[1] > 0.1)
        self.assertEqual(len(heights), 2)
        self.assertGreaterEqual(heights[0], 2.0, "the bar of one exchange is visible")
        counts = [t.text for plot in picture.plots for t in plot.labels]
        self.assertEqual(sorted(counts), ["1", "5000"])


class LegendTest(unittest.TestCase):
    def test_inside_the_width_without_a_wide_gap(self):
        char_px = 6.2
        for fixture in (MIXED, OUTAGE, THREE_CACHES):
            for size in ("1000x700", "600x500"):
                with self.subTest(fixture=os.path.basename(fixture), size=size):
                    picture = Picture(svg_of(self, ["--size", size, fixture]))
                    legends = [p for p in picture.plots if p.legend]
                    self.assertTrue(legends)
                    right = max(p.legend_at[0] + len(p.legend) * char_px for p in legends)
                    self.assertLessEqual(right, picture.width)
                    # The legends stand just right of the graphs, and what
                    # is right of the longest is no quarter of the picture.
                    frame_right = max(f[2] for f in picture.frames)
                    for plot in legends:
                        self.assertGreater(plot.legend_at[0], frame_right)
                        self.assertLess(plot.legend_at[0], frame_right + 60)
                    self.assertLess(picture.width - right, 0.25 * picture.width)


class CompareTest(unittest.TestCase):
    def table(self, picture):
        """The table under the title: {row name: [cells]} from the texts
        between the title and the first frame, by line."""
        top = picture.frames[0][1]
        rows = {}
        for text in picture.texts:
            if 40 < text.y < top and text.anchor != "middle":
                rows.setdefault(round(text.y), []).append(text)
        table = []
        for y in sorted(rows):
            cells = sorted(rows[y], key=lambda t: t.x)
            table.append([c.text for c in cells])
        return table

    def expected_row(self, objects):
        summary = summaries_of(objects)[0]
        exchanges = exchanges_of(objects)
        replies = [e for e in exchanges if e["error"] is None]
        hits = [e for e in replies if expected_class(e) == "hit"]
        share = 100.0 * len(hits) / len(replies)
        return {"count": summary["count"], "failed": summary["failed"], "share": share,
                "p50": micros(summary["p50"]), "p90": micros(summary["p90"]),
                "p99": micros(summary["p99"])}

    def check(self, a_path, b_path, args=(), stdin=b"", names=None, paths=None):
        a, b = read_jsonl(a_path), read_jsonl(b_path)
        names = names or [os.path.basename(a_path), os.path.basename(b_path)]
        svg = svg_of(self, list(args) + list(paths or [a_path, b_path]), stdin)
        picture = Picture(svg)
        texts = picture.all_texts()
        # Both runs named in the title, with what they measured.
        for name, objects in zip(names, (a, b)):
            exchanges = exchanges_of(objects)
            address = [e["address"] for e in exchanges if e["address"]][0]
            self.assertIn("%s: %s through %s, from %s" % (
                name, summaries_of(objects)[0]["url"], address,
                utc(min(instant(e) for e in exchanges))), texts)
        # The table: each run's figures and the ratios B/A.
        rows = [self.expected_row(a), self.expected_row(b)]

        def ratio(key):
            if rows[0][key] == 0:
                return "-"
            return "%.2f" % (rows[1][key] / rows[0][key])

        self.assertEqual(self.table(picture), [
            ["exchanges", "failed", "hits", "p50", "p90", "p99"],
        ] + [[name, str(r["count"]), str(r["failed"]), "%.1f %%" % r["share"],
              ms_text(r["p50"]) + " ms", ms_text(r["p90"]) + " ms", ms_text(r["p99"]) + " ms"]
             for name, r in zip(names, rows)] + [
            ["B/A"] + [ratio(key) for key in ("count", "failed", "share", "p50", "p90", "p99")]])
        # Both series in one time panel, each from its own first exchange
        # and in its colour; both outlines on the same buckets.
        series = picture.series()
        panel = [s for s in series if s.frame != picture.frames[-1]
                 and not s.name.startswith(tuple("%s failed" % n for n in names))]
        ok = [[e for e in exchanges_of(o) if e["error"] is None] for o in (a, b)]
        self.assertEqual([s.name for s in panel],
                         ["%s (%d)" % (n, len(k)) for n, k in zip(names, ok)])
        self.assertEqual(len({next(iter(s.colours)) for s in panel}), 2)
        self.assertEqual(panel[0].frame, panel[1].frame)
        axes = []
        for s, replies, objects in zip(panel, ok, (a, b)):
            first = min(instant(e) for e in exchanges_of(objects))
            axes.append(assert_affine(self, [(instant(e) - first, p[0]) for e, p in
                                             zip(replies, s.points)], s.name))
        # One time axis: each run's first instant at the same x, one scale.
        self.assertAlmostEqual(axes[0](0), axes[1](0), delta=1.0)
        self.assertAlmostEqual(axes[0](1) - axes[0](0), axes[1](1) - axes[1](0),
                               delta=abs(axes[0](1) - axes[0](0)) * 0.002)
        outlines = [s for s in series if s.frame == picture.frames[-1]]
        self.assertEqual([s.name for s in outlines],
                         ["%s (%d)" % (n, len(k)) for n, k in zip(names, ok)])
        # Each bucket's height is its share of the run's successful
        # exchanges, so that runs of different lengths compare.
        histogram = picture.frames[-1]
        per_percent = []
        for outline, replies in zip(outlines, ok):
            self.assertEqual(len({stroke for _, stroke in outline.boxes}), 1)
            octaves = {}
            for e in replies:
                octave = max(micros(e["total"]), 1).bit_length()
                octaves[octave] = octaves.get(octave, 0) + 1
            self.assertEqual(len(outline.boxes), len(octaves))
            for (box, _), octave in zip(sorted(outline.boxes), sorted(octaves)):
                share = 100.0 * octaves[octave] / len(replies)
                per_percent.append((share, histogram[3] - box[1]))
        tallest = max(per_percent)
        for share, height in per_percent:
            self.assertAlmostEqual(height, max(share, tallest[0] * 0.015) * tallest[1] / tallest[0],
                                   delta=1.0, msg="a share of %.2f %%" % share)
        return picture

    def test_edge_against_parent(self):
        self.check(EDGE, PARENT)

    def test_a_run_with_failures_against_one_without(self):
        picture = self.check(OUTAGE, EDGE)
        failed = [e for e in exchanges_of(read_jsonl(OUTAGE)) if e["error"]]
        self.assertIn("outage.jsonl failed (%d)" % len(failed), picture.all_texts())

    def test_labels_and_standard_input(self):
        # A from a file, B from standard input; then the other way round.
        with open(PARENT, "rb") as stream:
            self.check(EDGE, PARENT, args=["--label", "before,after: a, b"], stdin=stream.read(),
                       names=["before", "after: a, b"], paths=[EDGE, "-"])
        with open(EDGE, "rb") as stream:
            self.check(EDGE, PARENT, args=["--label=A,B"], stdin=stream.read(), names=["A", "B"],
                       paths=["-", PARENT])
        with open(EDGE, "rb") as stream:
            self.check(EDGE, PARENT, stdin=stream.read(),
                       names=["standard input", "parent.jsonl"], paths=["-", PARENT])

    def test_same_file_names_keep_their_paths(self):
        directory = tempfile.mkdtemp(prefix="client-plot-test-")
        self.addCleanup(shutil.rmtree, directory)
        for sub, source in (("a", EDGE), ("b", PARENT)):
            os.mkdir(os.path.join(directory, sub))
            shutil.copy(source, os.path.join(directory, sub, "run.jsonl"))
        done = run_tool(["-o", "-", "a/run.jsonl", "b/run.jsonl"], cwd=directory)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("a/run.jsonl against b/run.jsonl", svg_texts(done.stdout))

    def test_a_bad_input_is_named(self):
        directory = tempfile.mkdtemp(prefix="client-plot-test-")
        self.addCleanup(shutil.rmtree, directory)
        bad = os.path.join(directory, "bad.jsonl")
        with open(bad, "w") as stream:
            stream.write(json.dumps(read_jsonl(EDGE)[0]) + "\nhello\n")
        empty = os.path.join(directory, "empty.jsonl")
        open(empty, "w").close()
        for args, message in [([EDGE, bad], "client-plot: %s: line 2: not JSON\n" % bad),
                              ([empty, EDGE], "client-plot: %s: no exchanges\n" % empty),
                              (["-", EDGE], "client-plot: standard input: line 2: not JSON\n")]:
            with self.subTest(args=args):
                out = os.path.join(directory, "out.svg")
                with open(bad, "rb") as stream:
                    done = run_tool(["-o", out] + args, stdin=stream.read())
                self.assertEqual((done.returncode, done.stderr.decode()), (1, message))
                self.assertFalse(os.path.exists(out))


class HostileTextTest(unittest.TestCase):
    """Names from the input, the title and the labels draw as themselves: no
    byte of them is read as gnuplot syntax, nothing runs, no other file is
    written, and the SVG stays XML."""

    NAMES = ["'quoted", "''", "'", "back\\slash\\", "new\nline\r", "@macro @x",
             "`touch MARKER`", 'system("touch MARKER")', "]]>", "<&>\"'", "x]]>y<![CDATA[",
             "\u202eevil\u2066", "c1\x85\x9b", "\ud800lone", "emoji \U0001F600",
             "tab\tdel\x7f", "$x $$ ${x}", "%s %d %%", "{x}^_", "\\047\\", '"', "\\n"]

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="client-plot-test-")
        self.addCleanup(shutil.rmtree, self.directory)

    def run_in_directory(self, args, stdin):
        done = subprocess.run([TOOL] + args, input=stdin, cwd=self.directory,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        self.assertFalse(os.path.exists(os.path.join(self.directory, "MARKER")))
        return done

    def run_of(self, targets, url):
        objects = []
        for i, target in enumerate(targets):
            objects.append({"type": "exchange", "seq": 1,
                            "time": "2026-12-21T00:08:00.%06dZ" % (i * 1000),
                            "address": "127.0.0.1:3128", "target": target,
                            "total": 0.0005 + i / 1e5, "cache": "hit", "error": None})
        for target in targets:
            objects.append({"type": "summary", "target": target, "count": 1, "ok": 1,
                            "failed": 0, "p50": 0.0005, "p90": 0.0005, "p99": 0.0005,
                            "late": 0, "url": url})
        return "".join(json.dumps(o) + "\n" for o in objects).encode()

    def test_target_names(self):
        for start in range(0, len(self.NAMES), 4):
            names = self.NAMES[start:start + 4]
            with self.subTest(names=names):
                data = self.run_of(names, "http://x/" + "".join(names))
                # (A command line holds no lone surrogate: the title goes without.)
                title = "".join(names).replace("\ud800", "")
                done = self.run_in_directory(["-o", "-", "--size", "3000x1400",
                                              "--title", title], data)
                xml.dom.minidom.parseString(done.stdout)
                picture = Picture(done.stdout)
                texts = picture.all_texts()
                self.assertIn(visible(title), texts)
                for name in names:
                    self.assertIn(visible(name) + ": 1 exchange, 0 failed, 0 late, "
                                  "p50 0.500 ms, p99 0.500 ms", texts)
                    self.assertIn(visible(name) + " (1)", texts)
                png = self.run_in_directory(["-o", "run.png", "--title", title], data)
                self.assertEqual(png.stdout, b"")
                self.assertEqual(png_size(os.path.join(self.directory, "run.png")), (1000, 700))
                os.unlink(os.path.join(self.directory, "run.png"))
                self.assertEqual(os.listdir(self.directory), [])

    def test_every_character_value(self):
        # Every value of a byte, as a character, and characters of two, three
        # and four bytes of UTF-8, through the title and two labels.
        text = "".join(chr(c) for c in range(1, 256))
        text += "\u0100\u07ff\u0800€\uffff\U00010000\U0010ffff"
        data = self.run_of(["127.0.0.1:3128"], "http://x/")
        with open(os.path.join(self.directory, "a.jsonl"), "wb") as stream:
            stream.write(data)
        done = self.run_in_directory(["-o", "-", "--size", "9000x900", "--title", text,
                                      "--label", "%s,%s" % (text[:40].replace(",", ""),
                                                            text[40:120].replace(",", "")),
                                      "a.jsonl", "-"], data)
        texts = Picture(done.stdout).all_texts()
        self.assertIn(visible(text), texts)
        for label in (text[:40], text[40:120]):
            self.assertIn(visible(label.replace(",", "")) + ": http://x/ through 127.0.0.1:3128, "
                          "from 2026-12-21 00:08:00 UTC", texts)
        os.unlink(os.path.join(self.directory, "a.jsonl"))
        self.assertEqual(os.listdir(self.directory), [])


class FileOutputTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="client-plot-test-")
        self.addCleanup(shutil.rmtree, self.directory)

    def path(self, name):
        return os.path.join(self.directory, name)

    def test_png_of_the_requested_size(self):
        for args, size in [([], (1000, 700)), (["--size", "640x480"], (640, 480)),
                           (["--size=1234x567"], (1234, 567)), (["-s", "300x200"], (300, 200))]:
            for inputs in ([MIXED], [OUTAGE], [THREE_CACHES], [EDGE, OUTAGE]):
                with self.subTest(args=args, inputs=inputs):
                    out = self.path("run.png")
                    done = run_tool(["-o", out] + args + inputs)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(done.stdout, b"")
                    self.assertEqual(png_size(out), size)

    def test_svg_of_the_requested_size(self):
        for inputs in ([MIXED], [THREE_CACHES], [EDGE, PARENT]):
            for size in ("800x600", "200x200", "3000x2000"):
                with self.subTest(inputs=inputs, size=size):
                    svg = svg_of(self, ["--size", size] + inputs).decode()
                    width, height = size.split("x")
                    self.assertRegex(svg, r'<svg\s+width="%s" height="%s"' % (width, height))

    def test_png_shows_the_grid(self):
        # The grid's light grey lines, as solid in the PNG as in the SVG: a
        # row of the time panel's picture nearly all grid grey.
        out = self.path("run.png")
        done = run_tool(["-o", out, MIXED])
        self.assertEqual(done.returncode, 0, done.stderr)
        svg = svg_of(self, [MIXED])
        frame = Picture(svg).frames[1]
        grid = [float(y) for y in re.findall(r"class=\"gridline\"\s+d='M[-0-9.]+,([-0-9.]+) L",
                                             svg.decode())]
        _, _, rows = png_pixels(out)
        left, right = int(frame[0]) + 10, int(frame[2]) - 10
        lines = 0
        for y in range(int(frame[1]) + 2, int(frame[3]) - 2):
            row = rows[y][left:right]
            grey = sum(1 for r, g, b in row if r == g == b and 190 <= r <= 235)
            if grey > 0.6 * len(row):
                lines += 1
        expected = len({y for y in grid if frame[1] + 2 < y < frame[3] - 2})
        self.assertGreaterEqual(lines, max(expected - 1, 3), "grid lines in the PNG")

    def test_svg_file_from_standard_input(self):
        out = self.path("run.SVG")
        with open(TWO_TARGETS, "rb") as run:
            done = run_tool(["--output", out], stdin=run.read())
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(out, "rb") as picture:
            drawn = svg_series(picture.read())
        expected = expected_panels(read_jsonl(TWO_TARGETS))
        self.assertEqual([s.name for s in drawn if not s.name.startswith("127.")],
                         [name for _, series, failed in expected
                          for name in (["failed (%d)" % len(failed)] if failed else [])
                          + [n for n, _ in series]])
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
        # A gnuplot whose SVG is no XML: nothing is written either.
        with open(fake, "w") as script:
            script.write("#!/bin/sh\ncat >/dev/null\nprintf '<svg><text>a</svg>'\n")
        done = subprocess.run(run, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr.decode(),
                         r"^client-plot: gnuplot wrote an SVG that is not XML \(.*\)\n$")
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


class ClosedStreamTest(unittest.TestCase):
    """A closed standard input or output is a message and status 1."""

    def test_cases(self):
        directory = tempfile.mkdtemp(prefix="client-plot-test-")
        self.addCleanup(shutil.rmtree, directory)
        # (the redirections, the arguments, the status, standard error)
        cases = [
            ("<&-", ["-o", "x.svg"], 1, "client-plot: standard input is closed\n"),
            ("<&-", ["-o", "x.svg", "-"], 1, "client-plot: standard input is closed\n"),
            (">&-", ["-o", "-", MIXED], 1, "client-plot: standard output is closed\n"),
            (">&-", ["--help"], 1, "client-plot: standard output is closed\n"),
            ("<&- >&-", ["-o", "x.svg", MIXED], 0, ""),
            # With standard error closed too, the status alone says it.
            ("<&- 2>&-", ["-o", "x.svg"], 1, ""),
            (">&- 2>&-", ["-o", "-", MIXED], 1, ""),
            ("2>&-", ["-q"], 2, ""),
        ]
        for redirections, args, status, message in cases:
            with self.subTest(redirections=redirections, args=args):
                done = subprocess.run(["bash", "-c", 'exec "$@" ' + redirections, "bash", TOOL]
                                      + args, cwd=directory, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((done.returncode, done.stderr.decode()), (status, message))
                self.assertEqual(os.listdir(directory), ["x.svg"] if status == 0 else [])
                if status == 0:
                    os.unlink(os.path.join(directory, "x.svg"))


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
SUMMARY = {"type": "summary", "count": 1, "ok": 1, "failed": 0, "p50": 0.000455,
           "p90": 0.000455, "p99": 0.000455, "late": 0}


def summary_line(**changes):
    return json.dumps(dict(SUMMARY, **changes))


HINT = "client-plot: no exchanges (this reads the standard output of client -g N -J)"

# What client writes elsewhere than -J's objects, as it writes it.
PING_LINES = ("2026-12-31 21:05:23 [1]: 0.001 secs, 307.000000 KB/s\n"
              "2026-12-31 21:05:23 [2]: 0.000 secs, -1.000000 KB/s\n"
              "2 requests, round-trip (secs) min/avg/max = 0.000/0.000/0.001\n")
DETAIL_LINES = ("2026-12-31 21:05:23 [1]: 0.002 secs, 153.500000 KB/s; connect 0.112 ms, "
                "first byte 0.958 ms, total 1.009 ms, HTTP 200, cache miss\n"
                "3 requests, round-trip (secs) min/avg/max = 0.000/0.000/0.002\n"
                "round-trip (ms) min/avg/max/mdev = 0.677/0.809/1.009/0.144, "
                "p50/p90/p99 = 0.742/1.009/1.009\n"
                "  0.512 - 1.024 ms |######################################## 3 p50 p99\n")
TARGET_LINES = ("127.0.0.1:47129: 3 requests, round-trip (secs) min/avg/max = 0.000/0.007/0.021\n"
                "127.0.0.1:47129:    0.512 -  1.024 ms |####### 2 p50\n")
ERROR_LINES = ("2026-12-31 21:05:33 [1]: failed: Cannot connect to localhost:47999: "
               "Connection refused\n3 of 3 requests failed\n")
MESSAGE_LINES = "client: ERROR: Cannot connect to localhost:47999: Connection refused\n"
EXPLAIN_LINES = "status: 200 OK\ncache: hit, answered by traffic_server\nage: 11 s\n"
REPLY = "HTTP/1.0 200 OK\r\nServer: ATS/9.2.9\r\n\r\nhello from the origin\n"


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
        # Numbers past what client can write: no traceback.
        ("a total of 1e308", line(total=1e308) + "\n", 'client-plot: line 1: "total" is too large'),
        ("a total past the largest double", line(total=1).replace('"total": 1', '"total": 1e400')
         + "\n", 'client-plot: line 1: "total" is too large'),
        ("a total of 2^63 us", line(total=9223372036854.776) + "\n",
         'client-plot: line 1: "total" is too large'),
        ("a failed exchange's total of 1e308", line(total=1e308, error="reset") + "\n",
         'client-plot: line 1: "total" is too large'),
        ("a total of minus 1e400", line(total=1).replace('"total": 1', '"total": -1e400') + "\n",
         'client-plot: line 1: "total" is negative'),
        ("a summary's p99 of 1e308", GOOD_LINE + "\n" + summary_line(p99=1e308) + "\n",
         'client-plot: line 2: "p99" is too large'),
        ("a summary's p50 past the largest double",
         GOOD_LINE + "\n" + summary_line(p50=1).replace('"p50": 1', '"p50": 1e999') + "\n",
         'client-plot: line 2: "p50" is too large'),
        ("a summary's count of 10^30", GOOD_LINE + "\n" + summary_line(count=10 ** 30) + "\n",
         'client-plot: line 2: "count" is too large'),
        ("a summary's failed of 2^63", GOOD_LINE + "\n" + summary_line(failed=1 << 63) + "\n",
         'client-plot: line 2: "failed" is too large'),
        ("a summary's late of 2^64", GOOD_LINE + "\n" + summary_line(late=1 << 64) + "\n",
         'client-plot: line 2: "late" is too large'),
        ("nothing at all", "", "client-plot: no exchanges"),
        ("blank lines only", "\n \n\t\n", "client-plot: no exchanges"),
        ("a summary only",
         json.dumps({"type": "summary", "count": 0, "ok": 0, "failed": 0, "p50": None}) + "\n",
         "client-plot: no exchanges"),
        # The tool's other output: what to run instead.
        ("ping report lines", PING_LINES, HINT),
        ("-D lines and the histogram", DETAIL_LINES, HINT),
        ("the lines of several caches", TARGET_LINES, HINT),
        ("failure lines", ERROR_LINES, HINT),
        ("a message of 2>&1", MESSAGE_LINES + PING_LINES, HINT),
        ("-E lines", EXPLAIN_LINES, HINT),
        ("a single fetch's reply", REPLY, HINT),
        ("a summary object, then report lines", summary_line() + "\n" + PING_LINES, HINT),
        # ...but with exchange objects among the text, its first line.
        ("-D lines with -J objects (2>&1)", DETAIL_LINES.splitlines()[0] + "\n" + GOOD_LINE + "\n",
         "client-plot: line 1: not JSON"),
        ("an exchange, then a report line", GOOD_LINE + "\n" + PING_LINES,
         "client-plot: line 2: not JSON"),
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
                # (What a failed case before left is no part of this one.)
                for name in os.listdir(self.directory):
                    os.unlink(os.path.join(self.directory, name))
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
        (["-o", "run.svg", MIXED, MIXED, MIXED],
         "client-plot: two inputs at most (a run, or two runs to compare), not 3"),
        (["-o", "run.svg", "-", "-"],
         "client-plot: standard input (-) can be only one of the two inputs"),
        (["-o", "run.svg", "--title"], "client-plot: --title needs a value"),
        (["-o", "run.svg", "--label"], "client-plot: --label needs a value"),
        (["-o", "run.svg", "--label", "A,B", MIXED],
         "client-plot: --label names the two runs compared: give two inputs"),
        (["-o", "run.svg", "--label", "A", MIXED, MIXED],
         "client-plot: --label wants the two runs' names as A,B, not 'A'"),
        (["-o", "run.svg", "--label=,B", MIXED, MIXED],
         "client-plot: --label wants the two runs' names as A,B, not ',B'"),
        (["-o", "run.svg", "--label", "A,", MIXED, MIXED],
         "client-plot: --label wants the two runs' names as A,B, not 'A,'"),
        (["-o", "run.svg", "--titel", "x", MIXED], "client-plot: unknown option '--titel'"),
        # The terminal gets no control character from the command line.
        (["-o", "run\x1b[31m.pdf", MIXED],
         "client-plot: cannot tell the picture's format from 'run?[31m.pdf': name it .svg or .png"),
        (["-o", "run.svg", "-\x07", MIXED], "client-plot: unknown option '-?'"),
        (["-o", "run.svg", "--size", "1\x9b2", MIXED],
         "client-plot: --size wants WIDTHxHEIGHT in pixels, such as 1000x700, not '1?2'"),
        (["-o", "run.svg", "--label", "\u202e", MIXED, MIXED],
         "client-plot: --label wants the two runs' names as A,B, not '?'"),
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
                for option in ("-o, --output", "-s, --size", "--title TEXT", "--label A,B",
                               "-h, --help"):
                    self.assertIn(option, text)

    def test_dash_is_standard_input(self):
        with open(MIXED, "rb") as run:
            done = run_tool(["-o", "-", "-"], stdin=run.read())
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(svg_series(done.stdout)), 5)


class ManPageTest(unittest.TestCase):
    def page(self):
        if shutil.which("man") is None:
            self.skipTest("man is not installed")
        done = subprocess.run(["man", "-l", MAN_PAGE], env=dict(os.environ, MANWIDTH="100"),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.decode()

    def test_documents_every_option(self):
        page = self.page()
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"):
            self.assertRegex(page, r"(?m)^" + section)
        usage = run_tool(["--help"]).stdout.decode()
        options = re.findall(r"(?m)^  (-\w), (--\w+)", usage)
        self.assertEqual(len(options), 3, usage)
        for short, long in options:
            self.assertRegex(page, r"(?m)^ +%s, %s" % (re.escape(short), re.escape(long)))
        long_only = re.findall(r"(?m)^      (--\w+) (\S+)", usage)
        self.assertEqual([name for name, _ in long_only], ["--title", "--label"])
        for name, value in long_only:
            self.assertRegex(page, r"(?mi)^ +%s %s$" % (re.escape(name), re.escape(value)))

    def test_says_what_a_failed_exchange_total_is(self):
        # client -J writes the time until the failure, null only when the
        # exchange never started.
        page = " ".join(self.page().split())
        self.assertIn("the time until the failure", page)
        self.assertNotIn("or null for a failed exchange", page)


if __name__ == "__main__":
    unittest.main()
