#!/usr/bin/env python3
"""QvShell boots a "Boot" list on the 480 x 272 panel: the second program ends with 0x00330303
and the panel picture (DIR/preboot/panel.fb) shows the error screen "33.03.03 DEVICE ERROR",
compared with tests/golden/boot-480x272-330303.png (ZVK_UPDATE_GOLDEN=1 rewrites it).
With the preboot side given, the shell is not started here: a signed bundle carrying the OS
loader and a built "nk.bin" is installed, and the formatter's start (tools/preboot-os, as
./run preboot runs it) on the touch panel boots the image up to the hand-over and goes on with
the shell on the same run folder.

shellBootE2e.py QVSHELL CETOOL SHELL_CHILD GOLDEN_DIR
                [PREBOOT_OS PREBOOT_BOOT MKBUNDLE MKNKBIN KEY KERNSTAGER FILESTAGER BOOTSTAGER]"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shellE2e  # noqa: E402
from shellE2e import fail, read  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../preboot/common/tests"))
import osBundle  # noqa: E402

QVSHELL, CETOOL, CHILD, GOLDEN = sys.argv[1:5]
PREBOOT = sys.argv[5:13]
LIST = "SOFTWARE\\Varnoth\\DXR\\Tarsk\\ShellSettings\\Boot\\"


def cetool(root, *args, check=True):
    return shellE2e.cetool(CETOOL, root, *args, check=check)


def panel(root):
    d = read(os.path.join(root, "preboot", "panel.fb"), "rb")
    if len(d) < 64 or d[:8] != b"QVPANEL1":
        return None
    w, h = struct.unpack("<II", d[8:16])
    px = d[64:64 + w * h * 4]
    rows = b"".join(b"\0" + b"".join(px[i + 2:i + 3] + px[i + 1:i + 2] + px[i:i + 1]
                                     for i in range(y * w * 4, (y + 1) * w * 4, 4)) for y in range(h))
    return w, h, rows


def png(w, h, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def golden_rows(path):
    d = read(path, "rb")
    at, z, w, h = 8, b"", 0, 0
    while at + 12 <= len(d):
        n = struct.unpack(">I", d[at:at + 4])[0]
        kind = d[at + 4:at + 8]
        if kind == b"IHDR":
            w, h = struct.unpack(">II", d[at + 8:at + 16])
        elif kind == b"IDAT":
            z += d[at + 8:at + 8 + n]
        at += 12 + n
    return (w, h, zlib.decompress(z)) if z else None


def install_os(root, work):
    """Installs a bundle with the installers, the OS partition's files, the OS loader and an
    image, as a user's first start with --install does."""
    preboot_os, boot, mkbundle, mknkbin, key, kernstager, filestager, bootstager = PREBOOT
    bundle = osBundle.make(work, mkbundle, mknkbin, key, kernstager, filestager, bootstager)
    r = subprocess.run([boot, "--root", root, "--install", bundle], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        fail("the bundle did not install:\n" + r.stdout + r.stderr)


def main():
    golden = os.path.join(GOLDEN, "boot-480x272-330303.png")
    with tempfile.TemporaryDirectory(prefix="qvshell-boot-") as root:
        os.makedirs(os.path.join(root, "preboot"))
        env = dict(os.environ, WINCE_RUN_DIR=root, WINCE_SCREEN="480x272", WINCE_CLOCK_RATE="20")
        cetool(root, "nv", "set", "ShellAnimation", "PlatformVendor", "u32", "0")
        os.makedirs(os.path.join(root, "ce", "bin"))
        os.symlink(CHILD, os.path.join(root, "ce", "bin", "child.exe"))
        for name, prio, args in (("first", 0, "exit 0"), ("second", 1, "exit 0x00330303")):
            cetool(root, "reg", "set", LIST + name, "Priority", "dword", str(prio))
            cetool(root, "reg", "set", LIST + name, "Program", "sz", "\\bin\\child.exe")
            cetool(root, "reg", "set", LIST + name, "Arguments", "sz", args)
            cetool(root, "reg", "set", LIST + name, "Group", "dword", "3")
        cetool(root, "reg", "set", "SOFTWARE\\Varnoth\\DXR\\Tarsk\\ShellSettings\\PreBoot\\p", "Priority", "dword", "0")
        cetool(root, "reg", "set", "SOFTWARE\\Varnoth\\DXR\\Tarsk\\ShellSettings\\PreBoot\\p", "Program", "sz",
               "\\bin\\child.exe")
        cetool(root, "reg", "set", "SOFTWARE\\Varnoth\\DXR\\Tarsk\\ShellSettings\\PreBoot\\p", "Arguments", "sz", "exit 0")
        if PREBOOT:
            install_os(root, tempfile.mkdtemp(dir=root))
            del env["WINCE_SCREEN"]  # the start fits the touch panel's screen
            log = open(os.path.join(root, "start.log"), "w")
            shell = subprocess.Popen([PREBOOT[0], PREBOOT[1], QVSHELL, CETOOL, "--root", root, "--panel", "touch"],
                                     env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        else:
            shell = subprocess.Popen([QVSHELL, "-noservices"], env=env, stderr=subprocess.DEVNULL)
        try:
            debug = os.path.join(root, "wince", "debug.log")
            shellE2e.until(CETOOL, root, "the shell's initialisation",
                           lambda: "QvShell -> Initialized!" in read(debug) or shell.poll() is not None)
            if shell.poll() is not None:
                fail("the start ended before the shell ran:\n" + read(os.path.join(root, "start.log")))
            if PREBOOT:
                start = read(os.path.join(root, "start.log"))
                for line in ("CE UEFI Loader", "Jumping to the OS image at", "boot: handed over to the OS image",
                             "preboot-os: the OS image runs; its shell on the 480x272 screen"):
                    if line not in start:
                        fail("no %r in the start:\n%s" % (line, start))
            cetool(root, "event", "set", "SYSTEM/QVAddOnManagerComplete")
            want = golden_rows(golden)
            shot = None
            for _ in range(400):
                text = read(debug, "r")
                shot = panel(root)
                if "ErrorDialog::OnInitDialog width = 480, height = 272" in text and shot and want and \
                        shot[:2] == want[:2] and shot[2] == want[2]:
                    break
                cetool(root, "event", "wait", "Global\\QV_BootComplete", "20", check=False)
            text = read(debug, "r")
            if "ERROR!!! QvShell::DisplayFailure CrashCode = 3 ErrCode = 330303" not in text:
                fail("no failure display: " + text[-2000:])
            if os.environ.get("ZVK_UPDATE_GOLDEN") == "1":
                with open(golden, "wb") as f:
                    f.write(png(*shot))
            elif not want or shot is None or shot[:2] != want[:2] or shot[2] != want[2]:
                if shot:
                    with open("boot-480x272-330303.actual.png", "wb") as f:
                        f.write(png(*shot))
                fail("the panel picture differs from %s (boot-480x272-330303.actual.png)" % golden)
        finally:
            shell.kill()
            shell.wait()
    print("PASS")


main()
