#!/usr/bin/env python3
"""Draws the program's icons and writes them as .ico files (16 and 32 pixels,
32-bit with alpha) into the directory given as the first argument.

quib.ico: a parcel opening with an arrow coming out of it. The page icons of
the settings sheet are the same parcel in a colour of their own with a mark."""
import os
import struct
import sys


def shade(rgb, f):
    return tuple(min(255, int(c * f)) for c in rgb)


def draw(size, body, mark):
    """Returns rows (top first) of (r, g, b, a) pixels."""
    s = size / 32.0
    px = [[(0, 0, 0, 0)] * size for _ in range(size)]

    def fill(x0, y0, x1, y1, rgb):
        for y in range(max(0, int(y0 * s)), min(size, int(y1 * s + 0.5))):
            for x in range(max(0, int(x0 * s)), min(size, int(x1 * s + 0.5))):
                px[y][x] = rgb + (255,)

    # the parcel: front, lid, band, outline
    fill(4, 14, 28, 30, shade(body, 0.55))
    fill(5, 15, 27, 29, body)
    fill(3, 10, 29, 15, shade(body, 0.55))
    fill(4, 11, 28, 14, shade(body, 1.25))
    fill(14, 11, 18, 29, shade(body, 0.8))
    if mark == "arrow":  # up out of the parcel
        fill(14, 2, 18, 12, (40, 110, 220))
        for i in range(5):
            fill(10 + i, 6 - i, 22 - i, 7 - i, (40, 110, 220))
    elif mark == "folder":
        fill(19, 2, 24, 4, (230, 180, 40))
        fill(19, 4, 30, 10, (240, 200, 60))
    elif mark == "gear":
        fill(21, 1, 29, 9, (120, 120, 120))
        fill(23, 3, 27, 7, (220, 220, 220))
    elif mark == "link":
        fill(19, 3, 30, 6, (60, 160, 60))
        fill(19, 6, 22, 9, (60, 160, 60))
        fill(27, 6, 30, 9, (60, 160, 60))
    elif mark == "cross":
        for i in range(8):
            fill(21 + i, 1 + i, 23 + i, 3 + i, (200, 40, 40))
            fill(28 - i, 1 + i, 30 - i, 3 + i, (200, 40, 40))
    return px


def ico_image(px):
    size = len(px)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(px) for (r, g, b, a) in row)
    row_bytes = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(px):
        bits = bytearray(row_bytes)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + xor + bytes(mask)


def write_ico(path, body, mark):
    images = [ico_image(draw(n, body, mark)) for n in (16, 32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip((16, 32), images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


ICONS = {
    "quib.ico": ((200, 150, 90), "arrow"),
    "page-directory.ico": ((200, 150, 90), "folder"),
    "page-extract.ico": ((90, 150, 200), "arrow"),
    "page-setup.ico": ((150, 150, 150), "gear"),
    "page-associate.ico": ((120, 180, 120), "link"),
    "page-clear.ico": ((200, 170, 170), "cross"),
}

if __name__ == "__main__":
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, (body, mark) in ICONS.items():
        write_ico(os.path.join(out_dir, name), body, mark)
