#!/usr/bin/env python3
"""Draws the Client Manager's icons and writes each as an .ico file (32 and 16 pixels, 32 bits
with alpha) into the folder given: icon_NNNN.ico for every id the resource script names.

The pictures are plain: a card with its signal bars for the tray levels, a computer, a link of
moving dots and a base station for the connection animation, a disk for the log indicator."""
import math
import os
import struct
import sys

CLEAR = (0, 0, 0, 0)
BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
GREY = (128, 128, 128, 255)
LIGHT = (192, 192, 192, 255)
BLUE = (0, 64, 160, 255)
GREEN = (0, 176, 0, 255)
YELLOW = (232, 200, 0, 255)
RED = (208, 0, 0, 255)
DARK = (64, 64, 64, 255)
# Colour groups of the animation: good, marginal, poor, and none.
GROUPS = [GREEN, YELLOW, RED, GREY]


class Canvas:
    """A 32 by 32 drawing; shapes in a 32-unit space, scaled down for the small image."""

    def __init__(self):
        self.px = [[CLEAR] * 32 for _ in range(32)]

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(32, y1)):
            for x in range(max(0, x0), min(32, x1)):
                self.px[y][x] = colour

    def frame(self, x0, y0, x1, y1, colour):
        self.rect(x0, y0, x1, y0 + 1, colour)
        self.rect(x0, y1 - 1, x1, y1, colour)
        self.rect(x0, y0, x0 + 1, y1, colour)
        self.rect(x1 - 1, y0, x1, y1, colour)

    def disc(self, cx, cy, r, colour):
        for y in range(32):
            for x in range(32):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.px[y][x] = colour

    def line(self, x0, y0, x1, y1, colour, width=2):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(steps + 1):
            x = x0 + (x1 - x0) * i / steps
            y = y0 + (y1 - y0) * i / steps
            self.rect(int(x - width / 2 + 0.5), int(y - width / 2 + 0.5),
                      int(x - width / 2 + 0.5) + width, int(y - width / 2 + 0.5) + width, colour)

    def arc(self, cx, cy, r, a0, a1, colour):
        for i in range(64):
            a = math.radians(a0 + (a1 - a0) * i / 63)
            x, y = cx + r * math.cos(a), cy - r * math.sin(a)
            self.rect(int(x), int(y), int(x) + 2, int(y) + 2, colour)


def card(c, body=LIGHT):
    c.rect(2, 12, 24, 28, body)
    c.frame(2, 12, 24, 28, DARK)
    c.rect(4, 14, 12, 18, BLUE)
    c.rect(22, 16, 27, 24, DARK)  # the antenna end


def bars(c, count, colour):
    for i in range(4):
        h = 4 + i * 4
        c.rect(14 + i * 4, 28 - h - 14, 17 + i * 4, 14, colour if i < count else LIGHT)
        c.frame(14 + i * 4, 28 - h - 14, 17 + i * 4, 14, DARK)


def cross(c, colour=RED):
    c.line(18, 2, 30, 14, colour, 3)
    c.line(30, 2, 18, 14, colour, 3)


def tower(c, colour=DARK, x=16):
    c.line(x, 6, x - 7, 30, colour)
    c.line(x, 6, x + 7, 30, colour)
    c.line(x - 4, 20, x + 4, 20, colour)
    c.disc(x, 5, 3, colour)
    c.arc(x, 5, 8, 20, 70, colour)
    c.arc(x, 5, 8, 110, 160, colour)


def computer(c):
    c.rect(3, 5, 29, 22, DARK)
    c.rect(5, 7, 27, 20, BLUE)
    c.rect(12, 22, 20, 25, DARK)
    c.rect(7, 25, 25, 28, DARK)


def disk(c, light):
    c.rect(6, 6, 26, 26, BLUE)
    c.rect(10, 6, 22, 13, LIGHT)
    c.rect(9, 17, 23, 26, WHITE)
    c.disc(16, 21, 3, light)


def link(c, colour, at):
    """The middle of the animation: a dotted link with one bright dot at `at` (0..5)."""
    for i in range(6):
        c.disc(3 + i * 5.2, 16, 2.5 if i == at else 1.5, colour if i == at else LIGHT)


def window_icon(c):
    c.disc(16, 16, 15, BLUE)
    c.arc(16, 22, 6, 30, 150, WHITE)
    c.arc(16, 22, 11, 35, 145, WHITE)
    c.disc(16, 23, 3, WHITE)


def drawings():
    d = {}

    def add(icon_id, *steps):
        d[icon_id] = steps

    add(3000, window_icon)
    add(213, window_icon)
    # Tray and status by icon level: 0 card not working, 1 no usable driver, 2 peer to peer,
    # 3 working as a base station, 4 and 5 searching or out of range, 6 to 9 connected.
    add(3001, card, cross)
    add(3002, lambda c: card(c, GREY), lambda c: cross(c, DARK))
    add(3003, card, lambda c: c.disc(19, 6, 4, GREEN), lambda c: c.disc(28, 6, 4, GREEN))
    add(3004, card, lambda c: tower(c, GREEN, 24))
    add(3005, card, lambda c: bars(c, 0, GREY))
    add(3006, card, lambda c: bars(c, 1, RED))
    add(3007, card, lambda c: bars(c, 2, YELLOW))
    add(3008, card, lambda c: bars(c, 3, GREEN))
    add(3009, card, lambda c: bars(c, 4, GREEN))
    add(3010, card)
    # The connection animation: the computer, the link and the far end.
    add(3011, computer)
    add(3012, lambda c: disk(c, GREY))
    add(3013, lambda c: disk(c, GREEN))
    add(3014, lambda c: tower(c, GREY), lambda c: cross(c))
    add(3015, lambda c: tower(c, GREY))
    add(3016, lambda c: link(c, GREY, -1))
    for frame, base in enumerate([3016, 3020, 3024, 3028, 3032, 3036]):
        for g, colour in enumerate(GROUPS, start=1):
            add(base + g, lambda c, colour=colour, frame=frame: link(c, colour, frame))
    add(3047, lambda c: tower(c, GREEN), lambda c: c.rect(20, 24, 31, 31, YELLOW))
    add(3048, lambda c: tower(c, YELLOW), lambda c: c.rect(20, 24, 31, 31, YELLOW))
    add(3049, lambda c: tower(c, GREEN))
    add(3050, lambda c: tower(c, RED))
    add(3051, lambda c: computer(c), lambda c: cross(c))
    return d


def image(px, size):
    """A BITMAPINFOHEADER image of `size` pixels from the 32-pixel drawing (box filter)."""
    k = 32 // size
    xor = b''
    andm = b''
    for y in reversed(range(size)):
        row = b''
        mask = bytearray((size + 31) // 32 * 4)
        for x in range(size):
            cells = [px[y * k + j][x * k + i] for j in range(k) for i in range(k)]
            a = sum(p[3] for p in cells) // len(cells)
            r, g, b = (sum(p[n] * p[3] for p in cells) // max(1, a * len(cells)) for n in range(3))
            row += bytes([b, g, r, a])
            if a == 0:
                mask[x // 8] |= 0x80 >> (x % 8)
        xor += row
        andm += bytes(mask)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(xor + andm), 0, 0, 0, 0)
    return header + xor + andm


def write_ico(path, px):
    images = [(32, image(px, 32)), (16, image(px, 16))]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(path, 'wb') as f:
        f.write(out)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for icon_id, steps in drawings().items():
        c = Canvas()
        for step in steps:
            step(c)
        write_ico(os.path.join(folder, 'icon_%d.ico' % icon_id), c.px)


if __name__ == '__main__':
    main()
