#!/usr/bin/env python3
"""Draws Tamberlo's program icon and writes it as a Windows .ico file.

Command (from the project folder; the output is checked in, re-run it after
changing the drawing):

    python3 resources/icon/make_icon.py resources/tamberlo.ico

The picture: a gilt picture frame holding a small landscape (sky, sun, a
cloud, two green hills). It is drawn at 16 x 16 and 32 x 32 pixels, each in
16 colours (4 bits per pixel, the standard VGA palette) and in 256 colours
(8 bits per pixel), four images in all, as BMP DIBs with AND masks. The
output depends on nothing but this file: the same bytes on every run.
"""
import math
import struct
import sys

# Named colours of the drawing: (red, green, blue) for the 256-colour images
# and the VGA colour used instead in the 16-colour ones.
VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GRAY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)

COLOURS = {
    "outline":    ((72, 44, 12), BLACK),
    "gilt":       ((214, 168, 76), YELLOW),
    "gilt_shade": ((150, 96, 34), OLIVE),
    "sky0":       ((58, 112, 214), BLUE),
    "sky1":       ((86, 146, 230), BLUE),
    "sky2":       ((122, 180, 240), AQUA),
    "sky3":       ((166, 210, 250), AQUA),
    "sun":        ((255, 222, 40), YELLOW),
    "cloud":      ((250, 250, 250), WHITE),
    "hill_back":  ((86, 170, 70), LIME),
    "hill_front": ((38, 118, 40), GREEN),
}
TRANSPARENT = None


def draw(size):
    """Returns size x size colour names (top row first), None = transparent."""
    border = 2 if size <= 16 else 3
    inner = size - 2 * border
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            corner = (x in (0, size - 1)) and (y in (0, size - 1))
            if corner:
                row.append(TRANSPARENT)
                continue
            depth = min(x, y, size - 1 - x, size - 1 - y)
            if depth == 0:
                row.append("outline")
                continue
            if depth < border:
                # Light falls from the top left.
                row.append("gilt" if x + y < size - 1 else "gilt_shade")
                continue
            u = (x - border + 0.5) / inner
            v = (y - border + 0.5) / inner
            row.append(landscape(u, v, size))
        rows.append(row)
    return rows


def landscape(u, v, size):
    front = 0.80 - 0.20 * math.exp(-((u - 0.82) / 0.34) ** 2)
    back = 0.64 - 0.26 * math.exp(-((u - 0.28) / 0.30) ** 2)
    if v >= front:
        return "hill_front"
    if v >= back:
        return "hill_back"
    if (u - 0.72) ** 2 + (v - 0.27) ** 2 <= 0.15 ** 2:
        return "sun"
    if size >= 32 and ((u - 0.30) / 0.20) ** 2 + ((v - 0.24) / 0.075) ** 2 <= 1.0:
        return "cloud"
    band = min(3, int(v / 0.17))
    return "sky%d" % band


def palette_for(bits):
    if bits == 4:
        return list(VGA16)
    names = sorted(COLOURS)
    palette = list(VGA16) + [COLOURS[name][0] for name in names]
    return palette + [(0, 0, 0)] * (256 - len(palette))


def index_of(name, bits, palette):
    if bits == 4:
        return COLOURS[name][1]
    return palette.index(COLOURS[name][0], 16)


def dib(pixels, bits):
    size = len(pixels)
    palette = palette_for(bits)
    xor_stride = ((size * bits + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(pixels):  # DIB rows run bottom-up
        indices = [0 if name is None else index_of(name, bits, palette) for name in row]
        line = bytearray()
        if bits == 4:
            for i in range(0, size, 2):
                line.append((indices[i] << 4) | indices[i + 1])
        else:
            line.extend(indices)
        xor += line + bytes(xor_stride - len(line))
        bitsrow = 0
        for x, name in enumerate(row):
            if name is None:
                bitsrow |= 1 << (and_stride * 8 - 1 - x)
        mask += bitsrow.to_bytes(and_stride, "big")
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    colours = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in palette)
    return header + colours + bytes(xor) + bytes(mask)


def icon():
    images = [(size, bits, dib(draw(size), bits)) for bits in (4, 8) for size in (16, 32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, data in images:
        out += struct.pack("<BBBBHHII", size, size, 16 if bits == 4 else 0, 0, 1, bits,
                           len(data), offset)
        offset += len(data)
    for _, _, data in images:
        out += data
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as f:
        f.write(icon())


if __name__ == "__main__":
    main()
