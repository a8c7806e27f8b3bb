#!/usr/bin/env python3
"""genImageTables.py SOURCE.json BOARD OUT.dat

Builds a board's image-table file from the readable source tables: the commands of SOURCE in
their order, each with its records, the per-board counts and values of BOARD ("brume" or
"ossel") applied. The file is the unpacked size (u32, little-endian) and one zlib stream of
the blob; the blob's format is in the folder's README.
"""
import json
import re
import struct
import sys
import zlib

WIDTHS = {"w": 4, "h": 2, "b": 1}
PACK = {"w": "<I", "h": "<H", "b": "<B"}


def fill(kind, nbytes, seed):
    """The bytes of one table: a named pattern, seeded by the record index."""
    if kind == "ramp8":
        return bytes((k + seed) & 0xFF for k in range(nbytes))
    if kind == "rev8":
        return bytes((255 - k - seed) & 0xFF for k in range(nbytes))
    if kind == "ramp16":  # 16-bit entries below 1024
        return b"".join(struct.pack("<H", (k + seed) % 1024) for k in range(nbytes // 2))
    if kind == "rev16":  # 16-bit entries below 1024, reversed
        return b"".join(struct.pack("<H", (1023 - k - seed) % 1024) for k in range(nbytes // 2))
    if kind == "slider16":  # 16-bit entries below 256
        return b"".join(struct.pack("<H", min(255, k + seed)) for k in range(nbytes // 2))
    if kind == "zero":
        return bytes(nbytes)
    sys.exit("unknown table fill %r" % kind)


def value(expr, index):
    """A number, or an expression of the record index i ("i", "(i & 31) << 1")."""
    if isinstance(expr, int):
        return expr
    if isinstance(expr, str) and re.fullmatch(r"[i0-9xA-Fa-f &|<>()+*%-]+", expr):
        return eval(expr, {"__builtins__": {}}, {"i": index})
    sys.exit("bad value %r" % expr)


def field(key):
    """"56" is a word at 56; "56:h" a half-word, "56:b" a byte."""
    off, _, width = key.partition(":")
    return int(off, 0), width or "w"


def build(source, board):
    blob = bytearray()
    tables = bytearray()  # appended behind the commands, offsets fixed afterwards
    patches = []  # (offset of a table word in blob, offset of its table in tables)
    commands = [c for c in source["commands"] if board in c.get("boards", [board])]
    for n, cmd in enumerate(commands):
        over = cmd.get(board, {})
        size, count = cmd["size"], over.get("count", cmd["count"])
        header = len(blob)
        blob += bytes(16 + size * count)
        shared = {}
        for i in range(count):
            rec = header + 16 + i * size
            values = dict(cmd.get("fields", {}))
            values.update(over.get("fields", {}))
            values.update(cmd.get("records", {}).get(str(i), {}))
            for key, expr in values.items():
                off, width = field(key)
                if off + WIDTHS[width] > size:
                    sys.exit("command %d: field %s outside its %d-byte record" % (cmd["id"], key, size))
                struct.pack_into(PACK[width], blob, rec + off, value(expr, i) & ((1 << 8 * WIDTHS[width]) - 1))
            for key, tdef in cmd.get("tables", {}).items():
                off = int(key, 0)
                if values.get(key) == 0:  # this record has no table there
                    continue
                if tdef.get("shared") and key in shared:
                    at = shared[key]
                else:
                    data = fill(tdef["fill"], tdef["bytes"], 0 if tdef.get("shared") else i)
                    at = len(tables)
                    tables += struct.pack("<I", len(data)) + data
                    while len(tables) % 4:
                        tables += b"\0"
                    shared[key] = at
                patches.append((rec + off, at))
        nxt = header + 16 + size * count
        struct.pack_into("<IIII", blob, header, cmd["id"], nxt if n + 1 < len(commands) else 0, size, count)
    base = len(blob)
    for word, at in patches:
        struct.pack_into("<I", blob, word, base + at)
    return bytes(blob + tables)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source = json.load(open(sys.argv[1]))
    blob = build(source, sys.argv[2])
    with open(sys.argv[3], "wb") as out:
        out.write(struct.pack("<I", len(blob)) + zlib.compress(blob, 9))


if __name__ == "__main__":
    main()
