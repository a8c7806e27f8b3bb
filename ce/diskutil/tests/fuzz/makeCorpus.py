#!/usr/bin/env python3
"""Seeds for volumeFuzz: the non-zero sectors of small images made by mkfs.fat, mkfs.exfat and
sfdisk, as the target reads them (32-bit sector number, 512 bytes).  makeCorpus.py FOLDER"""
import os
import struct
import subprocess
import sys
import tempfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def seed(name, path):
    data = open(path, "rb").read()
    records = b""
    for i in range(0, len(data), 512):
        s = data[i:i + 512]
        if s.strip(b"\0"):
            records += struct.pack("<I", i // 512) + s.ljust(512, b"\0")
    open(os.path.join(out, name), "wb").write(records)


with tempfile.TemporaryDirectory() as t:
    img = os.path.join(t, "x.img")
    for name, cmd, size in [("fat12", ["mkfs.fat", "-F", "12", "-n", "SMALL"], 1 << 20),
                            ("fat16", ["mkfs.fat", "-F", "16", "-s", "1", "-n", "MEDIUM"], 8 << 20),
                            ("fat32", ["mkfs.fat", "-F", "32", "-s", "8", "-n", "PREBOOT"], 40 << 20),
                            ("exfat", ["mkfs.exfat", "-L", "MachineData"], 8 << 20)]:
        if os.path.exists(img):
            os.unlink(img)
        with open(img, "wb") as f:
            f.truncate(size)
        subprocess.run(cmd + [img], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seed(name, img)
    os.unlink(img)
    with open(img, "wb") as f:
        f.truncate(64 << 20)
    subprocess.run(["sfdisk", "-q", img], check=True, text=True,
                   input="label: dos\nstart=2048, size=20480, type=c\nstart=22528, type=5\n"
                         "start=24576, size=10240, type=7\nstart=36864, size=10240, type=7\n")
    seed("table", img)
