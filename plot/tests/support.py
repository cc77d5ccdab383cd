"""What the client-plot tests share: the tool, its fixtures, and readers of
the SVG that gnuplot writes and of a PNG."""

import importlib.machinery
import json
import math
import os
import re
import struct
import subprocess
import types
import xml.etree.ElementTree as ET
import zlib
from datetime import datetime, timezone

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.environ.get("CLIENT_PLOT", os.path.join(HERE, "..", "client-plot"))
FIXTURES = os.path.join(HERE, "fixtures")
# A run of one cache, of the format before summaries named the URL.
MIXED = os.path.join(FIXTURES, "mixed.jsonl")
TWO_TARGETS = os.path.join(FIXTURES, "two_targets.jsonl")
# Real runs through Traffic Server (scripts/real-cache.sh), each summary
# given the "url" that client -J writes at its end: through the edge of a
# chain while the parent was marked down (502s), the edge stopped for four
# seconds and the parent stopped (stale copies); three caches at once; the
# same URL through the edge and through the parent.
OUTAGE = os.path.join(FIXTURES, "outage.jsonl")
THREE_CACHES = os.path.join(FIXTURES, "three_caches.jsonl")
EDGE = os.path.join(FIXTURES, "edge.jsonl")
PARENT = os.path.join(FIXTURES, "parent.jsonl")

SVG = "{http://www.w3.org/2000/svg}"
XLINK_HREF = "{http://www.w3.org/1999/xlink}href"


def load_tool():
    """client-plot as a module, for its functions."""
    loader = importlib.machinery.SourceFileLoader("client_plot", TOOL)
    module = types.ModuleType("client_plot")
    module.__file__ = TOOL
    loader.exec_module(module)
    return module


def run_tool(args, stdin=b"", **options):
    return subprocess.run([TOOL] + list(args), input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120, **options)


def read_jsonl(path):
    """The objects of a JSON Lines file, in order."""
    with open(path, encoding="utf-8") as stream:
        return [json.loads(line) for line in stream if line.strip()]


def exchanges_of(objects):
    return [o for o in objects if o["type"] == "exchange"]


def summaries_of(objects):
    return [o for o in objects if o["type"] == "summary"]


def jsonl(objects):
    return "".join(json.dumps(o) + "\n" for o in objects).encode()


def micros(seconds):
    return int(round(seconds * 1000000))


