"""client-plot's arithmetic: the histogram's buckets, the percentiles, the
top panel's axis, the texts of milliseconds, edges and ratios, the bands of
failures, the places of the percentile labels, and the strings given to
gnuplot."""

import math
import re
import unittest

from support import load_tool

tool = load_tool()


class HistogramBucketsTest(unittest.TestCase):
    # (what, totals in microseconds, expected width, expected (low, high, count) buckets)
    CASES = [
        ("a single value", [455], 1, [(256, 512, 1)]),
        ("two modes with empty buckets between",
         [100, 110, 120, 3000, 3100], 1,
         [(64, 128, 3), (128, 256, 0), (256, 512, 0), (512, 1024, 0), (1024, 2048, 0),
          (2048, 4096, 2)]),
        ("the order of the totals does not matter",
         [3100, 110, 3000, 120, 100], 1,
         [(64, 128, 3), (128, 256, 0), (256, 512, 0), (512, 1024, 0), (1024, 2048, 0),
          (2048, 4096, 2)]),
        # 400 us is in [2^8, 2^9), 2 s in [2^20, 2^21): 13 powers of 2, 7 of 4.
        ("one outlier widens the edges to powers of 4",
         [400] * 9 + [2000000], 2,
         [(256, 1024, 9), (1024, 4096, 0), (4096, 16384, 0), (16384, 65536, 0),
          (65536, 262144, 0), (262144, 1048576, 0), (1048576, 4194304, 1)]),
        # 1 us to 2^30 us: 31 powers of 2, 16 of 4, 11 of 8.
        ("a span of 31 powers of 2 widens to powers of 8",
         [1, 2 ** 30], 3,
         [(8 ** j, 8 ** (j + 1), 1 if j in (0, 10) else 0) for j in range(11)]),
        ("exact powers of 2 open their bucket; one below closes the one before",
         [256, 511, 512, 1023, 1024], 1,
         [(256, 512, 2), (512, 1024, 2), (1024, 2048, 1)]),
        ("powers of 2 on the edges of powers of 4",
         [2 ** k for k in range(14)], 2,
         [(4 ** j, 4 ** (j + 1), 2) for j in range(7)]),
        ("exactly 12 buckets keep powers of 2",
         [1, 2 ** 11], 1,
         [(2 ** k, 2 ** (k + 1), 1 if k in (0, 11) else 0) for k in range(12)]),
        ("13 buckets of powers of 2 become 7 of powers of 4",
         [1, 2 ** 12], 2,
         [(4 ** j, 4 ** (j + 1), 1 if j in (0, 6) else 0) for j in range(7)]),
        ("widened edges fall on powers of 4, not on the lowest total",
         [3, 2 ** 13], 2,
         [(4 ** j, 4 ** (j + 1), 1 if j in (0, 6) else 0) for j in range(7)]),
        ("under a microsecond counts as one", [0, 1], 1, [(1, 2, 2)]),
        ("no totals", [], 1, []),
    ]

    def test_cases(self):
        for what, totals, width, buckets in self.CASES:
            with self.subTest(what):
                self.assertEqual(tool.histogram_buckets(totals), (width, buckets))

    def test_buckets_are_contiguous_and_hold_every_total(self):
        for what, totals, width, buckets in self.CASES:
            if not totals:
                continue
            with self.subTest(what):
                got_width, got = tool.histogram_buckets(totals)
                self.assertLessEqual(len(got), 12)
                self.assertEqual(sum(count for _, _, count in got), len(totals))
                for (_, high, _), (low, _, _) in zip(got, got[1:]):
                    self.assertEqual(high, low)
                for low, high, count in got:
                    self.assertEqual(high, low << got_width)
                    inside = [t for t in totals if low <= max(t, 1) < high]
                    self.assertEqual(count, len(inside))
                self.assertGreater(got[0][2], 0)
                self.assertGreater(got[-1][2], 0)

    def test_a_smaller_limit_widens_sooner(self):
        # 64..4096 us: 6 powers of 2, 3 of 4, 2 of 8.
        totals = [100, 3000]
        self.assertEqual(tool.histogram_buckets(totals, max_buckets=6)[0], 1)
        self.assertEqual(tool.histogram_buckets(totals, max_buckets=5)[0], 2)
        self.assertEqual(tool.histogram_buckets(totals, max_buckets=2),
                         (3, [(64, 512, 1), (512, 4096, 1)]))


