#!/usr/bin/env python3
"""Builds the menu driver's firmware-volume files: the logos, animations, help hints and the
touch panel's keyboard layout.

mkimages.py OUTDIR FONT.pcf.gz : writes one file per firmware-volume file, named by its GUID,
and OUTDIR/files.txt with a line "GUID SECTION-TYPE FILE" for each (the raw section 0x19).

Bitmaps are Windows bitmaps (24 bits, bottom-up rows padded to 4 bytes). Animation containers
hold the frame count at byte 12, 0xDEADBEEF at byte 16 and the frame offsets from byte 24. The
layout (version 2) has a 112-byte header (version, key count at 104, image count at 108), 20-byte
key records from 112 and an image directory at 1112 of 32-byte entries (width, height, data length,
..., id, offset); an image's data are runs of pixels, top row first: 6 bytes each, a 16-bit
count (1 or more) and the pixel (blue, green, red, 0)."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mkfonts  # noqa: E402

WHITE, BLUE, RED, GREEN, GREY, DARK, BLACK, YELLOW = (
    (255, 255, 255), (16, 48, 160), (200, 30, 40), (20, 140, 60), (160, 160, 160), (40, 40, 48), (0, 0, 0),
    (240, 200, 0))


class Image:
    def __init__(self, w, h, fill=WHITE):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x, y, w, h, c):
        for j in range(y, y + h):
            for i in range(x, x + w):
                self.set(i, j, c)

    def frame(self, x, y, w, h, c):
        for i in range(x, x + w):
            self.set(i, y, c)
            self.set(i, y + h - 1, c)
        for j in range(y, y + h):
            self.set(x, j, c)
            self.set(x + w - 1, j, c)

    def paste(self, other, x, y):
        for j in range(other.h):
            for i in range(other.w):
                self.set(x + i, y + j, other.px[j][i])

    def bmp(self):
        row = (self.w * 3 + 3) & ~3
        data = bytearray()
        for y in range(self.h - 1, -1, -1):
            line = bytearray()
            for (r, g, b) in self.px[y]:
                line += bytes([b, g, r])
            data += line.ljust(row, b"\0")
        head = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, self.w, self.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
        return head + info + bytes(data)

    def runs(self):
        out = bytearray()
        flat = [p for row in self.px for p in row]
        i = 0
        while i < len(flat):
            j = i
            while j < len(flat) and flat[j] == flat[i] and j - i < 0xFFFF:
                j += 1
            r, g, b = flat[i]
            out += struct.pack("<HBBBB", j - i, b, g, r, 0)
            i = j
        return bytes(out)


class Font:
    def __init__(self, path):
        props, self.glyphs = mkfonts.read_bdf(mkfonts.bdf_of(path))
        self.props = props
        self.height = props["FONT_ASCENT"] + props["FONT_DESCENT"]

    def text(self, img, x, y, s, c, scale=1):
        for ch in s:
            g = self.glyphs.get(ord(ch))
            if not g:
                continue
            cell = mkfonts.cell_of(self.props, g)
            for j, row in enumerate(cell):
                for i, on in enumerate(row):
                    if on:
                        img.rect(x + i * scale, y + j * scale, scale, scale, c)
            x += g[0] * scale
        return x

    def width(self, s, scale=1):
        return sum(self.glyphs[ord(ch)][0] for ch in s if ord(ch) in self.glyphs) * scale


def logo(font, w, h, fill):
    """The maker's mark: "QV" over a bar that fills in four stages (fill 0 to 4)."""
    img = Image(w, h)
    scale = max(1, min((h * 4 // 5) // font.height, (w * 2 // 3) // font.width("QV")))
    tw = font.width("QV", scale)
    font.text(img, (w - tw) // 2, 1, "QV", BLUE, scale)
    bar_y = min(h - 6, 2 + font.height * scale)
    bar_h = max(3, h // 12)
    img.frame(2, bar_y, w - 4, bar_h, BLUE)
    img.rect(3, bar_y + 1, (w - 6) * fill // 4, bar_h - 2, RED)
    return img


def energy_label(font, w, h):
    img = Image(w, h, GREEN)
    img.frame(0, 0, w, h, DARK)
    font.text(img, (w - font.width("E*")) // 2, (h - font.height) // 2, "E*", WHITE)
    return img


def do_not_unplug(font, w, h):
    img = Image(w, h, YELLOW)
    img.frame(0, 0, w, h, BLACK)
    for k, line in enumerate(("DO NOT", "UNPLUG")):
        font.text(img, (w - font.width(line)) // 2, h // 2 - font.height + k * font.height, line, BLACK)
    return img


def hint(font, w, h, lines):
    img = Image(w, h, DARK)
    for k, line in enumerate(lines):
        font.text(img, 4, 2 + k * (font.height + 1), line, WHITE)
    return img


def disk_frames(w, n=8):
    frames = []
    c = (w - 1) / 2.0
    for f in range(n):
        img = Image(w, w)
        for y in range(w):
            for x in range(w):
                dx, dy = x - c, y - c
                d = (dx * dx + dy * dy) ** 0.5
                if d <= c:
                    import math
                    sector = int(((math.atan2(dy, dx) + math.pi) / (2 * math.pi)) * n) % n
                    img.set(x, y, RED if sector == f else (GREY if d > c / 4 else DARK))
        frames.append(img)
    return frames


def progress_frames(w, h, n=8):
    frames = []
    for f in range(n):
        img = Image(w, h)
        img.frame(0, 0, w, h, BLUE)
        block = w // 5
        x = 1 + (w - 2 - block) * f // (n - 1)
        img.rect(x, 2, block, h - 4, BLUE)
        frames.append(img)
    return frames


def container(frames):
    blobs = [f.bmp() for f in frames]
    at = 24 + 4 * len(blobs)
    head = bytearray(b"\0" * 12) + struct.pack("<II", len(blobs), 0xDEADBEEF) + b"\0" * 4
    offsets, body = bytearray(), bytearray()
    for b in blobs:
        offsets += struct.pack("<I", at + len(body))
        body += b
    return bytes(head + offsets + body)


# The touch panel's keys: one row of the panel's keys under the menu area.
TOUCH_KEYS = [("UP", "U"), ("DOWN", "D"), ("OK", "S"), ("BACK", "B"), ("HELP", "H"), ("MENU", "M"), ("CANCEL", "C")]
KEYBOARD_Y = 140  # the keyboard's row on the touch screen, under the menu lines


def touch_keyboard(font, pressed):
    img = Image(480, 132, DARK)
    for k, (label, _) in enumerate(TOUCH_KEYS):
        x = 4 + k * 68
        img.rect(x, 70, 64, 56, RED if pressed else GREY)
        img.frame(x, 70, 64, 56, WHITE)
        font.text(img, x + (64 - font.width(label)) // 2, 70 + (56 - font.height) // 2, label,
                  WHITE if pressed else BLACK)
    return img


def touch_screen(font, small, fill):
    """A whole touch screen: the logo at the top right of the menu lines, the keyboard under them."""
    screen = Image(480, 272)
    screen.paste(logo(font, 150, 130, fill), 328, 2)
    screen.paste(touch_keyboard(small, False), 0, KEYBOARD_Y)
    return screen


def layout(font, small):
    keys = bytearray()
    for k, (_, code) in enumerate(TOUCH_KEYS):
        # on the keyboard images and relative to the origin (1, 1): the screen's pixel minus 1
        left, top = 4 + k * 68 - 1, KEYBOARD_Y + 70 - 1
        keys += struct.pack("<iiiiH2x", left, top, left + 64, top + 56, ord(code))
    # the keyboard images cover the screen from the origin, as the key rectangles do
    board = Image(480, 272, WHITE)
    board.paste(touch_keyboard(small, False), 0, KEYBOARD_Y - 1)
    pressed = Image(480, 272, WHITE)
    pressed.paste(touch_keyboard(small, True), 0, KEYBOARD_Y - 1)
    images = [(0, board), (1, pressed), (2, energy_label(small, 40, 130)), (3, do_not_unplug(small, 140, 130)),
              (4, touch_screen(font, small, 4))]
    images += [(5 + f, touch_screen(font, small, f + 1)) for f in range(4)]
    head = bytearray(112)
    struct.pack_into("<I", head, 0, 2)
    struct.pack_into("<II", head, 104, len(TOUCH_KEYS), len(images))
    body = bytes(head) + bytes(keys)
    body = body.ljust(1112, b"\0")
    directory = bytearray()
    data = bytearray()
    data_at = 1112 + 32 * len(images)
    for ident, img in images:
        raw = img.runs()
        directory += struct.pack("<IIIIIIII", img.w, img.h, len(raw), 0, 0, 0, ident, data_at + len(data))
        data += raw
    return body + bytes(directory) + bytes(data)


def main():
    out, big_font, small_font = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(out, exist_ok=True)
    font, small = Font(big_font), Font(small_font)
    files = {
        "5CF1CAC8-0529-4325-8329-32814B8729A6": logo(font, 160, 64, 4).bmp(),
        "52C9A0CE-0811-4343-93A2-AA62CB54AF9F": logo(font, 200, 80, 4).bmp(),
        "DEBBD43E-AE4F-4B10-8452-4B531EBEEF79": container(disk_frames(24, 6)),
        "E0545D22-063C-49A2-B49F-0AD1CBD72267": container(disk_frames(40, 6)),
        "9C5BD109-A546-44C7-A340-C32CB80F9A90": container(progress_frames(80, 10, 6)),
        "61B9F7CF-DBC9-430F-9814-3BF9D587CD94": container(progress_frames(200, 14, 6)),
        "1492AA09-570C-4899-9F8C-95CF641C7627": hint(small, 180, 28, ["h:help c:cancel <-:back", "UP DOWN ENTER"]).bmp(),
        "9AD413AD-EB4F-4188-9290-0A475F582B2B": container(
            [logo(font, 70, 56, f) for f in range(1, 5)] + [energy_label(small, 24, 56), do_not_unplug(small, 70, 56)]),
        "B690AED8-911D-41E0-A62C-6B5027DF5FF7": container(
            [logo(font, 160, 64, f) for f in range(1, 5)] + [energy_label(small, 32, 64),
                                                            do_not_unplug(small, 120, 64)]),
        "DE649C1C-8C69-4D0A-B68F-7EAF9271C94A": hint(small, 180, 28, ["h:help c:cancel <-:back", "UP DOWN ENTER"]).bmp(),
        "EBDF0AD6-C5B6-4DA8-AE2B-C40C07CA19ED": logo(font, 160, 64, 4).bmp(),
        "5C3A766D-DB82-42D6-9B9F-E579434031A9": layout(font, small),
    }
    with open(os.path.join(out, "files.txt"), "w") as manifest:
        for guid, data in sorted(files.items()):
            with open(os.path.join(out, guid + ".bin"), "wb") as f:
                f.write(data)
            manifest.write("%s 25 %s.bin\n" % (guid, guid))


if __name__ == "__main__":
    main()
