#!/usr/bin/env python3
"""Copies a host folder's tree into the root folder of an exFAT volume that mkfs.exfat made
(no mount needed): exfatTree.py IMAGE BYTE_OFFSET FOLDER. Files whose name holds "frag" are
written as FAT chains with a free cluster between their clusters, others as contiguous streams;
folders are contiguous. Names are ASCII (their hash folds a-z only). fsck.exfat -n checks the
result."""
import os
import struct
import sys

STAMP = ((2026 - 1980) << 25) | (12 << 21) | (31 << 16) | (12 << 11)


class Volume:
    def __init__(self, f, offset):
        self.f, self.offset = f, offset
        b = self.read(0, 512)
        assert b[3:11] == b"EXFAT   ", "not an exFAT volume"
        self.sector = 1 << b[108]
        self.csize = self.sector << b[109]
        self.fat = struct.unpack_from("<I", b, 80)[0] * self.sector
        self.heap = struct.unpack_from("<I", b, 88)[0] * self.sector
        self.clusters = struct.unpack_from("<I", b, 92)[0]
        self.root = struct.unpack_from("<I", b, 96)[0]
        assert self.next(self.root) == 0xFFFFFFFF, "a root folder of one cluster"
        root = self.read(self.at(self.root), self.csize)
        for i in range(0, len(root), 32):
            if root[i] == 0x81:
                self.bitmap_at = self.at(struct.unpack_from("<I", root, i + 20)[0])
                self.bitmap = bytearray(self.read(self.bitmap_at, (self.clusters + 7) // 8))
        self.free = 2

    def read(self, off, n):
        self.f.seek(self.offset + off)
        return self.f.read(n)

    def write(self, off, data):
        self.f.seek(self.offset + off)
        self.f.write(data)

    def at(self, c):
        return self.heap + (c - 2) * self.csize

    def next(self, c):
        return struct.unpack("<I", self.read(self.fat + 4 * c, 4))[0]

    def used(self, c):
        return self.bitmap[(c - 2) // 8] >> ((c - 2) % 8) & 1

    def take(self, c):
        self.bitmap[(c - 2) // 8] |= 1 << ((c - 2) % 8)

    def allocate(self, count, gaps):
        """count clusters: contiguous, or with a free cluster left between each two."""
        step = 2 if gaps else 1
        c = self.free
        while True:
            run = [c + k * step for k in range(count)]
            assert run[-1] < self.clusters + 2, "volume full"
            if all(not self.used(x) for x in range(c, run[-1] + 1)):
                break
            c += 1
        for x in run:
            self.take(x)
        self.free = run[-1] + 1
        if gaps:
            for a, b in zip(run, run[1:] + [None]):
                self.write(self.fat + 4 * a, struct.pack("<I", b if b else 0xFFFFFFFF))
        return run

    def put(self, run, data):
        for k, c in enumerate(run):
            piece = data[k * self.csize:(k + 1) * self.csize]
            self.write(self.at(c), piece.ljust(self.csize, b"\0"))


def name_hash(name):
    assert name.isascii(), name
    h = 0
    for ch in name.upper():
        for byte in struct.pack("<H", ord(ch)):
            h = (((h & 1) << 15) | (h >> 1)) + byte & 0xFFFF
    return h


def entry_set(name, attr, first, length, contiguous):
    chars = [ord(c) for c in name]
    names = (len(chars) + 14) // 15
    s = bytearray(32 * (2 + names))
    s[0], s[1] = 0x85, 1 + names
    struct.pack_into("<HHIII", s, 4, attr, 0, STAMP, STAMP, STAMP)
    flags = 0x01 | (0x02 if contiguous and length else 0)
    s[32], s[33], s[35] = 0xC0, flags, len(chars)
    struct.pack_into("<H", s, 36, name_hash(name))
    struct.pack_into("<QIIQ", s, 40, length, 0, first if length else 0, length)
    for k in range(names):
        e = 64 + 32 * k
        s[e] = 0xC1
        for j, c in enumerate(chars[15 * k:15 * k + 15]):
            struct.pack_into("<H", s, e + 2 + 2 * j, c)
    total = 0
    for i, byte in enumerate(s):
        if i not in (2, 3):
            total = (((total & 1) << 15) | (total >> 1)) + byte & 0xFFFF
    struct.pack_into("<H", s, 2, total)
    return bytes(s)


def folder_entries(v, host):
    """The entry sets of a host folder's contents, their streams written."""
    out = b""
    for name in sorted(os.listdir(host)):
        path = os.path.join(host, name)
        if os.path.isdir(path):
            body = folder_entries(v, path)
            count = max(1, (len(body) + v.csize - 1) // v.csize)
            run = v.allocate(count, False)
            v.put(run, body)
            out += entry_set(name, 0x10, run[0], count * v.csize, True)
        else:
            data = open(path, "rb").read()
            count = (len(data) + v.csize - 1) // v.csize
            frag = "frag" in name
            run = v.allocate(count, frag) if count else [0]
            if count:
                v.put(run, data)
            out += entry_set(name, 0x20, run[0], len(data), not frag)
    return out


def main():
    image, offset, host = sys.argv[1], int(sys.argv[2], 0), sys.argv[3]
    with open(image, "r+b") as f:
        v = Volume(f, offset)
        body = folder_entries(v, host)
        root = bytearray(v.read(v.at(v.root), v.csize))
        end = next(i for i in range(0, len(root), 32) if root[i] == 0)
        assert end + len(body) <= len(root), "the root folder is full"
        root[end:end + len(body)] = body
        v.write(v.at(v.root), bytes(root))
        v.write(v.bitmap_at, bytes(v.bitmap))


if __name__ == "__main__":
    main()