class NearestRankTest(unittest.TestCase):
    CASES = [
        # (values, percent, expected: the ceil(p/100*N)-th smallest)
        (list(range(1, 11)), 50, 5),
        (list(range(1, 11)), 90, 9),
        (list(range(1, 11)), 99, 10),
        ([7], 50, 7),
        ([7], 99, 7),
        ([1, 2], 50, 1),
        (list(range(1, 101)), 99, 99),
        (list(range(1, 201)), 99, 198),
        (list(range(1, 201)), 50, 100),
        # Ranks with a fraction under a half still go up: ceil, not rounding.
        (list(range(1, 17)), 90, 15),   # 14.4
        (list(range(1, 8)), 50, 4),     # 3.5
        (list(range(1, 4)), 50, 2),     # 1.5
        (list(range(1, 202)), 99, 199),  # 198.99
    ]

    def test_cases(self):
        for values, percent, expected in self.CASES:
            with self.subTest(n=len(values), percent=percent):
                self.assertEqual(tool.nearest_rank(values, percent), expected)


class TotalAxisTest(unittest.TestCase):
    # (totals in microseconds, logarithmic?)
    CASES = [
        ([455], False),
        ([100, 10000], False),     # exactly two decades
        ([100, 10001], True),
        ([300, 180000], True),
        ([0, 50], False),          # 0 counts as 1 us
        ([0, 101], True),
    ]

    def test_logarithmic_beyond_two_decades(self):
        for totals, logarithmic in self.CASES:
            with self.subTest(totals=totals):
                got, low, top = tool.total_axis(totals)
                self.assertIs(got, logarithmic)
                # Every total lies inside, failures go on the top edge above them.
                self.assertGreater(top, max(totals) / 1000)
                if logarithmic:
                    self.assertGreater(low, 0)
                    self.assertLess(low, max(min(totals), 1) / 1000)
                else:
                    self.assertEqual(low, 0)

    def test_no_totals(self):
        self.assertEqual(tool.total_axis([]), (False, 0.0, 1.0))

    def test_log_ticks(self):
        self.assertEqual(tool.log_ticks(0.17, 270),
                         [0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200])


class MillisecondsTextTest(unittest.TestCase):
    def test_cases(self):
        for microseconds, text in [(455, "0.455"), (0, "0.000"), (1000, "1.000"),
                                   (1234567, "1234.567"), (7, "0.007")]:
            with self.subTest(microseconds):
                self.assertEqual(tool.milliseconds_text(microseconds), text)


class EdgeTextTest(unittest.TestCase):
    # (edge in microseconds, its label): exact up to 128 us, then the power of
    # 2 of ms or s it is near, as 1024 is near 1000.
    CASES = [(1, "1 µs"), (2, "2 µs"), (64, "64 µs"), (128, "128 µs"), (256, "~0.25 ms"),
             (512, "~0.5 ms"), (1024, "~1 ms"), (2048, "~2 ms"), (4096, "~4 ms"),
             (1 << 19, "~512 ms"), (1 << 20, "~1 s"), (1 << 21, "~2 s"), (1 << 29, "~512 s"),
             (1 << 30, "~1100 s"), (1 << 31, "~2100 s"), (1 << 62, "~4600000000000 s")]

    def test_cases(self):
        for edge, label in self.CASES:
            with self.subTest(edge=edge):
                self.assertEqual(tool.edge_text(edge), label)

    def test_within_five_percent(self):
        units = {"µs": 1, "ms": 1e3, "s": 1e6}
        for power in range(63):
            with self.subTest(power=power):
                number, unit = tool.edge_text(1 << power).lstrip("~").split()
                self.assertAlmostEqual(float(number) * units[unit] / (1 << power), 1, delta=0.05)


class RatioTextTest(unittest.TestCase):
    def test_cases(self):
        for b, a, text in [(3, 4, "0.75"), (4, 4, "1.00"), (0, 4, "0.00"), (4, 0, "-"),
                           (0, 0, "-"), (None, 4, "-"), (4, None, "-"), (2, 3, "0.67"),
                           (999, 1, "999.00"), (1000, 1, "1e+03"), (123456, 1, "1.23e+05"),
                           (1, 3 * 10 ** 6, "0.00")]:
            with self.subTest(b=b, a=a):
                self.assertEqual(tool.ratio_text(b, a), text)


