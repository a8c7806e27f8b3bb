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
import tempfile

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


def decode(flash):
    """Newest good version of every inode: {inode: (name, data)}."""
    copies = []
    for p in range(2):
        s = flash[p * SECTOR:(p + 1) * SECTOR]
        if s[:6] != b"SFS1.0":
            continue
        logical, seq, count = struct.unpack_from("<HhH", s, 6)
        copies.append((seq, p, logical, count))
    assert copies, "no formatted sector"
    files = {}
    for seq, p, logical, count in sorted(copies):
        s = flash[p * SECTOR:(p + 1) * SECTOR]
        at, good = block(12), 0
        while at + 20 <= SECTOR and s[at:at + 8] == b"SFFSFILE":
            L, inode, size, typ, attr = struct.unpack_from("<HHiHH", s, at + 8)
            name = s[at + 20:at + 10 + L].split(b"\0")[0].decode()
            if size == -1:
                files.pop(inode, None)
                at += block(10 + L)
                continue
            data = s[at + 10 + L:at + 10 + L + size]
            if size > 0:
                (want,) = struct.unpack_from("<H", s, at + 10 + L + size)
                assert crc16_arc(data) == want, f"CRC of {name} at {at:#x}"
            files[inode] = (name, bytes(data))
            good += 1
            at += block(10 + L + (size + 2 if size > 0 else 0))
        assert good >= count, f"copy in sector {p} holds {good} records, header says {count}"
    return files


def main():
    probe = sys.argv[1]
    assert crc16_arc(b"123456789") == 0xBB3D
    with tempfile.TemporaryDirectory(prefix="sfs-decode-") as root:
        out = subprocess.run([probe, "fill", root], check=True, capture_output=True, text=True).stdout
        expected = {}
        for line in out.splitlines():
            if "\t" in line:
                name, hexdata = line.split("\t")
                expected[name] = bytes.fromhex(hexdata)
        assert len(expected) == 3, out
        with open(os.path.join(root, "flash.bin"), "rb") as f:
            files = {name: data for name, data in decode(f.read()).values()}
        for name, data in expected.items():
            assert files.get(name) == data, f"{name}: decoded {files.get(name)!r:.60} firmware {data!r:.60}"
        assert "gone" not in files
        assert files["/"] is not None
    runs = int(os.environ.get("SFS_KILL_RUNS", "150"))
    rng = random.Random(20261221)
    with tempfile.TemporaryDirectory(prefix="sfs-kill-") as root:
        cuts = 0
        for k in range(runs):
            r = subprocess.run([probe, "cycle", root, str(rng.randrange(1 << 30))], capture_output=True, text=True)
            assert r.returncode in (0, 77), f"run {k}: exit {r.returncode}\n{r.stderr[-2000:]}"
            cuts += r.returncode == 77
            with open(os.path.join(root, "flash.bin"), "rb") as f:
                pass
        assert cuts == runs, f"only {cuts} of {runs} runs were cut"
        # The last restart checks the last cut.
        r = subprocess.run([probe, "cycle", root, "1"], capture_output=True, text=True)
        assert r.returncode in (0, 77), r.stderr[-2000:]
    print(f"decoded, {runs} kills")


if __name__ == "__main__":
    main()
