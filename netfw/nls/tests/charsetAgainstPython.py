#!/usr/bin/env python3
"""The symbol-set conversions agree with Python's codecs for every set they share."""
import subprocess
import sys

out = subprocess.run([sys.argv[1]], capture_output=True, text=True, check=True).stdout.splitlines()
lines = {l.split(" ", 2)[0] + (" " + l.split(" ", 2)[1] if l.startswith("set ") else ""): l.split(" ")[2 if l.startswith("set ") else 1:]
         for l in out}
codecs = {0: "roman8", 2: "iso8859_2", 3: "iso8859_9", 5: "iso8859_5", 6: "mac_roman", 126: "latin_1"}
failures = []
checked = 0


def expected(cp, set_):
    if set_ == 127:
        return "%02x" % cp if cp < 0xA0 else "--"
    try:
        b = chr(cp).encode(codecs[set_])
    except UnicodeEncodeError:
        return "--"
    return "%02x" % b[0] if len(b) == 1 else "--"


for set_ in (0, 2, 3, 5, 6, 126, 127):
    got = lines["set %d" % set_]
    if len(got) != 0xFFFF:
        failures.append(f"set {set_}: {len(got)} code points")
        continue
    for cp in range(1, 0x10000):
        checked += 1
        want = expected(cp, set_)
        if got[cp - 1] != want:
            failures.append(f"set {set_}: U+{cp:04X} gives {got[cp - 1]}, {codecs.get(set_, 'rule')} gives {want}")

for name, codec in (("macroman", "mac_roman"), ("latin1", "latin_1")):
    for k, b in enumerate(range(0x80, 0x100)):
        checked += 1
        want = "%04x" % ord(bytes([b]).decode(codec))
        if lines[name][k] != want:
            failures.append(f"{name} byte {b:02x} gives {lines[name][k]}, expected {want}")

# Roman-8 to ISO 8859-1 keeps the low byte of the code point; 0xFF, which Roman-8 leaves
# undefined, is the documented exception (0x7F).
for k, b in enumerate(range(0xA0, 0x100)):
    checked += 1
    want = "7f" if b == 0xFF else "%02x" % (ord(bytes([b]).decode("roman8")) & 0xFF)
    if lines["roman8"][k] != want:
        failures.append(f"roman8 byte {b:02x} gives {lines['roman8'][k]}, expected {want}")

for f in failures[:40]:
    print("FAIL:", f)
print(f"{checked - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
