#!/usr/bin/env python3
"""Checks that every ELF file the build produced (programs, shared and static objects) is
32-bit x86."""
import os
import sys

root = sys.argv[1]
checked = 0
bad = []
for dirpath, dirnames, filenames in os.walk(root):
    dirnames[:] = [d for d in dirnames if d != "CMakeFiles"]
    for name in filenames:
        path = os.path.join(dirpath, name)
        try:
            with open(path, "rb") as f:
                head = f.read(20)
        except OSError:
            continue
        if head[:4] != b"\x7fELF":
            continue
        checked += 1
        machine = int.from_bytes(head[18:20], "little")
        if head[4] != 1 or machine != 3:
            bad.append(path)
if bad:
    sys.exit("not 32-bit x86:\n" + "\n".join(bad))
if checked == 0:
    sys.exit("no ELF file found under " + root)
print(f"{checked} passed, 0 failed")
