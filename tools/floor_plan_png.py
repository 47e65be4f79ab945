#!/usr/bin/env python3
"""Writes the demo floor plan (200 x 100 px, 20 x 10 m at 10 px/m) as a PNG,
or as an SQL hex literal with --sql. Walls and doors only; devices are drawn
on it by the panel."""

import struct
import sys
import zlib

WIDTH, HEIGHT = 200, 100
FLOOR = (240, 236, 224)
WALL = (60, 60, 60)
DOOR = (190, 150, 90)


def plan():
    pixels = [[FLOOR] * WIDTH for _ in range(HEIGHT)]

    def box(x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(HEIGHT, y1)):
            for x in range(max(0, x0), min(WIDTH, x1)):
                pixels[y][x] = colour

    # Outer walls.
    box(0, 0, WIDTH, 3, WALL)
    box(0, HEIGHT - 3, WIDTH, HEIGHT, WALL)
    box(0, 0, 3, HEIGHT, WALL)
    box(WIDTH - 3, 0, WIDTH, HEIGHT, WALL)
    # The store (left) and the office (right), a door between them.
    box(104, 0, 107, HEIGHT, WALL)
    box(104, 40, 107, 60, DOOR)
    # A corridor across the office with a door into it.
    box(107, 55, WIDTH, 58, WALL)
    box(160, 55, 175, 58, DOOR)
    # The store's gate.
    box(40, HEIGHT - 3, 70, HEIGHT, DOOR)
    return pixels


def png(pixels):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    data = png(plan())
    if "--sql" in sys.argv[1:]:
        sys.stdout.write("X'" + data.hex().upper() + "'\n")
    else:
        sys.stdout.buffer.write(data)


if __name__ == "__main__":
    main()