class FailureMarksTest(unittest.TestCase):
    # (seconds of the failures, crosses, bands (first, last, count)): one
    # pixel a second, runs under 5 pixels apart of 3 or more are bands.
    CASES = [
        ("apart", [0, 10, 20], [0, 10, 20], []),
        ("a run of three", [0, 1, 2], [], [(0, 2, 3)]),
        ("two close ones stay crosses", [0, 1, 20], [0, 1, 20], []),
        ("a gap of 5 pixels splits", [0, 4.9, 9.8, 14.8, 19.7, 24.6], [],
         [(0, 9.8, 3), (14.8, 24.6, 3)]),
        ("a band between crosses", [0, 30, 31, 32, 33, 60], [0, 60], [(30, 33, 4)]),
        ("a long outage", [i / 10 for i in range(400)], [], [(0, 39.9, 400)]),
        ("none", [], [], []),
    ]

    def test_cases(self):
        for what, offsets, crosses, bands in self.CASES:
            with self.subTest(what):
                self.assertEqual(tool.failure_marks(offsets, lambda t: t), (crosses, bands))

    def test_every_failure_is_counted_once(self):
        for _, offsets, _, _ in self.CASES:
            crosses, bands = tool.failure_marks(offsets, lambda t: t * 3)
            self.assertEqual(len(crosses) + sum(b[2] for b in bands), len(offsets))


class PercentileLabelsTest(unittest.TestCase):
    def crossings(self, marks, placed, text_px):
        found = 0
        for i, ((text, x), (row, side)) in enumerate(zip(marks, placed)):
            width = text_px(text)
            low, high = (x + 4, x + 4 + width) if side == "left" else (x - 4 - width, x - 4)
            for j, ((_, other), (other_row, _)) in enumerate(zip(marks, placed)):
                if j != i and other_row > row and low - 2 <= other <= high + 2:
                    found += 1
        return found

    def test_no_label_crosses_a_line_above_it(self):
        text_px = lambda text: 7 * len(text)  # noqa: E731
        for xs in ([100, 110, 120], [100, 300, 500], [880, 890, 895], [80, 85, 900],
                   [500, 500, 500], [100, 105, 880]):
            with self.subTest(xs=xs):
                marks = [("p%d 0.123 ms" % p, x) for p, x in zip((50, 90, 99), xs)]
                placed = tool.place_percentile_labels(marks, 80, 996, text_px)
                self.assertEqual(sorted(row for row, _ in placed), [0, 1, 2])
                self.assertEqual(self.crossings(marks, placed, text_px), 0)
                for (text, x), (_, side) in zip(marks, placed):
                    width = text_px(text)
                    low, high = (x + 4, x + 4 + width) if side == "left" else (x - 4 - width, x - 4)
                    self.assertGreaterEqual(low, 20)
                    self.assertLessEqual(high, 996)


class ReadingTest(unittest.TestCase):
    def test_client_times_read_as_any_rfc_3339_time(self):
        for text in ["2026-12-21T00:08:00.123456Z", "2026-12-21T00:08:59.999999Z",
                     "2026-12-21T23:59:59.000001Z", "2024-02-29T12:00:00.500000Z",
                     "1970-01-01T00:00:00.000000Z", "0001-01-01T00:00:00.000000Z",
                     "2026-02-30T00:08:00.123456Z", "2026-12-21T00:08:60.000000Z",
                     "2026-12-21T24:00:00.000000Z"]:
            with self.subTest(text=text):
                tool._minute[0] = None
                general = tool._parse_any_time(text)
                self.assertEqual(tool._parse_time(text), general)
                # Again, its minute known.
                self.assertEqual(tool._parse_time(text), general)
        self.assertIsNone(tool._parse_time("2026-02-30T00:08:00.123456Z"))
        self.assertAlmostEqual(tool._parse_time("2026-12-21T00:08:00.25Z"),
                               tool._parse_time("2026-12-21T00:08:00.250000Z"), places=6)

    def test_seconds_to_the_nearest_microsecond(self):
        for seconds, microseconds in [(0.000249, 249), (0.000455, 455), (0.0000005, 0),
                                      (0.0000015, 2), (1.000001, 1000001), (0.1, 100000)]:
            with self.subTest(seconds=seconds):
                self.assertEqual(tool._microseconds(seconds, 1, "total"), microseconds)
        for seconds in (1e308, float("inf"), 2 ** 63 / 1e6):
            with self.subTest(seconds=seconds):
                with self.assertRaises(tool.InputError):
                    tool._microseconds(seconds, 1, "total")