def nearest_rank(values, percent):
    ordered = sorted(values)
    rank = -(-percent * len(ordered) // 100)  # ceil
    return ordered[max(rank, 1) - 1]


def ms_text(microseconds):
    return "%d.%03d" % divmod(microseconds, 1000)


def instant(exchange):
    return datetime.fromisoformat(exchange["time"].replace("Z", "+00:00")).timestamp()


def utc(seconds):
    return datetime.fromtimestamp(seconds, timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")


def expected_class(exchange):
    """The class the picture puts an exchange in: failed, HTTP error (a
    status of 400 or above), else its verdict (unknown for one the tool does
    not know)."""
    if exchange["error"] is not None:
        return "failed"
    if isinstance(exchange.get("status"), int) and exchange["status"] >= 400:
        return "HTTP error"
    return exchange["cache"] if exchange["cache"] in ("hit", "miss", "stale") else "unknown"


_TRANSLATE = re.compile(r"translate\(\s*([-0-9.]+)\s*,\s*([-0-9.]+)\s*\)")
_SCALE = re.compile(r"scale\(\s*([-0-9.]+)\s*\)")
_RECT = re.compile(r"M([-0-9.]+),([-0-9.]+) L([-0-9.]+),([-0-9.]+) L([-0-9.]+),([-0-9.]+) "
                   r"L([-0-9.]+),([-0-9.]+) L([-0-9.]+),([-0-9.]+) Z")


def _position(element):
    match = _TRANSLATE.search(element.get("transform", ""))
    if match is None:
        raise AssertionError("no translate() in %r" % element.get("transform"))
    return float(match.group(1)), float(match.group(2))


def rectangle(d):
    """A path drawing a rectangle as gnuplot writes one, as (left, top,
    right, bottom); None for any other path."""
    match = _RECT.fullmatch((d or "").strip())
    if match is None:
        return None
    xs = [float(v) for v in match.groups()[0::2]]
    ys = [float(v) for v in match.groups()[1::2]]
    if xs[0] != xs[4] or ys[0] != ys[4]:
        return None
    return min(xs), min(ys), max(xs), max(ys)


def rgb(colour_attribute):
    """'rgb( 26, 152,  80)' -> (26, 152, 80)."""
    match = re.fullmatch(r"rgb\(\s*(\d+),\s*(\d+),\s*(\d+)\)", colour_attribute)
    if match is None:
        raise AssertionError("colour %r" % colour_attribute)
    return tuple(int(n) for n in match.groups())


def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


class Text:
    """A text gnuplot drew: its string, where (the anchor's x, the
    baseline's y), its anchor (start, middle, end) and colour."""

    def __init__(self, text, x, y, anchor, fill):
        self.text, self.x, self.y, self.anchor, self.fill = text, x, y, anchor, fill

    def extent(self, char_px):
        """(left, right) for characters of `char_px` on average."""
        width = len(self.text) * char_px
        if self.anchor == "end":
            return self.x - width, self.x
        if self.anchor == "middle":
            return self.x - width / 2, self.x + width / 2
        return self.x, self.x + width


class Plot:
    """One plotted series (a <g id="gnuplot_plot_..."> group): its legend
    text (None without one), its points (x, y, the symbol's scale, shape,
    colour), the rectangles it drew (boxes, with their stroke), its other
    texts (labels), and the frame of the graph it was drawn in."""

    def __init__(self, ident, frame):
        self.ident = ident
        self.frame = frame
        self.legend = None
        self.legend_at = None
        self.points = []
        self.shapes = set()
        self.colours = set()
        self.boxes = []
        self.labels = []

    @property
    def name(self):
        return self.legend


class Picture:
    """An SVG of client-plot read back: every text, every frame (the
    rectangles of the graphs' borders, in the order drawn), every plotted
    series, and the filled polygons outside the series (the strip's bands)."""

    def __init__(self, svg_bytes):
        root = ET.fromstring(svg_bytes)
        self.width = float(root.get("width"))
        self.height = float(root.get("height"))
        self.texts = []
        self.frames = []
        self.plots = []
        self.polygons = []
        self._walk(root, None, None)

    def _walk(self, element, plot, group_attributes):
        for child in element:
            tag = child.tag
            if tag == SVG + "g":
                ident = child.get("id", "")
                if re.fullmatch(r"gnuplot_plot_\d+[a-z]*", ident):
                    frame = self.frames[-1] if self.frames else None
                    plot = Plot(ident, frame)
                    self.plots.append(plot)
                    self._walk(child, plot, child)
                    plot = None
                else:
                    self._walk(child, plot, child)
            elif tag == SVG + "text" and child.text is not None:
                x, y = _position(group_attributes)
                text = Text(child.text, x, y, group_attributes.get("text-anchor", "start"),
                            group_attributes.get("fill"))
                if plot is None:
                    self.texts.append(text)
                elif plot.legend is None and plot.frame is not None and x > plot.frame[2]:
                    # The legends stand right of the graphs.
                    plot.legend, plot.legend_at = child.text, (x, y)
                else:
                    plot.labels.append(text)
            elif tag == SVG + "use" and plot is not None:
                x, y = _position(child)
                scale = _SCALE.search(child.get("transform", ""))
                plot.points.append((x, y, float(scale.group(1)) if scale else 1.0,
                                    child.get(XLINK_HREF), child.get("color")))
            elif tag == SVG + "path":
                box = rectangle(child.get("d"))
                if box is None:
                    continue
                if plot is None:
                    if not self.frames or self.frames[-1] != box:
                        self.frames.append(box)
                else:
                    plot.boxes.append((box, child.get("stroke")))
            elif tag == SVG + "polygon" and plot is None:
                values = [float(v) for v in re.findall(r"[-0-9.]+", child.get("points", ""))]
                xs, ys = values[0::2], values[1::2]
                self.polygons.append(((min(xs), min(ys), max(xs), max(ys)), child.get("fill")))

    def all_texts(self):
        return [t.text for t in self.texts] + [p.legend for p in self.plots if p.legend]

    def series(self):
        """The plots with a legend, their legend sample taken out of their
        points: a point series' sample is its last symbol (beside the text), an
        outline's its first rectangle."""
        found = []
        for plot in self.plots:
            if plot.legend is None:
                continue
            label_x, label_y = plot.legend_at
            if plot.points:
                sample_x, sample_y = plot.points[-1][:2]
                if abs(sample_x - label_x) > 40 or abs(sample_y - label_y) > 12:
                    raise AssertionError("%s: the last symbol (%.1f, %.1f) is not the legend "
                                         "sample beside '%s' at (%.1f, %.1f)"
                                         % (plot.ident, sample_x, sample_y, plot.legend,
                                            label_x, label_y))
                plot.points = plot.points[:-1]
            elif plot.boxes:
                (left, top, right, bottom), _ = plot.boxes[0]
                if abs(right - label_x) > 40 or abs((top + bottom) / 2 - label_y) > 12:
                    raise AssertionError("%s: no legend sample beside '%s'" % (plot.ident,
                                                                                plot.legend))
                plot.boxes = plot.boxes[1:]
            plot.shapes = {p[3] for p in plot.points}
            plot.colours = {p[4] for p in plot.points}
            found.append(plot)
        return found

    def text(self, value):
        matches = [t for t in self.texts if t.text == value]
        if len(matches) != 1:
            raise AssertionError("%d texts '%s' among %r" % (len(matches), value,
                                                           [t.text for t in self.texts]))
        return matches[0]


def svg_series(svg_bytes, panel=None):
    """The series gnuplot drew with a legend entry: [Plot]; with `panel`
    (the letter gnuplot gives the plots of a multiplot: a, b, c...) only
    that plot's."""
    series = Picture(svg_bytes).series()
    if panel is not None:
        series = [s for s in series if s.ident.endswith(panel)]
    return series


def svg_texts(svg_bytes):
    root = ET.fromstring(svg_bytes)
    return [t.text for t in root.iter(SVG + "text") if t.text is not None]


_SEGMENT = re.compile(r"M\s*([-0-9.]+)\s*,\s*([-0-9.]+)\s*L\s*([-0-9.]+)\s*,\s*([-0-9.]+)")
_EDGE = re.compile(r"(~?)([0-9.]+) (µs|ms|s)")
UNITS = {"µs": 1, "ms": 1000, "s": 1000000}


def edge_value(label):
    """A histogram edge's label as (approximate?, microseconds it says):
    '~0.25 ms' -> (True, 250.0), '64 µs' -> (False, 64.0); None for other
    texts."""
    match = _EDGE.fullmatch(label or "")
    if match is None:
        return None
    return match.group(1) == "~", float(match.group(2)) * UNITS[match.group(3)]


def svg_histogram(svg_bytes):
    """The histogram's x axis and its marks: ([(edge in us, x)], [x of each
    dashed vertical line]). An edge's label gives it within 5 %; the edges
    being powers of 2 us, the nearest power is the edge itself."""
    root = ET.fromstring(svg_bytes)
    edges = []
    for group in root.iter(SVG + "g"):
        for text in group.findall(SVG + "text"):
            value = edge_value(text.text)
            if value is not None:
                edges.append((1 << round(math.log2(value[1])), _position(group)[0]))
    lines = []
    for path in root.iter(SVG + "path"):
        if path.get("stroke-dasharray") is None or path.get("class") == "gridline":
            continue
        for x1, y1, x2, y2 in _SEGMENT.findall(path.get("d", "")):
            if float(x1) == float(x2) and float(y1) != float(y2):
                lines.append((float(x1), min(float(y1), float(y2)), max(float(y1), float(y2))))
    return edges, lines


def png_size(path):
    with open(path, "rb") as picture:
        head = picture.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("not a PNG: %r" % head)
    return struct.unpack(">II", head[16:24])


def png_pixels(path):
    """An 8-bit RGB or RGBA PNG (as pngcairo writes them) as (width,
    height, rows of (r, g, b) tuples)."""
    with open(path, "rb") as picture:
        data = picture.read()
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise AssertionError("a PNG this reader does not know: %r" % (header,))
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous = [], bytearray(stride)
    at = 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xff
            elif kind == 2:
                line[i] = (line[i] + up) & 0xff
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xff
            elif kind == 4:
                guess = left + up - corner
                pa, pb, pc = abs(guess - left), abs(guess - up), abs(guess - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else corner)) & 0xff
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, step)])
        previous = line
    return width, height, rows
