#!/usr/bin/env python3
"""Seeds for fatFuzz: mkfs.fat volumes of 8 MiB (FAT12, FAT16, FAT32), the FAT12 and FAT16 ones
filled by mtools with a tree (folders, a long name, a file split by a delete; mtools takes a FAT32
volume this small for a FAT16 one), as the target reads them: the non-zero sectors as records of
a 16-bit sector number and 512 bytes.  makeFatSeeds.py FOLDER"""
import os
import struct
import subprocess
import sys
import tempfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
env = dict(os.environ, MTOOLS_SKIP_CHECK="1")

with tempfile.TemporaryDirectory() as t:
    img = os.path.join(t, "v.img")

    def put(data, target):
        src = os.path.join(t, "src")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run(["mcopy", "-i", img, src, target], check=True, env=env)

    for name, fmt in [("fat12", ["-F", "12", "-s", "8", "-r", "64"]), ("fat16", ["-F", "16", "-s", "1"]),
                      ("fat32", ["-F", "32", "-s", "1"])]:
        if os.path.exists(img):
            os.unlink(img)
        with open(img, "wb") as f:
            f.truncate(8 << 20)
        subprocess.run(["mkfs.fat"] + fmt + ["-n", name.upper(), img], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if name != "fat32":
            for folder in ("::/log", "::/log/engine"):
                subprocess.run(["mmd", "-i", img, folder], check=True, env=env)
            put(b"boot line\r\n", "::/log/boot.txt")
            put(bytes(i % 251 for i in range(9000)), "::/a.bin")
            put(b"b", "::/log/engine/b.bin")
            subprocess.run(["mdel", "-i", img, "::/a.bin"], check=True, env=env)
            put(bytes((i * 7) % 253 for i in range(30000)), "::/log/engine/split.bin")
            put(b"long", "::/A rather long name for a log file.txt")
        data = open(img, "rb").read()
        records = b"".join(struct.pack("<H", i // 512) + data[i:i + 512] for i in range(0, len(data), 512)
                           if data[i:i + 512].strip(b"\0"))
        with open(os.path.join(out, name), "wb") as f:
            f.write(records)
