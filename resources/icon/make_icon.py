#!/usr/bin/env python3
"""Draws Tamberlo's program icon and writes it as a Windows .ico file.

Command (from the project folder; the output is checked in, re-run it after
changing the drawing):

    python3 resources/icon/make_icon.py resources/tamberlo.ico

The picture: a gilt picture frame holding a small landscape (sky, sun, a
cloud, two green hills). The file holds, first, the sizes Windows draws a
program's icon at (16, 20, 24, 32, 40, 48, 64 and 256 pixels), each in
32-bit colour with an alpha channel: BMP DIBs up to 40, from 48 on as PNG,
which Windows reads since Vista. Then, for systems that show no more than 256 colours,
16 x 16 and 32 x 32 in 256 colours (8 bits per pixel) with AND masks.

Each size is drawn for its size, not scaled from another: the frame's bands
are whole pixels wide at every size (`FRAMES`), and the details that would be
a smudge at a small size are left out there (`DETAILS`). Inside the frame the
edges of the sun and the hills are smoothed by sampling each pixel on a grid;
the frame's straight edges stay on pixel boundaries. The output depends on
nothing but this file: the same bytes on every run.
"""
import math
import struct
import sys
import zlib

# --- The 32-bit images -----------------------------------------------------

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
# This size and larger are stored as PNG: every Windows from Vista on reads
# PNG images in icons at any size (the program needs Windows 7), and as BMP
# the 48 and 64 images alone would add 26 KiB to the executable.
PNG_FROM = 48

# Per size: outline width, gilt width, inner shadow width, corner radius (all
# whole pixels; radius 0 cuts the corner pixel only).
FRAMES = {
    16: (1, 1, 0, 0),
    20: (1, 1, 0, 0),
    24: (1, 2, 0, 0),
    32: (1, 2, 1, 2),
    40: (1, 3, 1, 2),
    48: (1, 3, 1, 3),
    64: (2, 4, 1, 4),
    256: (5, 18, 4, 14),
}

# The smallest size that shows each detail.
DETAILS = {
    "cloud": 24,
    "gilt_bevel": 32,   # a light line on the gilt's outer edge, a dark one on its inner
    "sun_rays": 48,
    "tree": 48,
    "moulding": 256,    # the gilt shaded across its width like a rounded moulding
}

OUTLINE = (72, 44, 12)
GILT_LIGHT = (232, 190, 96)
GILT = (214, 168, 76)
GILT_SHADE = (150, 96, 34)
GILT_HIGHLIGHT = (250, 226, 150)
SHADOW = (60, 40, 20)
SKY_TOP = (50, 104, 208)
SKY_HORIZON = (172, 214, 250)
SUN = (255, 222, 40)
SUN_RAY = (255, 236, 120)
CLOUD = (250, 250, 250)
HILL_BACK = (86, 170, 70)
HILL_FRONT = (38, 118, 40)
TRUNK = (96, 62, 30)
CROWN = (24, 92, 34)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def inside_rounded(x, y, size, radius):
    """True when the point lies inside the icon's outline (rounded square)."""
    if radius == 0:
        # Only the four corner pixels are cut.
        cx, cy = int(x), int(y)
        return not ((cx in (0, size - 1)) and (cy in (0, size - 1)))
    r = radius
    nx = min(max(x, r), size - r)
    ny = min(max(y, r), size - r)
    return (x - nx) ** 2 + (y - ny) ** 2 <= r * r


def front_hill(u):
    return 0.80 - 0.20 * math.exp(-((u - 0.82) / 0.34) ** 2)


def back_hill(u):
    return 0.64 - 0.26 * math.exp(-((u - 0.28) / 0.30) ** 2)


def landscape(u, v, size):
    """The colour at (u, v) of the picture inside the frame, both 0..1."""
    if v >= front_hill(u):
        return HILL_FRONT
    if size >= DETAILS["tree"]:
        # A round tree on the front hill's left slope.
        tx, base = 0.16, front_hill(0.16)
        if abs(u - tx) <= 0.018 and base - 0.12 <= v <= base + 0.02:
            return TRUNK
        if (u - tx) ** 2 + ((v - (base - 0.15)) / 1.15) ** 2 <= 0.075 ** 2:
            return CROWN
    if v >= back_hill(u):
        return HILL_BACK
    du, dv = u - 0.72, v - 0.27
    d = math.hypot(du, dv)
    if d <= 0.15:
        return SUN
    if size >= DETAILS["sun_rays"] and 0.19 <= d <= 0.26:
        angle = math.atan2(dv, du)
        # Eight rays, each a narrow wedge.
        if abs(((angle / (math.pi / 4)) + 0.5) % 1.0 - 0.5) < 0.12:
            return SUN_RAY
    if size >= DETAILS["cloud"]:
        if (((u - 0.30) / 0.20) ** 2 + ((v - 0.25) / 0.075) ** 2 <= 1.0 or
                ((u - 0.34) / 0.10) ** 2 + ((v - 0.19) / 0.07) ** 2 <= 1.0):
            return CLOUD
    return mix(SKY_TOP, SKY_HORIZON, min(1.0, v / 0.62))


