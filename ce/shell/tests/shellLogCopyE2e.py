#!/usr/bin/env python3
"""QvShell as a program started with ShellDiagnostics bit 0 (set with cetool): the internal
"MACHINEDATA" partition's log tree lands as QvLogs.zip on the USB disk's FAT partition (read
back with mtools and python's zipfile), the boot list does not run, the variable is gone, and
the next start boots.

shellLogCopyE2e.py QVSHELL CETOOL"""
import io
import os
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shellE2e  # noqa: E402
from shellE2e import fail, read  # noqa: E402

QVSHELL, CETOOL = sys.argv[1], sys.argv[2]
ENTRY = "SOFTWARE\\Varnoth\\DXR\\Tarsk\\ShellSettings\\Boot\\app"
PRE = "SOFTWARE\\Varnoth\\DXR\\Tarsk\\ShellSettings\\PreBoot\\p"


def cetool(root, *args, check=True):
    return shellE2e.cetool(CETOOL, root, *args, check=check)


def sh(cmd, cwd):
    r = subprocess.run(cmd, shell=True, cwd=cwd, capture_output=True, text=True, timeout=120,
                       env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    if r.returncode != 0:
        fail("%s: %s %s" % (cmd, r.stdout, r.stderr))
    return r.stdout


def image(root, name, label):
    """A 48 MiB image with one FAT32 partition at 1 MiB."""
    sh("truncate -s 48M %s && printf 'label: dos\\nstart=2048, size=81920, type=c\\n' | sfdisk -q %s"
       " && mkfs.fat -F 32 --offset 2048 -n %s %s 40960 >/dev/null" % (name, name, label, name), root)


def archive(root):
    """The names in QvLogs.zip on the USB disk, or None while it is not there or not whole."""
    r = subprocess.run("mcopy -n -i usb.img@@1048576 ::/QvLogs/QvLogs.zip -", shell=True, cwd=root,
                       capture_output=True, timeout=60, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    if r.returncode != 0 or not r.stdout:
        return None
    try:
        z = zipfile.ZipFile(io.BytesIO(r.stdout))
        return None if z.testzip() is not None else sorted(z.namelist())
    except zipfile.BadZipFile:
        return None


def main():
    with tempfile.TemporaryDirectory(prefix="qvshell-logcopy-") as root:
        env = dict(os.environ, WINCE_RUN_DIR=root, WINCE_CLOCK_RATE="20")
        debug = os.path.join(root, "wince", "debug.log")
        image(root, "usb.img", "STICK")
        image(root, "internal.img", "MACHINEDATA")
        sh("printf 'one\\n' > a.txt && mmd -i internal.img@@1048576 ::/log ::/log/engine"
           " && mcopy -i internal.img@@1048576 a.txt ::/log/boot.txt"
           " && mcopy -i internal.img@@1048576 a.txt ::/log/engine/e1.txt", root)
        os.makedirs(os.path.join(root, "wince"), exist_ok=True)
        with open(os.path.join(root, "wince", "stores.list"), "w") as f:
            f.write("DSK1:\tusb.img\tUSB Disk\t0x40000400\t0x0\tStick\tU1\n"
                    "DSK2:\tinternal.img\tHard Disk\t0x1\t0x0\tDisk\tD1\n")
        # A boot would run this entry at once.
        marker = os.path.join(root, "booted")
        os.makedirs(os.path.join(root, "ce", "bin"), exist_ok=True)
        for name, body, entry in (("app.sh", "echo ran >> '%s'\n" % marker, ENTRY), ("pre.sh", "exit 0\n", PRE)):
            script = os.path.join(root, "ce", "bin", name)
            with open(script, "w") as f:
                f.write("#!/bin/dash\n" + body)
            os.chmod(script, 0o755)
            cetool(root, "reg", "set", entry, "Priority", "dword", "0")
            cetool(root, "reg", "set", entry, "Program", "sz", "\\bin\\" + name)
        cetool(root, "nv", "set", "ShellDiagnostics", "PlatformVendor", "u32", "1")
        shell = subprocess.Popen([QVSHELL, "-noservices"], env=env, stderr=subprocess.DEVNULL)
        try:
            names = []

            def landed():
                names[:] = archive(root) or []
                return bool(names)
            shellE2e.until(CETOOL, root, "QvLogs.zip on the USB disk", landed)
            if names != ["MachineData/log/boot.txt", "MachineData/log/engine/e1.txt"]:
                fail("archive entries: %s" % names)
            text = read(debug)
            if "QvShell: diagnostics start: no boot" not in text or "GrabLogs: retval=1 err=0" not in text:
                fail("debug log: %s" % text[-2000:])
            if cetool(root, "nv", "get", "ShellDiagnostics", "PlatformVendor", "u32", check=False).returncode == 0:
                fail("ShellDiagnostics is still set")
            if read(marker):
                fail("the boot list ran on a diagnostics start")
        finally:
            shell.kill()
            shell.wait()
        # The next start boots the list.
        shell = subprocess.Popen([QVSHELL, "-noservices"], env=env, stderr=subprocess.DEVNULL)
        try:
            shellE2e.until(CETOOL, root, "the next start's initialisation",
                           lambda: read(debug).count("QvShell -> Initialized!") == 2)
            cetool(root, "event", "set", "SYSTEM/QVAddOnManagerComplete")
            shellE2e.until(CETOOL, root, "the boot list on the next start",
                           lambda: read(marker) == "ran\n" or "SHELL BOOT COMPLETE" in read(debug))
            if read(marker) != "ran\n":
                fail("the next start did not boot: " + read(debug)[-3000:])
        finally:
            shell.kill()
            shell.wait()
    print("PASS")


main()
