#!/usr/bin/env python3
"""Draws the two tray glyphs of the Tamvero mark, 44 x 44 pixels, black on transparent, and
writes them as 8-bit RGBA PNG files. The mark is a disc about 37 pixels across, cut by a
Y-shaped gap into a top arc and two lower lobes; each lobe has an oval hole. The dotted
glyph adds a solid disc of 14 pixels in the lower-right corner (columns and rows 30 to 43),
drawn over the mark.

Usage: draw_tray_glyphs.py OUTPUT_DIR   (writes tray-plain.png and tray-dot.png)
Only the standard library is used, so the art can be redrawn on any machine."""

import math
import os
import struct
import sys
import zlib

SIZE = 44
SAMPLES = 8                   # per axis, for smooth edges
CENTRE = (22.0, 22.0)
OUTER_RADIUS = 18.5           # the mark is 37 pixels across
ARC_INNER_RADIUS = 10.5       # the top region is a ring segment, not a full sector
GAP_HALF_WIDTH = 1.6          # the Y-shaped gap is about 3 pixels wide
# Directions of the Y's three strokes from the centre, in degrees, y pointing down: the stem
# goes straight down, the arms up-left and up-right.
STROKES = (90.0, 210.0, 330.0)
# The oval holes: centred in each lower lobe, long axis across the lobe.
HOLE_DISTANCE = 10.0
HOLE_RADII = (4.2, 2.6)       # along and across the lobe's direction
LOBE_DIRECTIONS = (30.0, 150.0)
DOT_CENTRE = (37.0, 37.0)     # pixel edges 30 to 44 on both axes
DOT_RADIUS = 7.0


def in_gap(x, y):
    dx, dy = x - CENTRE[0], y - CENTRE[1]
    for angle in STROKES:
        ux, uy = math.cos(math.radians(angle)), math.sin(math.radians(angle))
        along = dx * ux + dy * uy
        across = abs(-dx * uy + dy * ux)
        if along >= -GAP_HALF_WIDTH and across <= GAP_HALF_WIDTH:
            return True
    return False


def in_hole(x, y):
    for angle in LOBE_DIRECTIONS:
        ux, uy = math.cos(math.radians(angle)), math.sin(math.radians(angle))
        hx, hy = CENTRE[0] + HOLE_DISTANCE * ux, CENTRE[1] + HOLE_DISTANCE * uy
        dx, dy = x - hx, y - hy
        along = dx * ux + dy * uy
        across = -dx * uy + dy * ux
        # The long axis runs across the lobe's direction, following the disc's curve.
        if (across / HOLE_RADII[0]) ** 2 + (along / HOLE_RADII[1]) ** 2 <= 1.0:
            return True
    return False


def in_mark(x, y):
    dx, dy = x - CENTRE[0], y - CENTRE[1]
    r = math.hypot(dx, dy)
    if r > OUTER_RADIUS or in_gap(x, y):
        return False
    upper = dy < 0 and abs(math.degrees(math.atan2(dy, dx)) + 90.0) < 60.0
    if upper and r < ARC_INNER_RADIUS:
        return False
    return not in_hole(x, y)


def in_dot(x, y):
    return math.hypot(x - DOT_CENTRE[0], y - DOT_CENTRE[1]) <= DOT_RADIUS


def coverage(px, py, inside):
    hits = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            if inside(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES):
                hits += 1
    return round(255 * hits / (SAMPLES * SAMPLES))


def png(alpha_rows):
    raw = b"".join(b"\x00" + b"".join(bytes((0, 0, 0, a)) for a in row) for row in alpha_rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def draw(inside):
    return [[coverage(x, y, inside) for x in range(SIZE)] for y in range(SIZE)]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    plain = draw(in_mark)
    dot = draw(in_dot)
    dotted = [[max(a, b) for a, b in zip(row_p, row_d)] for row_p, row_d in zip(plain, dot)]
    for name, rows in (("tray-plain.png", plain), ("tray-dot.png", dotted)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(png(rows))


if __name__ == "__main__":
    main()
