#!/usr/bin/env python3
"""Checks what fsck.exfat -n passes over: exfatCheck.py [--cut|--free] IMAGE BYTE_OFFSET [FOLDER]. Every cluster
a stream takes (the bitmap, the up-case table, folders, files; FAT chains or contiguous
streams) is taken once and is marked in the allocation bitmap, and every marked cluster is
taken; the boot sector's dirty flag is clear and its percent in use is the bitmap's. With
FOLDER, the volume's tree is written there (bytes past a stream's valid length as zeros), read
by this code alone. After a cut (--cut) the volume may be dirty and clusters may be marked that
no stream takes or that a chain holds past its stream's length (lost, not shared), and two
entry sets may name the same stream (a rename between its new entry and the old one's removal):
those are told as notes; the second name is not written to FOLDER. Prints each fault and exits 1 when there is one; with --free, first the volume's
free bytes (the bitmap's clear bits)."""
import os
import struct
import sys


def main():
    args = sys.argv[1:]
    cut, free = args[:1] == ["--cut"], args[:1] == ["--free"]
    args = args[1:] if cut or free else args
    image, offset = args[0], int(args[1], 0)
    dump = args[2] if len(args) > 2 else None
    f = open(image, "rb")

    def read(off, n):
        f.seek(offset + off)
        return f.read(n)

    b = read(0, 512)
    sector = 1 << b[108]
    csize = sector << b[109]
    fat = struct.unpack_from("<I", b, 80)[0] * sector
    heap = struct.unpack_from("<I", b, 88)[0] * sector
    clusters = struct.unpack_from("<I", b, 92)[0]
    root = struct.unpack_from("<I", b, 96)[0]
    faults, notes = [], []
    owner = {}

    def take(c, what):
        if not 2 <= c < clusters + 2:
            faults.append(f"{what}: cluster {c} outside the volume")
        elif c in owner:
            faults.append(f"{what}: cluster {c} is also {owner[c]}'s")
        else:
            owner[c] = what

    def chain(first, count, contiguous, what, own=True):
        out, c = [], first
        for k in range(count):
            if contiguous:
                c = first + k
            elif k:
                c = struct.unpack("<I", read(fat + 4 * out[-1], 4))[0]
            if own:
                take(c, what)
            out.append(c)
        if count and not contiguous and own:
            end = struct.unpack("<I", read(fat + 4 * out[-1], 4))[0]
            if end != 0xFFFFFFFF:
                (notes if cut else faults).append(f"{what}: its chain goes on past its length to {end:#x}")
        return out

    def stream(first, length, contiguous, what, own=True):
        return chain(first, (length + csize - 1) // csize, contiguous, what, own)

    def data(run, length):
        return b"".join(read(heap + (c - 2) * csize, csize) for c in run)[:length]

    # the root folder's chain
    run, c = [], root
    while c != 0xFFFFFFFF and len(run) <= clusters:
        take(c, "/")
        run.append(c)
        c = struct.unpack("<I", read(fat + 4 * c, 4))[0]
    bitmap = None
    named = {}

    def walk(entries, path, host):
        nonlocal bitmap
        i = 0
        while i < len(entries) // 32 and entries[i * 32]:
            e = entries[i * 32:i * 32 + 32]
            if e[0] in (0x81, 0x82):
                first, length = struct.unpack_from("<IQ", e, 20)
                r = stream(first, length, False, "bitmap" if e[0] == 0x81 else "up-case table")
                if e[0] == 0x81:
                    bitmap = data(r, (clusters + 7) // 8)
            if e[0] != 0x85:
                i += 1
                continue
            count = e[1]
            st = entries[i * 32 + 32:i * 32 + 64]
            n = st[3]
            name = "".join(chr(struct.unpack_from("<H", entries, i * 32 + 64 + (k // 15) * 32 + 2 + (k % 15) * 2)[0])
                           for k in range(n))
            valid, first, length = struct.unpack_from("<Q4xIQ", st, 8)
            what = path + name
            key = (first, length, valid, st[1] & 2, struct.unpack_from("<H", e, 4)[0] & 0x10)
            # a rename cut between its new entry set and the old one's removal: the clusters are
            # taken once
            again = cut and first and key in named
            if again:
                notes.append(f"{what} names the same clusters as {named[key]}")
            named.setdefault(key, what)
            r = stream(first, length, st[1] & 2, what, not again)
            if again and key[4]:
                pass  # a folder's tree is walked under its first name
            elif struct.unpack_from("<H", e, 4)[0] & 0x10:
                sub = os.path.join(host, name) if host else None
                if sub:
                    os.makedirs(sub, exist_ok=True)
                walk(data(r, length), what + "/", sub)
            elif host:
                with open(os.path.join(host, name), "wb") as out:
                    out.write(data(r, min(valid, length)).ljust(length, b"\0"))
            i += 1 + count

    if dump:
        os.makedirs(dump, exist_ok=True)
    walk(data(run, len(run) * csize), "/", dump)
    if bitmap is None:
        faults.append("no allocation bitmap")
    else:
        marked = {c + 2 for c in range(clusters) if bitmap[c // 8] >> (c % 8) & 1}
        if free:
            print((clusters - len(marked)) * csize)
        for c in sorted(marked - owner.keys()):
            (notes if cut else faults).append(f"cluster {c} is marked in the bitmap and taken by nothing")
        for c in sorted(owner.keys() - marked):
            faults.append(f"cluster {c} of {owner[c]} is not marked in the bitmap")
        if b[112] != len(marked) * 100 // clusters and not cut:
            faults.append(f"percent in use {b[112]}, the bitmap's {len(marked) * 100 // clusters}")
    if b[106] & 2:
        (notes if cut else faults).append("the volume is marked dirty")
    for line in notes:
        print("note:", line)
    for line in faults:
        print(line)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
