"""What the client-plot tests share: the tool, its fixtures, and a reader of
the SVG that gnuplot writes."""

import importlib.machinery
import json
import math
import os
import re
import subprocess
import types
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.environ.get("CLIENT_PLOT", os.path.join(HERE, "..", "client-plot"))
FIXTURES = os.path.join(HERE, "fixtures")
MIXED = os.path.join(FIXTURES, "mixed.jsonl")
TWO_TARGETS = os.path.join(FIXTURES, "two_targets.jsonl")

SVG = "{http://www.w3.org/2000/svg}"
XLINK_HREF = "{http://www.w3.org/1999/xlink}href"


def load_tool():
    """client-plot as a module, for its functions."""
    loader = importlib.machinery.SourceFileLoader("client_plot", TOOL)
    module = types.ModuleType("client_plot")
    module.__file__ = TOOL
    loader.exec_module(module)
    return module


def run_tool(args, stdin=b""):
    return subprocess.run([TOOL] + list(args), input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)


def read_jsonl(path):
    """The objects of a JSON Lines file, in order."""
    with open(path, encoding="utf-8") as stream:
        return [json.loads(line) for line in stream if line.strip()]


def micros(seconds):
    return int(round(seconds * 1000000))


def nearest_rank(values, percent):
    ordered = sorted(values)
    rank = -(-percent * len(ordered) // 100)  # ceil
    return ordered[max(rank, 1) - 1]


def ms_text(microseconds):
    return "%d.%03d" % divmod(microseconds, 1000)


_TRANSLATE = re.compile(r"translate\(\s*([-0-9.]+)\s*,\s*([-0-9.]+)\s*\)")


def _position(element):
    match = _TRANSLATE.search(element.get("transform", ""))
    if match is None:
        raise AssertionError("no translate() in %r" % element.get("transform"))
    return float(match.group(1)), float(match.group(2))


class Series:
    """One plotted series of a panel: the legend's text, its points (x, y in
    the picture), their point shape (the symbol they refer to) and colour."""

    def __init__(self, name, points, shapes, colours):
        self.name = name
        self.points = points
        self.shapes = shapes
        self.colours = colours


def svg_series(svg_bytes, panel="a"):
    """The series gnuplot drew in one panel of a multiplot: each is a group
    <g id="gnuplot_plot_Na"> (b for the second panel) holding its legend
    text and one <use> of a point symbol per point, the legend's own sample
    last. The sample is told apart by where it is: beside the legend text."""
    root = ET.fromstring(svg_bytes)
    found = []
    for group in root.iter(SVG + "g"):
        match = re.fullmatch(r"gnuplot_plot_(\d+)" + panel, group.get("id", ""))
        if match is None:
            continue
        labels = [(g, t) for g in group.iter(SVG + "g") for t in g.findall(SVG + "text")]
        if len(labels) != 1:
            raise AssertionError("%s: %d legend texts" % (group.get("id"), len(labels)))
        label_group, text = labels[0]
        label_x, label_y = _position(label_group)
        uses = list(group.iter(SVG + "use"))
        if not uses:
            raise AssertionError("%s: no points and no legend sample" % group.get("id"))
        sample_x, sample_y = _position(uses[-1])
        if abs(sample_x - label_x) > 40 or abs(sample_y - label_y) > 12:
            raise AssertionError("%s: the last symbol (%.1f, %.1f) is not the legend sample "
                                 "beside '%s' at (%.1f, %.1f)"
                                 % (group.get("id"), sample_x, sample_y, text.text,
                                    label_x, label_y))
        points = uses[:-1]
        found.append((int(match.group(1)), Series(
            text.text,
            [_position(u) for u in points],
            {u.get(XLINK_HREF) for u in points},
            {u.get("color") for u in points})))
    return [series for _, series in sorted(found, key=lambda pair: pair[0])]


def svg_texts(svg_bytes):
    root = ET.fromstring(svg_bytes)
    return [t.text for t in root.iter(SVG + "text") if t.text is not None]


def rgb(colour_attribute):
    """'rgb( 26, 152,  80)' -> (26, 152, 80)."""
    match = re.fullmatch(r"rgb\(\s*(\d+),\s*(\d+),\s*(\d+)\)", colour_attribute)
    if match is None:
        raise AssertionError("colour %r" % colour_attribute)
    return tuple(int(n) for n in match.groups())


_SEGMENT = re.compile(r"M\s*([-0-9.]+)\s*,\s*([-0-9.]+)\s*L\s*([-0-9.]+)\s*,\s*([-0-9.]+)")
_EDGE = re.compile(r"([0-9.]+) (µs|ms|s)")


def svg_histogram(svg_bytes):
    """The histogram's x axis and its marks: ([(edge in us, x)], [x of each
    dashed vertical line]). An edge's label gives it to three figures; the
    edges being powers of 2 us, the nearest power is the edge itself."""
    root = ET.fromstring(svg_bytes)
    edges = []
    for group in root.iter(SVG + "g"):
        for text in group.findall(SVG + "text"):
            match = _EDGE.fullmatch(text.text or "")
            if match:
                approximate = float(match.group(1)) * {"µs": 1, "ms": 1e3, "s": 1e6}[match.group(2)]
                edges.append((1 << round(math.log2(approximate)), _position(group)[0]))
    lines = []
    for path in root.iter(SVG + "path"):
        if path.get("stroke-dasharray") is None or path.get("class") == "gridline":
            continue
        for x1, y1, x2, y2 in _SEGMENT.findall(path.get("d", "")):
            if float(x1) == float(x2) and float(y1) != float(y2):
                lines.append(float(x1))
    return edges, lines
