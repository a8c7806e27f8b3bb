#!/usr/bin/env python3
"""The disk items of the Administrator menu on the road of `./run preboot`: tools/preboot-os starts
preboot-boot with the USB panel; the panel's keys go in as panelview sends them
(DIR/preboot/panel.keys), the console mirror is read back, and "1:Continue" at the end leaves the
menus and ends the boot with status 0.
- clean REV: on board revision REV and a disk image of three partitions (the first a FAT volume),
  "3:Partial Clean" cancelled changes nothing; accepted, it leaves the first partition alone and
  whole (`sfdisk -d`, `fsck.fat -n`); "2:Format Disk" accepted leaves an empty partition table.
- manage X: with the platform's disk-management security state X (--disk-state), "6:Manage Disk"
  offers "4:Clear Disk Pwd" and "5:Retain Password" (each asks first, and is cancelled) or says
  "Selection not" / "Available", as the state allows; "1:Clear Disk" is never offered.
Usage: diskMenusRun.py PREBOOT_OS PREBOOT_BOOT QVSHELL CETOOL clean REV | manage X"""
import os
import re
import subprocess
import sys
import tempfile

import pexpect

from panelKeys import Panel

FIRST = ("start=2048", "size=20480", "type=c")
GAP = r"(?:\s|\x1b\[[0-9;]*[A-Za-z])+"  # the mirror's line ends and colours


def lines(*texts):
    """Consecutive lines of the console mirror."""
    return GAP.join(re.escape(t) for t in texts)


def sh(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def partitions(img):
    """The partition lines of `sfdisk -d`, as (start, size, type) texts."""
    rows = []
    for line in sh("sfdisk", "-d", img).splitlines():
        m = re.search(r"start=\s*(\d+), size=\s*(\d+), type=(\w+)", line)
        if m:
            rows.append(("start=" + m.group(1), "size=" + m.group(2), "type=" + m.group(3)))
    return rows


def make_disk(img):
    with open(img, "wb") as f:
        f.truncate(64 << 20)
    subprocess.run(["sfdisk", "-q", img], check=True, text=True,
                   input="start=2048,size=20480,type=c\nstart=22528,size=20480,type=83\nstart=43008,type=83\n")
    sh("mkfs.fat", "-F", "16", "--offset=2048", img, "10240")
    sh("mcopy", "-i", img + "@@1M", "/etc/hostname", "::/KEEP.TXT")


def check(ok, what):
    if not ok:
        raise AssertionError(what)


def to_administrator(boot, panel):
    boot.expect("Press ESC to stop boot")
    panel.press("X")
    boot.expect("1:Continue")
    panel.press("DDS")  # 3:Administrator (no administrator password: the area is open)
    boot.expect("1:Download")


def leave(boot, panel):
    """BACK to the root menu, on "1:Continue", which ends the boot."""
    boot.expect(lines("1:Continue", "2:Sign In"))
    panel.press("S")
    boot.expect(pexpect.EOF)


ADMINISTRATOR = lines("1:Download", "2:Format Disk")


def accept(boot, panel, first, second):
    """The question (first, second) from Cancel to Accept; then the Administrator menu again."""
    boot.expect(lines(first, second, "Cancel"))  # the question starts on Cancel
    panel.press("U")
    boot.expect(lines(second, "Accept"))
    panel.press("S")
    boot.expect(ADMINISTRATOR)


def clean(boot, panel, root, tmp):
    img = os.path.join(root, "preboot", "disk.img")
    before = partitions(img)
    to_administrator(boot, panel)
    panel.press("DDS")  # 3:Partial Clean
    boot.expect(lines("Proceed with", "Partial Clean", "Cancel"))
    panel.press("S")
    boot.expect(ADMINISTRATOR)
    check(partitions(img) == before, "Partial Clean cancelled changed the table")
    panel.press("S")  # still on 3:Partial Clean
    accept(boot, panel, "Proceed with", "Partial Clean")
    after = partitions(img)
    check(after == [FIRST], "after Partial Clean: %r" % after)
    part = os.path.join(tmp, "p1")
    sh("dd", "if=" + img, "of=" + part, "bs=512", "skip=2048", "count=20480", "status=none")
    sh("fsck.fat", "-n", part)
    check(sh("mtype", "-i", part, "::/KEEP.TXT") == open("/etc/hostname").read(),
          "the first partition's file changed")
    panel.press("US")  # 2:Format Disk (the cursor stays on the item)
    accept(boot, panel, "Will require new", "firmware install")
    after = partitions(img)
    check(after == [], "after Format Disk: %r" % after)
    panel.press("B")
    leave(boot, panel)


ASKS = lines("Proceed With", "Requested Action", "Cancel")
REFUSED = lines("Selection not", "Available", "Press Any Key")
# security state: whether "4:Clear Disk Pwd" and "5:Retain Password" are offered
OFFERED = {"0": (True, True), "5": (True, False), "8": (False, False)}


def manage(boot, panel, state):
    clear_pwd, retain = OFFERED[state]
    to_administrator(boot, panel)
    panel.press("DDDDDS")  # 6:Manage Disk
    boot.expect(lines("1:Clear Disk", "2:Lock Disk"))
    panel.press("S")
    boot.expect(REFUSED)
    panel.press("S")  # any key; the cursor stays on the item
    boot.expect(lines("1:Clear Disk", "2:Lock Disk"))
    for offered, key, item in ((clear_pwd, "DDDS", "4:Clear Disk Pwd"), (retain, "DS", "5:Retain Password")):
        panel.press(key)
        check(boot.expect([ASKS, REFUSED]) == (0 if offered else 1),
              "%s at state %s: %s" % (item, state, "refused" if offered else "offered"))
        panel.press("S")  # Cancel, or any key
        boot.expect(lines("Clear Disk"))
    panel.press("BB")
    leave(boot, panel)


def main():
    preboot_os, boot_bin, qvshell, cetool, mode, value = sys.argv[1:7]
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "run")
        os.makedirs(os.path.join(root, "preboot"))
        args = ["--root", root, "--panel", "usb", "--clock-rate", "0.25"]
        if mode == "clean":
            img = os.path.join(root, "preboot", "disk.img")
            make_disk(img)
            before = partitions(img)
            check(len(before) == 3 and before[0] == FIRST, "the disk set-up: %r" % before)
            args += ["--board-rev", value]
        else:
            args += ["--disk-state", value]
        # as ./run preboot starts it, with the clock at a quarter of real time for a loaded machine
        boot = pexpect.spawn(preboot_os, [boot_bin, qvshell, cetool] + args, encoding="latin-1", timeout=120,
                             maxread=65536)
        boot.logfile_read = open(os.path.join(tmp, "console.log"), "w")
        panel = Panel(root)
        try:
            if mode == "clean":
                clean(boot, panel, root, tmp)
            else:
                manage(boot, panel, value)
        except (pexpect.TIMEOUT, pexpect.EOF, AssertionError) as e:
            boot.logfile_read.flush()
            with open(boot.logfile_read.name, errors="replace") as f:
                print(re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", f.read())[-6000:])
            print("diskMenusRun: %s" % (e if isinstance(e, AssertionError) else type(e).__name__))
            boot.terminate(force=True)
            return 1
        boot.close()
        if boot.exitstatus != 0:
            print("diskMenusRun: the boot ended with %r" % boot.exitstatus)
            return 1
    print("diskMenusRun %s %s: as expected" % (mode, value))
    return 0


if __name__ == "__main__":
    sys.exit(main())
