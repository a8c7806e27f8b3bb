"""Cases of the miscellaneous menu (main entry 7): hex dumps against xxd, file information
with sums and compressed images, the copy timing, the status probe against a test server
(probeServer.py) on 127.0.0.1:3623. Run in a network namespace of their own."""

import os
import re
import struct
import subprocess
import sys
import zlib

import memprobe_harness
from memprobe_harness import HarnessError, KeyboardCase, Peer, RunCase, expect_status

HERE = os.path.dirname(os.path.abspath(__file__))
memprobe_harness.BINARIES["python3"] = sys.executable

PROBE = {"MEMPROBE_PROBE_SERVER": "127.0.0.1"}
SCANCTL = "@scanctl"  # the daemon, named to the harness with --binary scanctl=PATH
RATES = [(r"Transferred (\d+) bytes in [0-9.]+ seconds", r"Transferred \1 bytes in <time> seconds"),
         (r" Rate: +[0-9.]+ \([0-9.]+ [ KMG]B/sec\)", r" Rate: <rate>")]

TEXT = b"ABC\n"
MIXED = bytes(range(256)) + b"tail of the file\x00\x7f\x80"
CONTENT = b"The quick brown fox jumps over the lazy dog.\n" * 40


def image(content):
    return struct.pack(">I", len(content)) + zlib.compress(content)


FILES = {"abc.txt": TEXT, "mixed.bin": MIXED, "ff300.bin": b"\xff" * 300, "empty.bin": b"",
         "image.zip": image(CONTENT), "image.zip.old": image(b"x" * 1000),
         "bad.zip": struct.pack(">I", 100) + b"not a zlib stream", "short.zip": b"\x00\x01"}


def rs(*entries):
    return "-i" + "$".join(str(e) for e in entries)


def probe_server(*modes):
    return Peer("python3", [os.path.join(HERE, "probeServer.py")] + list(modes), ready="listening\n", status=0)


def dumps_like_xxd(res):
    # Each dump line's bytes, read back from its hex groups, equal the file's (xxd's view).
    out = res.stdout.decode(errors="replace")
    for name, data in (("abc.txt", TEXT), ("mixed.bin", MIXED)):
        want = subprocess.run(["xxd", "-p", "-c", "16", os.path.join(res.folder, "arm", name)], capture_output=True,
                              text=True, check=True).stdout.split()
        section = out.split("Enter the file name\n\n", 1 + (name == "mixed.bin"))[-1]
        rows = re.findall(r"^([0-7]+) ((?:[ 0-9a-f]{4} ){7}[ 0-9a-f]{4})    ", section, re.M)[:len(want)]
        if len(rows) != len(want):
            raise HarnessError(f"{name}: {len(rows)} rows, xxd shows {len(want)}")
        for i, (offset, groups) in enumerate(rows):
            if int(offset, 8) != 16 * i:
                raise HarnessError(f"{name}: row {i} at offset {offset}")
            n = len(want[i]) // 2
            cells = [groups[g * 5 + h * 2:g * 5 + h * 2 + 2] for g in range(8) for h in range(2)]
            hexbytes = "".join(f"{int(c.strip() or '0', 16):02x}" for c in cells[:n])
            if hexbytes != want[i]:
                raise HarnessError(f"{name}: row {i} shows {hexbytes}, xxd {want[i]}")


RUNSTRING = [
    RunCase("misc-hexdump", ["-llog", rs(7, 1, "arm/abc.txt", 1, "arm/mixed.bin", 1, "arm/empty.bin", 1, "", 1, "missing", 99, 99)],
            files=FILES, golden="misc-hexdump.log", check=dumps_like_xxd),
    RunCase("misc-file-information", ["-llog", rs(7, 2, "arm/ff300.bin", 2, "arm/image.zip", 2, "arm/image.zip.old", 2, "arm/bad.zip",
                                                 2, "arm/short.zip", 2, "missing", 4, 5, 99, 99)],
            files=FILES, golden="misc-file-information.log"),
    # An empty file cannot be mapped: the menu ends and the main menu is shown.
    RunCase("misc-empty-file", ["-llog", rs(7, 2, "arm/empty.bin", 99)], files=FILES, golden="misc-empty-file.log"),
    RunCase("misc-copy-timing", ["-llog", rs(7, 3, 99, 99)], golden="misc-copy-timing.log", mask=RATES),
    # Two exchanges: the server takes the second connection only once the first is closed.
    RunCase("misc-status-probe", ["-llog", rs(7, 6, 6, 99, 99)], env=PROBE, peers=[probe_server("good", "good")],
            golden="misc-status-probe.log"),
    RunCase("misc-status-probe-wrong-reply", ["-llog", rs(7, 6, 6, 99, 99)], env=PROBE,
            peers=[probe_server("wrong", "quiet")], golden="misc-status-probe-wrong.log"),
    # scanctl's debug server answers the probe once an image client has connected.
    RunCase("misc-status-probe-scanctl", ["-llog", rs(7, 6, 6, 99, 99)], env=PROBE,
            peers=[Peer("python3", [os.path.join(HERE, "scanctlPeer.py"), SCANCTL], ready="ready\n", status=0)],
            golden="misc-status-probe.log"),
    RunCase("misc-status-probe-no-server", ["-llog", rs(7, 6, 99, 99)], env=PROBE, golden="misc-status-probe-refused.log"),
    RunCase("misc-status-probe-bad-address", ["-llog", rs(7, 6, 99, 99)], env={"MEMPROBE_PROBE_SERVER": "not-an-address"},
            golden="misc-status-probe-bad-address.log"),
]


def keyboard_misc(s):
    s.expect("\nEnter choice -> ")
    s.sendline("7")
    s.expect("6  - ignore status probes\n")
    s.expect("\nEnter choice -> ")
    s.sendline("2")
    s.expect("Enter the file name\n")
    s.sendline("   arm/ff300.bin")
    s.expect("file:arm/ff300.bin size:300 sum:0x00012AD4 \n")
    s.expect("\nEnter choice -> ")
    s.sendline("1")
    s.expect("Enter the file name\n")
    s.sendline("arm/abc.txt")
    s.expect("0 4142 43 a" + "  0 0" * 6 + "    ABC.\n")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    expect_status(s)


KEYBOARD = [KeyboardCase("misc-menu", keyboard_misc, files=FILES)]
