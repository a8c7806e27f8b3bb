#!/usr/bin/env python3
"""Builds the menu driver's font records from the misc-fixed fonts.

mkfonts.py OUT.c NAME=FONT.pcf.gz ... : each font is turned into BDF with pcf2bdf and written as a
record: 16 bytes name, cell height, ascent, 256 glyph entries (width, offset high, offset low),
then from byte 786 the glyphs (cell-height rows of ceil(width / 8) bytes, leftmost pixel in the
top bit). Codes 1 to 9, 12 and 13 are the menu icons, drawn here for each cell size."""
import gzip
import os
import subprocess
import sys
import tempfile


def read_bdf(text):
    props, glyphs = {}, {}
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        words = lines[i].split()
        if not words:
            i += 1
            continue
        if words[0] in ("FONT_ASCENT", "FONT_DESCENT"):
            props[words[0]] = int(words[1])
        elif words[0] == "FONTBOUNDINGBOX":
            props["box"] = [int(w) for w in words[1:5]]
        elif words[0] == "STARTCHAR":
            code, width, bbx, rows = None, None, None, []
            i += 1
            while not lines[i].startswith("ENDCHAR"):
                w = lines[i].split()
                if w[0] == "ENCODING":
                    code = int(w[1])
                elif w[0] == "DWIDTH":
                    width = int(w[1])
                elif w[0] == "BBX":
                    bbx = [int(x) for x in w[1:5]]
                elif w[0] == "BITMAP":
                    i += 1
                    while not lines[i].startswith("ENDCHAR"):
                        rows.append(int(lines[i], 16))
                        i += 1
                    break
                i += 1
            if code is not None and 0 <= code < 256:
                glyphs[code] = (width, bbx, rows)
        i += 1
    return props, glyphs


def cell_of(props, glyph):
    """The glyph as cell-height rows of booleans, width columns."""
    ascent, descent = props["FONT_ASCENT"], props["FONT_DESCENT"]
    height = ascent + descent
    width, (bw, bh, bx, by), rows = glyph
    cell = [[False] * width for _ in range(height)]
    row_bytes = (bw + 7) // 8
    for r, bits in enumerate(rows):
        y = ascent - (by + bh) + r
        if not 0 <= y < height:
            continue
        for c in range(bw):
            if bits >> (row_bytes * 8 - 1 - c) & 1:
                x = bx + c
                if 0 <= x < width:
                    cell[y][x] = True
    return cell


