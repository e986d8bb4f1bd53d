#!/usr/bin/python3
"""Draws the application icons into app/icons: a brass coin bearing "V" on a
near-black square. Standard library only (Debian's python3), so the output is
the same on every machine; every pixel is opaque.

Usage: tools/make_icons.py [output folder]   (default: app/icons)
"""

import math
import os
import struct
import sys
import zlib

BACKGROUND = (0x0A, 0x0F, 0x0D)
RIM_LIGHT = (0xE9, 0xC7, 0x6B)
RIM_DARK = (0x9A, 0x6E, 0x24)
FACE_LIGHT = (0xD9, 0xB0, 0x52)
FACE_DARK = (0xB0, 0x82, 0x2E)
GROOVE = (0x6E, 0x4D, 0x17)
LETTER = (0x5A, 0x3D, 0x10)
LETTER_EDGE = (0xF6, 0xE0, 0x9C)

COIN_RADIUS = 0.44
FACE_RADIUS = 0.36
GROOVE_HALF = 0.012
# The "V": two strokes meeting at the bottom.
V_LEFT = (0.335, 0.31)
V_RIGHT = (0.665, 0.31)
V_BOTTOM = (0.5, 0.69)
V_HALF_WIDTH = 0.052


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def clamp01(t):
    return 0.0 if t < 0.0 else 1.0 if t > 1.0 else t


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def v_distance(u, v):
    """Signed distance to the letter's outline (negative inside), flat on top."""
    d = min(segment_distance(u, v, V_LEFT, V_BOTTOM), segment_distance(u, v, V_RIGHT, V_BOTTOM))
    inside = d - V_HALF_WIDTH
    top = V_LEFT[1] - v  # cut the rounded caps at the top edge
    return max(inside, top)


def pixel(u, v, px):
    """Colour of the point (u, v) of the unit square; px is one pixel's width."""
    colour = BACKGROUND
    dx, dy = u - 0.5, v - 0.5
    r = math.hypot(dx, dy)
    coin = clamp01(0.5 + (COIN_RADIUS - r) / px)
    if coin <= 0.0:
        return colour
    light = clamp01(0.5 - (dx + dy) / (2 * COIN_RADIUS))  # lit from the top left
    rim = mix(RIM_DARK, RIM_LIGHT, light)
    face = mix(FACE_DARK, FACE_LIGHT, 1.0 - light * 0.6)
    inner = clamp01(0.5 + (FACE_RADIUS - r) / px)
    metal = mix(rim, face, inner)
    groove = clamp01(0.5 + (GROOVE_HALF - abs(r - FACE_RADIUS)) / px)
    metal = mix(metal, GROOVE, groove * 0.8)
    # The letter, with a light edge below and to the right as if struck into the metal.
    edge = clamp01(0.5 - v_distance(u - px * 0.9, v - px * 0.9) / px)
    metal = mix(metal, LETTER_EDGE, edge * 0.7)
    letter = clamp01(0.5 - v_distance(u, v) / px)
    metal = mix(metal, LETTER, letter)
    return mix(colour, metal, coin)


def draw(size):
    px = 1.0 / size
    rows = []
    for y in range(size):
        row = bytearray(b"\x00")  # filter type: none
        for x in range(size):
            r, g, b = pixel((x + 0.5) * px, (y + 0.5) * px, px)
            row += bytes((round(r), round(g), round(b), 255))
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(draw(size), 9)) + chunk(b"IEND", b""))


def ico(images):
    """A Windows icon holding PNG images (sizes up to 256)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return out + data


def icns(images):
    """A macOS icon holding PNG images, by the element types of their sizes."""
    types = {16: b"icp4", 32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(types[s] + struct.pack(">I", len(i) + 8) + i for s, i in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "app", "icons")
    os.makedirs(out, exist_ok=True)
    images = {s: png(s) for s in (16, 32, 48, 64, 128, 256, 512)}
    files = {
        "32x32.png": images[32],
        "128x128.png": images[128],
        "128x128@2x.png": images[256],
        "icon.icns": icns([(s, images[s]) for s in (16, 32, 64, 128, 256, 512)]),
        "icon.ico": ico([(s, images[s]) for s in (16, 32, 48, 64, 256)]),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
