#!/usr/bin/env python3
"""Checks the program icon where Windows takes it from.

    check_icon.py --ico resources/tamberlo.ico [--made-by resources/icon/make_icon.py]
                  [--exe tamberlo.exe]... [--msi tamberlo.msi]...

--ico       the icon file: every size Windows draws a program's icon at (16, 20,
            24, 32, 40, 48, 64, 256) in 32-bit colour with a real alpha channel
            (not all opaque, not all clear), 256 as an RGBA PNG, 16 to 40 as
            BMP DIBs (48 and 64 may be either); besides them only 16 and 32
            in 256 colours.
--made-by   the script that draws it: run twice into a temporary folder, both
            outputs must be the checked-in file's bytes.
--exe       a built executable: its first icon group (RT_GROUP_ICON) lists the
            same images in the same order, and each RT_ICON it names holds the
            bytes of that image of the file.
--msi       an MSI: its Icon table holds one icon, the file's bytes, and every
            shortcut and the Apps & features entry (ARPPRODUCTICON) use it.

Prints one line per finding and exits 1 when any check failed.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
LEGACY = {(16, 8), (32, 8)}

failures = []


def fail(where, text):
    failures.append(f"{where}: {text}")
    print(f"check_icon: FAIL {where}: {text}")


def read_ico(data, where):
    """[(width, height, bits, image bytes)] of an .ico file."""
    if len(data) < 6:
        fail(where, "shorter than an icon header")
        return []
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        fail(where, f"not an icon file (reserved {reserved}, type {kind})")
        return []
    images = []
    for i in range(count):
        w, h, colours, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        if offset + size > len(data):
            fail(where, f"image {i + 1} runs past the end of the file")
            continue
        images.append((w or 256, h or 256, bits, data[offset:offset + size]))
    return images


def png_info(image):
    """(width, height, colour type, RGBA alpha values or None) of a PNG."""
    if not image.startswith(b"\x89PNG\r\n\x1a\n"):
        return None
    pos, idat, ihdr = 8, b"", None
    while pos + 8 <= len(image):
        length, kind = struct.unpack_from(">I4s", image, pos)
        body = image[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if ihdr is None:
        return None
    width, height, depth, ctype = ihdr[:4]
    alphas = None
    if ctype == 6 and depth == 8:
        raw = zlib.decompress(idat)
        stride = width * 4
        prev = bytearray(stride)
        alphas = []
        for y in range(height):
            f = raw[y * (stride + 1)]
            line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
            for i in range(stride):
                a = line[i - 4] if i >= 4 else 0
                b = prev[i]
                c = prev[i - 4] if i >= 4 else 0
                if f == 1:
                    line[i] = (line[i] + a) & 0xFF
                elif f == 2:
                    line[i] = (line[i] + b) & 0xFF
                elif f == 3:
                    line[i] = (line[i] + (a + b) // 2) & 0xFF
                elif f == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            alphas.extend(line[3::4])
            prev = line
    return width, height, ctype, alphas


def check_ico(data, where):
    images = read_ico(data, where)
    found = {}
    for w, h, bits, image in images:
        key = (w, bits)
        if w != h:
            fail(where, f"a {w} x {h} image: not square")
        info = png_info(image)
        if info is not None:
            pw, ph, ctype, alphas = info
            if (pw, ph) != (w, h):
                fail(where, f"the PNG of the {w} entry is {pw} x {ph}")
            if ctype != 6:
                fail(where, f"the {w} PNG has colour type {ctype}, not RGBA (6)")
            if w < 48:
                fail(where, f"the {w} image is a PNG: the small sizes are kept as BMP DIBs")
        else:
            if len(image) < 40:
                fail(where, f"the {w} image is too short for a DIB")
                continue
            hsize, dw, dh, _, dbits = struct.unpack_from("<IiiHH", image, 0)
            if (dw, dh) != (w, 2 * h) or dbits != bits:
                fail(where, f"the {w} DIB's header says {dw} x {dh}/2, {dbits} bits")
            alphas = image[hsize + 3:hsize + 4 * w * h:4] if bits == 32 else None
            if w == 256 and bits == 32:
                fail(where, "the 256 image is a BMP, not a PNG")
        if bits == 32:
            if not alphas or min(alphas) == max(alphas):
                fail(where, f"the {w} image's alpha channel is constant ({alphas[0] if alphas else '-'}): no transparency")
            elif not any(0 < a < 255 for a in alphas) and w >= 32:
                fail(where, f"the {w} image's alpha has no partly transparent pixel: edges unblended")
        if key in found:
            fail(where, f"two {w} x {w} images in {bits} bits")
        found[key] = image
    for size in SIZES:
        if (size, 32) not in found:
            fail(where, f"no {size} x {size} image in 32-bit colour with alpha")
    for key in found:
        if key[1] != 32 and key not in LEGACY:
            fail(where, f"an unexpected {key[0]} x {key[0]} image in {key[1]} bits")
    print(f"check_icon: {where}: " + ", ".join(f"{w}x{w}x{b}" for w, _, b, _ in images))
    return images


class PE:
    def __init__(self, data, where):
        self.data, self.where = data, where
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, opt_size = struct.unpack_from("<H12xH", data, pe + 6)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        dirs = opt + (112 if magic == 0x20B else 96)
        self.rsrc_rva, _ = struct.unpack_from("<II", data, dirs + 2 * 8)
        self.sections = []
        for i in range(sections):
            s = opt + opt_size + 40 * i
            vsize, va, rawsize, raw = struct.unpack_from("<IIII", data, s + 8)
            self.sections.append((va, max(vsize, rawsize), raw))

    def at(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"RVA {rva:#x} in no section")

    def directory(self, offset):
        """{id or name: (is_directory, offset)} of one resource directory."""
        base = self.at(self.rsrc_rva)
        named, ids = struct.unpack_from("<12xHH", self.data, base + offset)
        entries = {}
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self.data, base + offset + 16 + 8 * i)
            key = name if not name & 0x80000000 else f"name@{name & 0x7FFFFFFF:#x}"
            entries[key] = (bool(target & 0x80000000), target & 0x7FFFFFFF)
        return entries

    def resource(self, kind, ident=None):
        """The bytes of the first language of resource (kind, ident); ident None: the first."""
        types = self.directory(0)
        if kind not in types:
            return None, None
        names = self.directory(types[kind][1])
        if not names:
            return None, None
        key = ident if ident is not None else next(iter(names))
        if key not in names:
            return None, key
        langs = self.directory(names[key][1])
        _, leaf = next(iter(langs.values()))
        base = self.at(self.rsrc_rva)
        rva, size = struct.unpack_from("<II", self.data, base + leaf)
        return self.data[self.at(rva):self.at(rva) + size], key


def check_exe(path, ico_images):
    where = path
    with open(path, "rb") as f:
        data = f.read()
    try:
        pe = PE(data, where)
        group, gid = pe.resource(14)
    except (ValueError, struct.error) as e:
        fail(where, f"unreadable: {e}")
        return
    if group is None:
        fail(where, "no icon group resource")
        return
    _, _, count = struct.unpack_from("<HHH", group, 0)
    entries = []
    for i in range(count):
        w, h, _, _, _, bits, size, nid = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        entries.append((w or 256, h or 256, bits, size, nid))
    want = [(w, h, bits) for w, h, bits, _ in ico_images]
    got = [(w, h, bits) for w, h, bits, _, _ in entries]
    if got != want:
        fail(where, f"icon group {gid} lists {got}, the file {want}")
    for (w, h, bits, size, nid), (_, _, _, image) in zip(entries, ico_images):
        body, _ = pe.resource(3, nid)
        if body is None:
            fail(where, f"icon {nid} ({w}x{h}x{bits}) named by the group is missing")
        elif body != image or size != len(image):
            fail(where, f"icon {nid} ({w}x{h}x{bits}) differs from the file's image")
    print(f"check_icon: {where}: icon group {gid}, {len(entries)} images")


def msiinfo(*args):
    # `export` of a table with a binary column also writes its streams into
    # the current folder: a folder of its own, removed after.
    with tempfile.TemporaryDirectory() as tmp:
        return subprocess.run(["msiinfo", *[os.path.abspath(a) if a.endswith(".msi") else a for a in args]],
                              check=True, capture_output=True, cwd=tmp).stdout


def check_msi(path, ico_data):
    where = path
    try:
        rows = msiinfo("export", path, "Icon").decode().splitlines()[3:]
        icons = [r.split("\t") for r in rows if r]
        shortcuts = msiinfo("export", path, "Shortcut").decode().splitlines()
        props = msiinfo("export", path, "Property").decode().splitlines()
    except subprocess.CalledProcessError as e:
        fail(where, f"msiinfo: {e.stderr.decode().strip()}")
        return
    if len(icons) != 1:
        fail(where, f"the Icon table holds {len(icons)} rows, not one")
        return
    name = icons[0][0]
    stream = msiinfo("extract", path, f"Icon.{name}")
    if stream != ico_data:
        fail(where, f"the Icon table's {name} ({len(stream)} bytes) is not the icon file ({len(ico_data)} bytes)")
    header = shortcuts[0].split("\t")
    column = header.index("Icon_") if "Icon_" in header else None
    uses = [r.split("\t")[column] for r in shortcuts[3:] if r] if column is not None else []
    if not uses or any(u != name for u in uses):
        fail(where, f"the shortcuts' icons are {uses}, not {name}")
    if f"ARPPRODUCTICON\t{name}" not in props:
        fail(where, f"ARPPRODUCTICON is not {name}")
    print(f"check_icon: {where}: Icon table {name}, {len(stream)} bytes, {len(uses)} shortcut(s)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ico", required=True)
    ap.add_argument("--made-by")
    ap.add_argument("--exe", action="append", default=[])
    ap.add_argument("--msi", action="append", default=[])
    args = ap.parse_args()
    with open(args.ico, "rb") as f:
        ico_data = f.read()
    images = check_ico(ico_data, args.ico)
    if args.made_by:
        with tempfile.TemporaryDirectory() as tmp:
            outs = []
            for run in (1, 2):
                out = os.path.join(tmp, f"run{run}.ico")
                subprocess.run([sys.executable, args.made_by, out], check=True)
                with open(out, "rb") as f:
                    outs.append(f.read())
            if outs[0] != outs[1]:
                fail(args.made_by, "two runs made different bytes")
            if outs[0] != ico_data:
                fail(args.ico, f"is not what {args.made_by} makes (re-run it)")
            else:
                print(f"check_icon: {args.made_by}: makes {args.ico} byte for byte, twice")
    for exe in args.exe:
        check_exe(exe, images)
    for msi in args.msi:
        check_msi(msi, ico_data)
    if failures:
        print(f"check_icon: {len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
