#!/usr/bin/env python3
"""Writes the resource tests' icon: a 32 by 32 image with alpha and a 16 by 16 one with a
palette and a mask, each a pattern the test checks pixel by pixel."""
import struct
import sys


def image(width, height, bpp, pixel, mask):
    """One icon image: BITMAPINFOHEADER, palette, XOR rows and AND rows, bottom up."""
    colours = 16 if bpp == 4 else 0
    header = struct.pack('<IiiHHIIiiII', 40, width, height * 2, 1, bpp, 0, 0, 0, 0, colours, 0)
    palette = b''
    if colours:
        for i in range(16):
            palette += bytes([i * 16, 0, 255 - i * 16, 0])  # blue, green, red, reserved
    xor_stride = (width * bpp + 31) // 32 * 4
    and_stride = (width + 31) // 32 * 4
    xor = b''
    andm = b''
    for y in reversed(range(height)):
        row = bytearray(xor_stride)
        mrow = bytearray(and_stride)
        for x in range(width):
            if bpp == 32:
                row[x * 4:x * 4 + 4] = struct.pack('<I', pixel(x, y))
            else:
                v = pixel(x, y) & 15
                row[x // 2] |= v << (4 if x % 2 == 0 else 0)
            if mask(x, y):
                mrow[x // 8] |= 0x80 >> (x % 8)
        xor += bytes(row)
        andm += bytes(mrow)
    return header + palette + xor + andm


def main():
    big = image(32, 32, 32, lambda x, y: (0xFF if x < 16 else 0x80) << 24 | x << 16 | y << 8 | 7,
                lambda x, y: False)
    small = image(16, 16, 4, lambda x, y: (x + y) % 16, lambda x, y: y == 0)
    images = [(32, 32, 0, 32, big), (16, 16, 16, 4, small)]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for w, h, colours, bpp, data in images:
        out += struct.pack('<BBBBHHII', w, h, colours, 0, 1, bpp, len(data), offset)
        offset += len(data)
    for *_, data in images:
        out += data
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