def icon(code, width, height, ascent):
    """The menu icons: boxes, pass and fail marks, warning, arrows, markers and radio buttons."""
    cell = [[False] * width for _ in range(height)]
    s = min(width - 1, ascent)  # the icon's square side
    top = max(0, ascent - s)
    left = (width - s) // 2

    def dot(x, y):
        if 0 <= x < width and 0 <= y < height:
            cell[y][x] = True

    def box():
        for k in range(s):
            dot(left + k, top)
            dot(left + k, top + s - 1)
            dot(left, top + k)
            dot(left + s - 1, top + k)

    def cross(margin):
        for k in range(margin, s - margin):
            dot(left + k, top + k)
            dot(left + s - 1 - k, top + k)

    def check(margin):
        # a short stroke down to the bottom third, then a long one up to the right
        bottom = top + s - 1 - margin
        x0, y0 = left + margin, bottom - max(1, s // 4)
        x, y = x0, y0
        while y < bottom:
            dot(x, y)
            x += 1
            y += 1
        while x < left + s - margin and y >= top + margin:
            dot(x, y)
            x += 1
            y -= 1

    def triangle(up, solid=True):
        rows = (s + 1) // 2
        for r in range(rows):
            y = top + (s - rows) // 2 + (r if up else rows - 1 - r)
            half = r
            for x in range(left + s // 2 - half, left + s // 2 + half + (s + 1) % 2):
                if solid or x in (left + s // 2 - half, left + s // 2 + half):
                    dot(x, y)

    def pointing_right():
        rows = s if s % 2 else s - 1
        for r in range(rows):
            reach = r if r <= rows // 2 else rows - 1 - r
            for x in range(left + 1, left + 2 + reach):
                dot(x, top + r)

    def circle(fill):
        c = (s - 1) / 2.0
        for y in range(s):
            for x in range(s):
                d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
                if abs(d - c) < 0.6 or (fill and d < c / 2.2):
                    dot(left + x, top + y)

    if code == 1:
        box()
    elif code == 2:
        box()
        cross(2 if s > 5 else 1)
    elif code == 3:
        check(1 if s > 5 else 0)
    elif code == 4:
        cross(1 if s > 5 else 0)
    elif code == 5:
        rows = s
        for r in range(rows):
            half = r // 2
            y = top + r
            for x in (left + s // 2 - half, left + s // 2 + half):
                dot(x, y)
            if r == rows - 1:
                for x in range(left + s // 2 - half, left + s // 2 + half + 1):
                    dot(x, y)
        for r in range(2, max(3, s - 3)):
            dot(left + s // 2, top + r)
        dot(left + s // 2, top + s - 2)
    elif code == 6:
        triangle(True)
    elif code == 7:
        triangle(False)
    elif code == 8:
        pointing_right()
    elif code == 9:
        triangle(False)
    elif code == 12:
        circle(False)
    elif code == 13:
        circle(True)
    return cell


ICONS = (1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13)


def record(name, props, glyphs):
    ascent, descent = props["FONT_ASCENT"], props["FONT_DESCENT"]
    height = ascent + descent
    cell_width = props["box"][0]
    entries, bitmaps = bytearray(), bytearray()
    for code in range(256):
        if code in ICONS:
            cell = icon(code, cell_width, height, ascent)
        elif code in glyphs:
            cell = cell_of(props, glyphs[code])
        else:
            cell = [[False] * cell_width for _ in range(height)]
        width = len(cell[0])
        offset = len(bitmaps)
        if offset > 0xFFFF:
            raise SystemExit("font %s does not fit 16-bit offsets" % name)
        entries += bytes([width, offset >> 8, offset & 0xFF])
        for row in cell:
            for b in range((width + 7) // 8):
                v = 0
                for k in range(8):
                    x = b * 8 + k
                    if x < width and row[x]:
                        v |= 0x80 >> k
                bitmaps.append(v)
    head = name.encode().ljust(16, b"\0") + bytes([height, ascent])
    return head + entries + bitmaps


def bdf_of(path):
    with tempfile.TemporaryDirectory() as tmp:
        pcf = os.path.join(tmp, "font.pcf")
        with gzip.open(path) as src, open(pcf, "wb") as dst:
            dst.write(src.read())
        bdf = os.path.join(tmp, "font.bdf")
        subprocess.run(["pcf2bdf", "-o", bdf, pcf], check=True)
        with open(bdf, encoding="latin-1") as f:
            return f.read()


def main():
    out = sys.argv[1]
    parts = ["/* Made by mkfonts.py from the misc-fixed fonts (public domain); do not edit. */",
             '#include "MenuFont.h"', ""]
    names = []
    for arg in sys.argv[2:]:
        name, path = arg.split("=", 1)
        props, glyphs = read_bdf(bdf_of(path))
        data = record(name, props, glyphs)
        ident = "gFont" + name.replace("x", "x_")
        names.append((name, ident, len(data)))
        parts.append("static const UINT8 %s[%d] = {" % (ident, len(data)))
        for at in range(0, len(data), 16):
            parts.append("    " + ", ".join("0x%02X" % b for b in data[at:at + 16]) + ",")
        parts.append("};")
        parts.append("")
    parts.append("const MENU_FONT_RECORD gMenuFonts[MENU_FONT_COUNT] = {")
    for name, ident, size in names:
        parts.append("    {%s, %d}," % (ident, size))
    parts.append("};")
    with open(out, "w") as f:
        f.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
