#!/usr/bin/env python3
"""The download items of the preboot menus driven by panel keys (DIR/preboot/panel.keys, as
panelview sends them) in preboot-boot --panel usb --nic 10.1.2.3, in a network namespace of the
test's own; the console mirror is read back.
- network: "3:Administrator" > "1:Download" > "1:Network", then nc pushes to port 8816 a bundle with
  one flipped bit (its package's CRC: "Unsupported Bundle"), one cut halfway ("Download Error") and a signed bundle
  ("Download complete"); "1:Continue" then leaves the menus and the boot runs the installers and
  hands over to the OS image.
- netexec: in production (no ExecutionMode) the shell's `netexec` is refused and listens on no port,
  and the root menu has no "5:Developer Tools"; with ExecutionMode "Development" (cetool nv set)
  "5:Developer Tools" > "1:Netexec" and the shell's `netexec` each start the test image nc sends.
- usbdevice: the virtual USB host (--usb-host) prints a signed bundle to the USB device port;
  "1:Download" > "2:USB Device" installs it and the next start without the panel runs its
  installers and hands over to the OS image.
- thumbdrive: a FAT32 stick image made with mformat/mcopy (mtools) holding two signed bundles and
  a signed one named ".BDL" (a decoy: the names compare exactly), plugged in with --thumbdrive (the
  shell's map shows its volume behind the USB node):
  "1:Download" > "3:USB Thumbdrive" lists "File 1 of 2" and "File 2 of 2"; the second installs, and
  the next start without the panel runs its installers (its readme on the OS partition) and hands
  over to the OS image.
Usage: downloadMenusE2e.py PREBOOT_BOOT MKBUNDLE MKNKBIN KEY KERNSTAGER FILESTAGER BOOTSTAGER CETOOL
                           NETEXEC_PROBE network|netexec|usbdevice|thumbdrive"""
import contextlib
import os
import re
import subprocess
import sys
import tempfile
import time
import traceback

import pexpect

from panelKeys import Panel

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../common/tests"))
import osBundle  # noqa: E402

BOOT, MKBUNDLE, MKNKBIN, KEY, KERNSTAGER, FILESTAGER, BOOTSTAGER, CETOOL, PROBE, MODE = sys.argv[1:11]
STATION, PORT = "10.1.2.3", 8816
WAIT = 120  # seconds: generous, for a loaded machine
GAP = r"(?:\s|\x1b\[[0-9;]*[A-Za-z])+"  # the mirror's line ends and colours


def lines(*texts):
    """Consecutive lines of the console mirror."""
    return GAP.join(re.escape(t) for t in texts)


def check(ok, what):
    if not ok:
        raise AssertionError(what)


def listening(port):
    """True once the namespace has a TCP socket listening on the port."""
    want = ":%04X 00000000:0000 0A" % port
    with open("/proc/net/tcp") as f:
        return any(want in line for line in f)


def until(what, cond):
    end = time.monotonic() + WAIT
    while not cond():
        check(time.monotonic() < end, "timed out waiting for " + what)
        time.sleep(0.05)


def push(boot, data):
    """nc sends the bytes to the listener once it is up and closes its side."""
    until("the listener on port %d" % PORT, lambda: listening(PORT) or not boot.isalive())
    nc = subprocess.run(["nc", "-N", STATION, str(PORT)], input=data, capture_output=True, timeout=WAIT)
    check(nc.returncode == 0, "nc: %d %r" % (nc.returncode, nc.stderr))
    until("the listener's close", lambda: not listening(PORT))


def spawn(root, *args):
    boot = pexpect.spawn(BOOT, ["--root", root, "--nic", STATION] + list(args), encoding="latin-1",
                         timeout=WAIT, maxread=65536)
    boot.logfile_read = open(os.path.join(root, "console.log"), "a")
    return boot


def to_root_menu(boot, panel):
    boot.expect("Press ESC to stop boot")
    panel.press("X")
    boot.expect(lines("1:Continue", "2:Sign In"))


@contextlib.contextmanager
def download_menu(root, *args):
    """preboot-boot with the USB panel (and the options given) at "3:Administrator" > "1:Download"."""
    boot = spawn(root, "--panel", "usb", *args)
    panel = Panel(root)
    try:
        to_root_menu(boot, panel)
        panel.press("DDS")  # 3:Administrator (no administrator password: the area is open)
        boot.expect(lines("1:Download", "2:Format Disk"))
        panel.press("S")
        boot.expect(lines("1:Network", "2:USB Device", "3:USB Thumbdrive"))
        yield boot, panel
    finally:
        boot.close(force=True)