def frame_colour(x, y, size, depth, outline, gilt):
    """The colour of the frame at a sample `depth` pixels in from the edge."""
    if depth < outline:
        return OUTLINE
    band = depth - outline  # 0 .. gilt
    # Light falls from the top left: the top and left bands are lit, the
    # bottom and right ones shaded, meeting on the diagonals (mitres).
    lit = x + y < size
    if size >= DETAILS["moulding"]:
        t = band / gilt
        profile = math.sin(math.pi * min(1.0, t * 1.15))  # round, highest outside the middle
        base = GILT if lit else GILT_SHADE
        top = GILT_HIGHLIGHT if lit else GILT
        colour = mix(base, top, profile)
        if t > 0.78:  # a groove before the picture
            colour = mix(colour, GILT_SHADE if lit else OUTLINE, 0.5)
        return colour
    if size >= DETAILS["gilt_bevel"]:
        if band < 1:
            return GILT_HIGHLIGHT if lit else GILT
        if band >= gilt - 1:
            return GILT_SHADE if lit else OUTLINE
    return GILT_LIGHT if lit and size < DETAILS["gilt_bevel"] else (GILT if lit else GILT_SHADE)


def sample(x, y, size):
    """The colour at the point (x, y) in pixels, None outside the icon."""
    outline, gilt, shadow, radius = FRAMES[size]
    if not inside_rounded(x, y, size, radius):
        return None
    depth = min(x, y, size - x, size - y)
    if depth < outline + gilt:
        return frame_colour(x, y, size, depth, outline, gilt)
    border = outline + gilt
    inner = size - 2 * border
    colour = landscape((x - border) / inner, (y - border) / inner, size)
    if shadow and (x - border < shadow or y - border < shadow):
        # The frame's shadow on the picture, at its top and left.
        colour = mix(colour, SHADOW, 0.45)
    return colour


def render(size):
    """Rows of (red, green, blue, alpha), top row first, straight alpha."""
    grid = 3 if size >= 128 else 4
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            total = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(grid):
                for sx in range(grid):
                    c = sample(px + (sx + 0.5) / grid, py + (sy + 0.5) / grid, size)
                    if c is None:
                        continue
                    covered += 1
                    for i in range(3):
                        total[i] += c[i]
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                rgb = tuple(int(total[i] / covered + 0.5) for i in range(3))
                row.append(rgb + ((covered * 255 + grid * grid // 2) // (grid * grid),))
        rows.append(row)
    return rows


def dib32(pixels):
    size = len(pixels)
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(pixels):  # DIB rows run bottom-up
        bitsrow = 0
        for x, (r, g, b, a) in enumerate(row):
            xor += bytes((b, g, r, a))
            if a == 0:
                bitsrow |= 1 << (and_stride * 8 - 1 - x)
        mask += bitsrow.to_bytes(and_stride, "big")
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    return header + bytes(xor) + bytes(mask)


def png(pixels):
    size = len(pixels)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = bytearray()
    for row in pixels:
        # Filter 1 (Sub): each byte less the one of the pixel to its left.
        line = bytes(v for p in row for v in p)
        raw.append(1)
        raw += bytes((line[i] - (line[i - 4] if i >= 4 else 0)) & 0xFF for i in range(len(line)))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


# --- The 256-colour images -------------------------------------------------

PALETTE_COLOURS = {
    "outline":    (72, 44, 12),
    "gilt":       (214, 168, 76),
    "gilt_shade": (150, 96, 34),
    "sky0":       (58, 112, 214),
    "sky1":       (86, 146, 230),
    "sky2":       (122, 180, 240),
    "sky3":       (166, 210, 250),
    "sun":        (255, 222, 40),
    "cloud":      (250, 250, 250),
    "hill_back":  (86, 170, 70),
    "hill_front": (38, 118, 40),
}
# The first 16 entries are the standard VGA colours.
VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def draw_indexed(size):
    """size x size colour names (top row first), None = transparent."""
    border = 2 if size <= 16 else 3
    inner = size - 2 * border
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            if (x in (0, size - 1)) and (y in (0, size - 1)):
                row.append(None)
                continue
            depth = min(x, y, size - 1 - x, size - 1 - y)
            if depth == 0:
                row.append("outline")
            elif depth < border:
                row.append("gilt" if x + y < size - 1 else "gilt_shade")
            else:
                u = (x - border + 0.5) / inner
                v = (y - border + 0.5) / inner
                row.append(landscape_indexed(u, v, size))
        rows.append(row)
    return rows


def landscape_indexed(u, v, size):
    if v >= front_hill(u):
        return "hill_front"
    if v >= back_hill(u):
        return "hill_back"
    if (u - 0.72) ** 2 + (v - 0.27) ** 2 <= 0.15 ** 2:
        return "sun"
    if size >= 32 and ((u - 0.30) / 0.20) ** 2 + ((v - 0.24) / 0.075) ** 2 <= 1.0:
        return "cloud"
    return "sky%d" % min(3, int(v / 0.17))


def dib8(names):
    size = len(names)
    palette = list(VGA16) + [PALETTE_COLOURS[n] for n in sorted(PALETTE_COLOURS)]
    palette += [(0, 0, 0)] * (256 - len(palette))
    stride = ((size * 8 + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(names):
        line = bytes(0 if n is None else palette.index(PALETTE_COLOURS[n], 16) for n in row)
        xor += line + bytes(stride - len(line))
        bitsrow = 0
        for x, n in enumerate(row):
            if n is None:
                bitsrow |= 1 << (and_stride * 8 - 1 - x)
        mask += bitsrow.to_bytes(and_stride, "big")
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    colours = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in palette)
    return header + colours + bytes(xor) + bytes(mask)


# --- The file ----------------------------------------------------------------

def icon():
    images = []
    for size in SIZES:
        pixels = render(size)
        images.append((size, 32, 0, png(pixels) if size >= PNG_FROM else dib32(pixels)))
    for size in (16, 32):
        images.append((size, 8, 0, dib8(draw_indexed(size))))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, colours, data in images:
        # A width or height of 256 is written as 0.
        out += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bits,
                           len(data), offset)
        offset += len(data)
    for *_, data in images:
        out += data
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as f:
        f.write(icon())


if __name__ == "__main__":
    main()
