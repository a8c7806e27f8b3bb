#!/usr/bin/env python3
"""Builds language partitions (host image 2) for the tests:
   makePartition.py OUTDIR
writes good.bin and the refused or damaged variants beside it; other test scripts import its
pack and partition writers."""
import os
import sys
import zlib

GROUPS = [("standard", 0, 719), ("menus", 1800, 280), ("errmsg", 3000, 307), ("webgen", 4000, 1026),
          ("webnotes", 6000, 732), ("webscan", 7000, 56), ("universal", 8192, 92), ("ddp", 12288, 1),
          ("wirelessddp", 13056, 1), ("webhelp", 12544, 1)]
CODES = {"czec": 18, "dani": 6, "dutc": 8, "engl": 0, "finn": 9, "fren": 1, "germ": 2, "hung": 19, "ital": 4,
         "kore": 20, "norw": 7, "poli": 13, "port": 11, "russ": 17, "schi": 16, "span": 3, "swed": 5, "tchi": 15,
         "turk": 12}


def table():
    t = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        t.append(c)
    t[0] = 0x7FFFFFFF
    return t


T = table()


def checksum(data):
    c, r = 0, 0
    for b in data:
        i = b ^ (c >> 24)
        if i == 0:
            e = T[r]
            r = (r + 1) & 0xFF
        else:
            e = T[i]
        c = (e ^ (c << 8)) & 0xFFFFFFFF
    return c


def pack(code, texts=None, skip=(), end_tag_fault=False, empty=False):
    """An inflated pack: a first text, then each group's tags and strings."""
    texts = texts or {}
    out = bytearray(f"pack {code}\0".encode())
    for name, first, count in GROUPS:
        if name in skip:
            continue
        out += f"c1_nls_start_{name}\0".encode()
        for n in range(count):
            sid = first + n
            s = texts.get(sid, "" if empty else f"{code}:{sid}")
            out += s.encode("utf-8") + b"\0"
        end = f"c1_nls_end_{name}" + ("x" if end_tag_fault and name == "menus" else "")
        out += end.encode() + b"\0"
    return bytes(out)


def partition(packs, magic2=0x89ABCDEF, version="NLS 1.0 test", crc_fault=False, table_lines=None,
              pack_fault=None):
    """packs: list of (code, compressed bytes). Offsets are those of image 2."""
    entries = table_lines if table_lines is not None else [(code, k + 1) for k, (code, _) in enumerate(packs)]
    head_len = len(f"0x01234567,0x{magic2:08X},{version},0x00000000,0x00000000\r\n")
    tbl_len = sum(len(f"{c},{n:08d},{0:08d},{0:08d}\r\n") for c, n in entries) + len("0,0,0,0\r\n")
    at = head_len + tbl_len
    offsets = []
    blob = bytearray()
    for code, data in packs:
        offsets.append((at + len(blob), at + len(blob) + len(data)))
        blob += data
    lines = ""
    for k, (c, n) in enumerate(entries):
        s, e = offsets[k] if k < len(offsets) else (1, 2)
        if pack_fault == "huge" and k == 0:
            e = s + 307201
        lines += f"{c},{n:08d},{s:08d},{e:08d}\r\n"
    lines += "0,0,0,0\r\n"
    area = lines.encode() + bytes(blob)
    crc = checksum(area) ^ (1 if crc_fault else 0)
    header = f"0x01234567,0x{magic2:08X},{version},0x{len(area):08X},0x{crc:08X}\r\n".encode()
    assert len(header) == head_len
    return header + area


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    german = {46: "Bereit", 48: "L" * 300, 47: "Gr\u00f6\u00dfe \u20ac", 1800: "Men\u00fc", 3007: "KENNWORTFEHLER",
              3000 + 306: "last errmsg string", 718: "unreachable 719th", 4066: "Sprache:", 4070: "Abbrechen"}
    polish = {46: "Gotowa \u0142\u0105cze", 3007: "B\u0141\u0104D HAS\u0141A %1 / %2",
              3008: "100%%1 %x end%"}
    langs = [("germ", pack("germ", german, skip=("webscan",))), ("fren", pack("fren", {46: "Pr\u00eat"})),
             ("span", pack("span")), ("ital", pack("ital")), ("swed", pack("swed")), ("dani", pack("dani")),
             ("poli", pack("poli", polish)), ("russ", pack("russ", {46: "\u0413\u043e\u0442\u043e\u0432"})),
             ("turk", pack("turk", {46: "Haz\u0131r"})), ("kore", pack("kore", {46: "\uc900\ube44"}))]
    good = [(c, zlib.compress(p)) for c, p in langs]
    files = {
        "good.bin": partition(good),
        "bad-header.bin": partition(good, magic2=0x89ABCDEE),
        "bad-version.bin": partition(good, version="NLS 1.1"),
        "bad-checksum.bin": partition(good, crc_fault=True),
        "bad-code.bin": partition(good, table_lines=[("germ", 1), ("xxxx", 2)]),
        "huge-pack.bin": partition(good, pack_fault="huge"),
        # Valid partitions whose packs are damaged: the lookups fall back to English.
        "broken-zlib.bin": partition([("germ", good[0][1][:-9] + b"garbage!!")]),
        "bad-end-tag.bin": partition([("germ", zlib.compress(pack("germ", german, end_tag_fault=True)))]),
        "too-big.bin": partition([("germ", zlib.compress(pack("germ", {46: "x" * 307300})))]),
        "small.bin": partition([("germ", zlib.compress(pack("germ", empty=True)))]),
        "small2.bin": partition([("germ", zlib.compress(pack("germ", {46: "Bereit"}, empty=True))),
                                 ("fren", zlib.compress(pack("fren", empty=True, skip=("webhelp",))))]),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as fp:
            fp.write(data)


if __name__ == "__main__":
    main()
