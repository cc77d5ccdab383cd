"""client-plot's arithmetic: the histogram's buckets, the percentiles, the
top panel's axis and the millisecond text."""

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


if __name__ == "__main__":
    unittest.main()
