#!/usr/bin/env python3
"""Reads the "/sfs" sectors of flash.bin on its own and checks them against the firmware:
sector headers, file records, CRC-16/ARC of every record, the newest version of each file.
Then kills the firmware (a cut of power) at random points of saves many times; every restart
must mount the last complete image."""
import os
import random
import struct
import subprocess
import sys
from zvkPrinter import run_folder

SECTOR = 0x10000
PAGE = 256


def crc16_arc(data, crc=0):
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def block(n):
    b = (n + PAGE - 1) // PAGE * PAGE
    return (b + 1) & ~1


class DecodeError(Exception):
    pass


def check(condition, text):
    """A check that holds under `python3 -O` too: a failure ends the test with its text."""
    if not condition:
        sys.exit("FAIL: " + text)


def decode(flash, torn=False):
    """Newest good version of every inode: {inode: (name, data)}. A damaged record raises
    DecodeError; with torn set (a medium whose power was cut), records are read as the
    firmware mounts them: a record whose CRC is wrong keeps the file's previous version and
    a header that cannot be one ends the sector's records."""
    copies = []
    for p in range(2):
        s = flash[p * SECTOR:(p + 1) * SECTOR]
        if s[:6] != b"SFS1.0":
            continue
        logical, seq, count = struct.unpack_from("<HhH", s, 6)
        copies.append((seq, p, logical, count))
    if not copies:
        raise DecodeError("no formatted sector")
    files = {}
    for seq, p, logical, count in sorted(copies):
        s = flash[p * SECTOR:(p + 1) * SECTOR]
        at, good = block(12), 0
        while at + 20 <= SECTOR and s[at:at + 8] == b"SFFSFILE":
            L, inode, size, typ, attr = struct.unpack_from("<HHiHH", s, at + 8)
            if L < 12 or L > 71 or at + 10 + L > SECTOR or (size != -1 and not 0 <= size <= SECTOR - at - 12 - L):
                if not torn:
                    raise DecodeError(f"record header at {at:#x} of sector {p}")
                break
            name = s[at + 20:at + 10 + L].split(b"\0")[0].decode(errors="replace")
            if size == -1:
                files.pop(inode, None)
                at += block(10 + L)
                continue
            data = s[at + 10 + L:at + 10 + L + size]
            intact = True
            if size > 0:
                (want,) = struct.unpack_from("<H", s, at + 10 + L + size)
                intact = crc16_arc(data) == want
                if not intact and not torn:
                    raise DecodeError(f"CRC of {name} at {at:#x}")
            if intact:
                files[inode] = (name, bytes(data))
                good += 1
            at += block(10 + L + (size + 2 if size > 0 else 0))
        if not torn and good < count:
            raise DecodeError(f"copy in sector {p} holds {good} records, header says {count}")
    return files


def image(version):
    """The content sfsProbe saves as version `version` of "/sfs/dm"."""
    seed = version * 2654435761 & 0xFFFFFFFF
    size = 300 + seed % 7000
    s = bytearray(b"image %d:" % version)
    while len(s) < size:
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        s.append(ord("a") + seed % 26)
    return bytes(s)


def main():
    probe = sys.argv[1]
    check(crc16_arc(b"123456789") == 0xBB3D, "CRC-16/ARC of the check string")
    with run_folder("sfs-decode") as root:
        out = subprocess.run([probe, "fill", root], capture_output=True, text=True)
        check(out.returncode == 0, f"fill: exit {out.returncode}\n{out.stderr[-2000:]}")
        expected = {}
        for line in out.stdout.splitlines():
            if "\t" in line:
                name, hexdata = line.split("\t")
                expected[name] = bytes.fromhex(hexdata)
        check(len(expected) == 3, "the probe listed " + out.stdout)
        with open(os.path.join(root, "flash.bin"), "rb") as f:
            try:
                files = {name: data for name, data in decode(f.read()).values()}
            except DecodeError as e:
                sys.exit(f"FAIL: the medium after fill: {e}")
        for name, data in expected.items():
            check(files.get(name) == data, f"{name}: decoded {files.get(name)!r:.60} firmware {data!r:.60}")
        check(image(7) == expected["dm"], "the decoder's image 7 is not the probe's")
        check("gone" not in files, "a removed file is still on the medium")
        check("/" in files, "no root directory on the medium")
    runs = int(os.environ.get("SFS_KILL_RUNS", "150"))
    rng = random.Random(20261221)
    with run_folder("sfs-kill") as root:
        cuts = 0
        for k in range(runs):
            r = subprocess.run([probe, "cycle", root, str(rng.randrange(1 << 30))], capture_output=True, text=True)
            check(r.returncode in (0, 77), f"run {k}: exit {r.returncode}\n{r.stderr[-2000:]}")
            cuts += r.returncode == 77
            # The medium as the power cut left it, read on its own: the file holds the last
            # complete version or the one in flight, never a mixture or nothing.
            with open(os.path.join(root, "state")) as f:
                complete, started = (int(v) for v in f.read().split())
            with open(os.path.join(root, "flash.bin"), "rb") as f:
                files = {name: data for name, data in decode(f.read(), torn=True).values()}
            got = files.get("dm")
            check(got in (image(complete) if complete >= 0 else None, image(started)),
                  f"run {k}: the medium holds {got[:20] if got else got!r}, neither version {complete} nor {started}")
        check(cuts == runs, f"only {cuts} of {runs} runs were cut")
        # The last restart checks the last cut.
        r = subprocess.run([probe, "cycle", root, "1"], capture_output=True, text=True)
        check(r.returncode in (0, 77), r.stderr[-2000:])
    print(f"decoded, {runs} kills")


if __name__ == "__main__":
    main()
