#!/usr/bin/env python3
"""Draws the applet's icon (a USB stick with radio waves) and writes it as an .ico file with a
32 and a 16 pixel image, 32 bits with alpha: make_icon.py OUTPUT.ico"""
import struct
import sys

CLEAR = (0, 0, 0, 0)
BODY = (0, 64, 160, 255)
PLUG = (160, 160, 160, 255)
WAVE = (0, 176, 0, 255)
EDGE = (0, 0, 0, 255)


def draw(size):
    s = size / 32.0
    px = [[CLEAR] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), max(int(y0 * s) + 1, int(y1 * s))):
            for x in range(int(x0 * s), max(int(x0 * s) + 1, int(x1 * s))):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = colour

    rect(11, 12, 21, 31, EDGE)
    rect(12, 13, 20, 30, BODY)
    rect(13, 6, 19, 12, PLUG)
    for i, r in enumerate((4, 7, 10)):
        rect(16 - r, 4 - i, 16 - r + 2, 10 - i, WAVE)
        rect(16 + r - 2, 4 - i, 16 + r, 10 - i, WAVE)
    return px


def image(size):
    px = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = b"".join(bytes(c for (r, g, b, a) in [p] for c in (b, g, r, a))
                    for row in reversed(px) for p in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)
    return header + rows + mask


def main():
    images = [image(32), image(16)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