def decode_gnuplot(text):
    """A gnuplot double-quoted string as gnuplot reads it: octal escapes to
    their bytes, the bytes as UTF-8."""
    if not (text.startswith('"') and text.endswith('"')):
        raise AssertionError(text)
    body = text[1:-1]
    out = bytearray()
    i = 0
    while i < len(body):
        if body[i] == "\\":
            out.append(int(body[i + 1:i + 4], 8))
            i += 4
        else:
            out.extend(body[i].encode())
            i += 1
    return out.decode("utf-8")


class GnuplotStringTest(unittest.TestCase):
    def test_every_character(self):
        # Every Unicode value: the string holds only letters, digits, a few
        # marks and three-digit octal escapes, nothing gnuplot reads as
        # syntax (no quote, backquote, @, $ or line end), and reads back as
        # the character, or '?' for one that is not drawn.
        plain = re.compile(r'"(?:[A-Za-z0-9 .,:;_/()+=~%-]|\\[0-3][0-7][0-7])*"')
        for code in range(0x110000):
            char = chr(code)
            quoted = tool._gp_string(char)
            if plain.fullmatch(quoted) is None:
                self.fail("U+%04X as %r" % (code, quoted))
            self.assertEqual(decode_gnuplot(quoted), tool.visible_text(char),
                             "U+%04X" % code)

    def test_visible_text(self):
        for code, drawn in [(0x00, "?"), (0x0A, "?"), (0x1F, "?"), (0x20, " "), (0x7E, "~"),
                            (0x7F, "?"), (0x80, "?"), (0x9F, "?"), (0xA0, "\xa0"),
                            (0x202A, "?"), (0x202E, "?"), (0x202F, "\u202f"), (0x2066, "?"),
                            (0x2069, "?"), (0xD800, "?"), (0xDFFF, "?"), (0xE000, "\ue000"),
                            (0xFFFD, "\ufffd"), (0xFFFE, "?"), (0xFFFF, "?"),
                            (0x1F600, "\U0001f600")]:
            with self.subTest(code="U+%04X" % code):
                self.assertEqual(tool.visible_text(chr(code)), drawn)


class TextFitTest(unittest.TestCase):
    def test_fit_and_wrap(self):
        self.assertEqual(tool.fit("abcdefgh", 8), "abcdefgh")
        self.assertEqual(tool.fit("abcdefghi", 8), "abcdefg…")
        self.assertEqual(tool.legend_fit("127.0.0.1:39128 (40)", 12), "127.0.… (40)")
        self.assertEqual(tool.legend_fit("a long name failed (3)", 16), "a lo… failed (3)")
        self.assertEqual(tool.legend_fit("hit (5)", 40), "hit (5)")
        self.assertEqual(tool.wrap("one two three four", 9), ["one two", "three", "four"])
        self.assertEqual(tool.wrap("one two three four five six seven", 9),
                         ["one two", "three", "four fiv…"])
        self.assertEqual(tool.wrap("short", 40), ["short"])

    def test_padded(self):
        low, high = tool.padded(0.0, 100.0, 120, 10, False)
        self.assertAlmostEqual((0 - low) / (high - low) * 120, 10)
        self.assertAlmostEqual((high - 100) / (high - low) * 120, 10)
        low, high = tool.padded(0.1, 1000.0, 208, 4, True)
        self.assertAlmostEqual(math.log(0.1 / low) / math.log(high / low) * 208, 4)
        self.assertAlmostEqual(math.log(high / 1000) / math.log(high / low) * 208, 4)

    def test_thin_log_ticks(self):
        ticks = tool.log_ticks(0.17, 27000)
        self.assertEqual(tool.thin_log_ticks(ticks, 20), ticks)
        self.assertEqual(tool.thin_log_ticks(ticks, 6), [1, 10, 100, 1000, 10000])
        self.assertEqual(tool.thin_log_ticks(ticks, 3), [1, 100, 10000])


class BucketCountsTest(unittest.TestCase):
    def test_agrees_with_the_buckets(self):
        totals = [0, 1, 3, 255, 256, 257, 511, 512, 40000, 2 ** 22 - 1, 2 ** 22]
        for limit in (12, 5, 2):
            with self.subTest(limit=limit):
                _, buckets = tool.histogram_buckets(totals, limit)
                self.assertEqual(tool.bucket_counts(buckets, totals), [b[2] for b in buckets])
                self.assertEqual(tool.bucket_counts(buckets, totals[:3]),
                                 [len([t for t in totals[:3] if low <= max(t, 1) < high])
                                  for low, high, _ in buckets])


if __name__ == "__main__":
    unittest.main()
