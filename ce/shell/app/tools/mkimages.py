#!/usr/bin/env python3
"""mkimages.py OUT.cpp : draws the shell's pictures (PNG and Windows bitmaps of the sizes the
boot screens use) and writes them as the resource table kShellResources."""
import math
import struct
import sys
import zlib

BLUE = (0, 84, 150)
LIGHT = (120, 170, 215)
GREY = (200, 200, 200)
WHITE = (255, 255, 255)


def png(w, h, pixels):
    """pixels: rows of (r, g, b, a)."""
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    head = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def bmp(w, h, pixels, bits=24):
    """pixels: rows (top first) of (r, g, b); 8 bits: a 6x6x6 colour cube, 16 bits: 5-5-5."""
    palette = b""
    if bits == 8:
        cube = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
        palette = b"".join(bytes((b, g, r, 0)) for r, g, b in cube) + b"\0\0\0\0" * (256 - len(cube))
    stride = (w * bits + 31) // 32 * 4
    rows = []
    for row in reversed(pixels):
        out = bytearray()
        for r, g, b in row:
            if bits == 24:
                out += bytes((b, g, r))
            elif bits == 16:
                out += struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))
            else:
                out.append(round(r / 51) * 36 + round(g / 51) * 6 + round(b / 51))
        out += b"\0" * (stride - len(out))
        rows.append(bytes(out))
    data = b"".join(rows)
    off = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, len(data), 2835, 2835, 256 if bits == 8 else 0, 0)
    return struct.pack("<2sIHHI", b"BM", off + len(data), 0, 0, off) + info + palette + data


def canvas(w, h, colour=WHITE):
    return [[colour] * w for _ in range(h)]


def ring(px, cx, cy, r0, r1, colour):
    for y, row in enumerate(px):
        for x in range(len(row)):
            d = math.hypot(x - cx, y - cy)
            if r0 <= d <= r1:
                row[x] = colour


def box(px, x0, y0, x1, y1, colour):
    for y in range(max(0, y0), min(len(px), y1)):
        for x in range(max(0, x0), min(len(px[0]), x1)):
            px[y][x] = colour


def logo(size):
    px = canvas(size, size)
    c = size / 2
    ring(px, c, c, size * 0.30, size * 0.46, BLUE)
    box(px, int(c), int(c + size * 0.12), int(c + size * 0.18), int(c + size * 0.46), BLUE)
    box(px, int(c - size * 0.08), int(c - size * 0.08), int(c + size * 0.08), int(c + size * 0.08), LIGHT)
    return px


def bar(frame):
    w, h = 421, 19
    px = canvas(w, h, GREY)
    box(px, 0, 0, w, 1, BLUE)
    box(px, 0, h - 1, w, h, BLUE)
    box(px, 0, 0, 1, h, BLUE)
    box(px, w - 1, 0, w, h, BLUE)
    for i in range(5):
        x = 4 + ((frame * 52 + i * 84) % (w - 40))
        box(px, x, 4, x + 32, h - 4, BLUE if i == 0 else LIGHT)
    return px


def picture(w, h, phase):
    px = canvas(w, h)
    box(px, 8, h // 3, w - 8, h - 8, LIGHT)
    box(px, 20, 8, w - 20, h // 3, GREY)
    box(px, w // 4, h // 2, w - w // 4, h // 2 + 6 + phase, BLUE)
    return px


def rgba(px, alpha_edge=True):
    h, w = len(px), len(px[0])
    out = []
    for y, row in enumerate(px):
        r2 = []
        for x, (r, g, b) in enumerate(row):
            a = 255
            if alpha_edge and (x < 2 or y < 2 or x >= w - 2 or y >= h - 2):
                a = 96
            r2.append((r, g, b, a))
        out.append(r2)
    return out


def frame_strip(i):
    px = canvas(80, 5, GREY)
    box(px, i * 20, 0, i * 20 + 20, 5, BLUE)
    return px


def panel_background(animating):
    px = canvas(160, 64)
    box(px, 0, 0, 160, 12, BLUE if animating else LIGHT)
    box(px, 4, 3, 40, 9, WHITE)
    return px


def main():
    out = sys.argv[1]
    res = []  # (type, id, bytes)
    res.append(("PNG", 123, png(160, 160, rgba(picture(160, 160, 4)))))
    res.append(("PNG", 125, png(154, 158, rgba(picture(154, 158, 0)))))
    for rid, i in zip((127, 129, 130, 140), range(4)):
        res.append(("PNG", rid, png(80, 5, rgba(frame_strip(i), False))))
    res.append(("PNG", 128, png(80, 5, rgba(frame_strip(0), False))))
    res.append(("BMP", 141, bmp(160, 64, panel_background(False), 8)))
    res.append(("BMP", 166, bmp(160, 64, panel_background(True), 16)))
    res.append(("BMP", 142, bmp(160, 64, panel_background(False))))
    res.append(("BMP", 143, bmp(200, 200, logo(200))))
    for i in range(8):
        res.append(("BMP", 156 + i, bmp(421, 19, bar(i))))
    res.append(("BMP", 167, bmp(150, 150, logo(150))))
    res.append(("BMP", 168, bmp(102, 102, picture(102, 102, 0))))
    res.append(("BMP", 169, bmp(100, 102, picture(100, 102, 8))))
    with open(out, "w") as f:
        f.write("// Written by mkimages.py: the shell's pictures.\n#include \"windows.h\"\n\nnamespace {\n")
        for kind, rid, data in res:
            f.write("const unsigned char k%s%d[] = {" % (kind, rid))
            f.write(",".join(str(b) for b in data))
            f.write("};\n")
        f.write("} // namespace\n\nextern const CE_RESOURCE kShellResources[] = {\n")
        for kind, rid, data in res:
            t = "u\"PNG\"" if kind == "PNG" else "RT_BITMAP"
            f.write("    {%s, %d, k%s%d, sizeof k%s%d},\n" % (t, rid, kind, rid, kind, rid))
        f.write("    {nullptr, 0, nullptr, 0},\n};\n")


main()