def network(root, tmp):
    good = osBundle.make(tmp, MKBUNDLE, MKNKBIN, KEY, KERNSTAGER, FILESTAGER, BOOTSTAGER)
    with open(good, "rb") as f:
        data = f.read()
    flipped = bytearray(data)
    flipped[len(data) // 2] ^= 0x08
    with download_menu(root) as (boot, panel):
        for sent, screen in ((bytes(flipped), ("Download Error", "Unsupported Bundle", "Error: 99.02.28")),
                             (data[:len(data) // 2], ("Download Error",)),
                             (data, ("Download complete. Enter to Exit",))):
            panel.press("S")
            boot.expect(lines("Firmware Download", "Waiting for", "Network", "Connection"))
            push(boot, sent)
            boot.expect(lines(*screen) if len(screen) > 1 else re.escape(screen[0]))
            if sent is not data:
                check("Download complete" not in boot.before, "a refused push reported as complete")
            panel.press("S")  # any key
            boot.expect(lines("1:Network", "2:USB Device"))
        panel.press("BB")
        boot.expect(lines("1:Continue", "2:Sign In"))
        panel.press("S")
        boot.expect(pexpect.EOF)
    with open(os.path.join(root, "console.log"), errors="replace") as f:
        out = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", f.read())
    check(out.count("FimProcessing: Return code") == 3, "three downloads")
    dispatched = re.findall(r"dispatcher: (.*)", out)
    check(dispatched and all(d.rstrip().endswith("Success") for d in dispatched), "installers: %r" % dispatched)
    check("boot: handed over to the OS image" in out, "no hand-over after the menus")
    check(boot.exitstatus == 0, "the boot ended with %r" % boot.exitstatus)
    check(os.path.getsize(os.path.join(root, "preboot", "handover.bin")) > 0, "an empty hand-over file")


def shell(root, command, image=None, extra=()):
    """The shell's command in preboot-boot; nc sends the image when one is given. The output."""
    script = os.path.join(root, "script.nsh")
    with open(script, "w") as f:
        f.write(command + "\necho ended\n")
    boot = spawn(root, "--shell", script, *extra)
    if image is not None:
        push(boot, image)
    boot.expect(pexpect.EOF)
    boot.close()
    return re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", boot.before)


def netexec(root, tmp):
    with open(PROBE, "rb") as f:
        probe = f.read()
    # production: no ExecutionMode (the flash is made by this first start)
    out = shell(root, "netexec")
    check("netexec: refused, the printer is in production mode" in out and "ended" in out, "production:\n" + out)
    check("Opening TCP listener" not in out and "probe ran" not in out, "production listened:\n" + out)
    boot = spawn(root, "--panel", "usb")
    panel = Panel(root)
    try:
        to_root_menu(boot, panel)
        panel.press("DDDDUUUUS")  # to the last item and back to 1:Continue, which ends the boot
        boot.expect(pexpect.EOF)
        check("Developer Tools" not in boot.before, "production offers the Developer Tools")
    finally:
        boot.close(force=True)

    subprocess.run([CETOOL, "--root", root, "nv", "set", "ExecutionMode", "ExecutionModeVendor", "text", "Development"],
                   check=True, capture_output=True, timeout=WAIT)
    boot = spawn(root, "--panel", "usb")
    panel = Panel(root)
    try:
        to_root_menu(boot, panel)
        panel.press("DDDDS")
        boot.expect(lines("5:Developer Tools"))
        boot.expect("1:Netexec")
        panel.press("S")
        boot.expect("Waiting for connection at %s on port %d" % (STATION, PORT))
        push(boot, probe)
        boot.expect("netexec probe ran")
        boot.expect(lines("Netexec download", "Success"))
    finally:
        boot.close(force=True)
    out = shell(root, "netexec", probe)
    for line in ("Waiting for connection at %s on port %d" % (STATION, PORT), "netexec: starting image...",
                 "netexec probe ran", "ended"):
        check(line in out, "development: no %r:\n%s" % (line, out))


def usbdevice(root, tmp):
    good = osBundle.make(tmp, MKBUNDLE, MKNKBIN, KEY, KERNSTAGER, FILESTAGER, BOOTSTAGER)
    with download_menu(root, "--usb-host", good) as (boot, panel):
        panel.press("DS")
        boot.expect(lines("Firmware Download", "Waiting for", "USB Device", "Data To Start"))
        boot.expect("Download complete. Enter to Exit")
        check("Download error" not in boot.before, "the install failed")
        panel.press("S")
        boot.expect(lines("1:Network", "2:USB Device"))
    booted(root)


def booted(root):
    """The next start without the panel runs the installers and hands over to the OS image."""
    r = subprocess.run([BOOT, "--root", root], capture_output=True, text=True, timeout=WAIT, stdin=subprocess.DEVNULL)
    check(r.returncode == 0 and "boot: handed over to the OS image" in r.stdout,
          "the boot after the install (%d):\n%s%s" % (r.returncode, r.stdout[-3000:], r.stderr))
    dispatched = re.findall(r"dispatcher: (.*)", r.stdout)
    check(dispatched and all(d.rstrip().endswith("Success") for d in dispatched), "installers: %r" % dispatched)


def stick(tmp):
    """The stick image with a.bdl, b.bdl (each with its own readme) and the decoy C.BDL."""
    img = os.path.join(tmp, "stick.img")
    with open(img, "wb") as f:
        f.truncate(40 << 20)
    subprocess.run(["sfdisk", "-q", img], check=True, text=True, input="start=2048,type=c\n")
    part = img + "@@1M"  # a FAT32 partition: clusters of one sector, more than 65524 of them
    subprocess.run(["mformat", "-i", part, "-F", "-c", "1", "-T", str(39 << 11), "-h", "64", "-s", "32", "::"],
                   check=True, capture_output=True)
    for name in ("a.bdl", "b.bdl", "C.BDL"):
        work = os.path.join(tmp, name)
        os.mkdir(work)
        bundle = osBundle.make(work, MKBUNDLE, MKNKBIN, KEY, KERNSTAGER, FILESTAGER, BOOTSTAGER, "bundle %s\n" % name)
        subprocess.run(["mcopy", "-i", part, bundle, "::/" + name], check=True, capture_output=True)
    return img


def thumbdrive(root, tmp):
    img = stick(tmp)
    out = shell(root, "map", extra=("--thumbdrive", img))
    check(re.search(r"fs0 : 0201/0101/0305/0401\(1\)", out), "the stick's volume is not behind a USB node:\n" + out)
    with download_menu(root, "--thumbdrive", img) as (boot, panel):
        panel.press("DDS")
        boot.expect(lines("USB Thumbdrive", "Select File", "a.bdl", "File  1 of  2"))
        panel.press("D")
        boot.expect(lines("USB Thumbdrive", "Select File", "b.bdl", "File  2 of  2"))
        panel.press("D")  # the last file: the cursor stays
        boot.expect(lines("b.bdl", "File  2 of  2"))
        panel.press("S")
        boot.expect("Enter to Exit")
        check("Download error" not in boot.before, "the install failed")
        panel.press("S")
        boot.expect(lines("b.bdl", "File  2 of  2"))
    with open(os.path.join(root, "console.log"), errors="replace") as f:
        out = f.read()
    check("C.BDL" not in out, "the decoy was listed")
    booted(root)
    check(readmes(os.path.join(root, "preboot", "disk.img")) == ["bundle b.bdl\n"], "not the chosen bundle's files")


def readmes(img):
    """The texts of every "readme.txt" on the disk's FAT partitions."""
    found = []
    dump = subprocess.run(["sfdisk", "-d", img], capture_output=True, text=True).stdout
    for start in re.findall(r"start=\s*(\d+)", dump):
        r = subprocess.run(["mtype", "-i", "%s@@%d" % (img, int(start) * 512), "::/readme.txt"], capture_output=True)
        if r.returncode == 0:
            found.append(r.stdout.decode("latin-1"))
    return found


def main():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "addr", "replace", STATION + "/24", "dev", "lo"], check=True)
    with tempfile.TemporaryDirectory(prefix="download-menus-") as tmp:
        root = os.path.join(tmp, "root")
        os.makedirs(os.path.join(root, "preboot"))
        try:
            {"network": network, "netexec": netexec, "usbdevice": usbdevice, "thumbdrive": thumbdrive}[MODE](root, tmp)
        except (pexpect.TIMEOUT, pexpect.EOF, AssertionError) as e:
            traceback.print_exc(limit=-3, file=sys.stdout)
            with open(os.path.join(root, "console.log"), errors="replace") as f:
                print(re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", f.read())[-6000:])
            print("downloadMenusE2e %s: %s" % (MODE, e if isinstance(e, AssertionError) else type(e).__name__))
            return 1
    print("downloadMenusE2e %s: as expected" % MODE)
    return 0


if __name__ == "__main__":
    sys.exit(main())
