#!/usr/bin/env python3
"""Diskwarden's file commands on the partitions TarskParts lays out on a 4 GiB store: the FAT32
partitions it keeps ("PREBOOT", "Backup") and its exFAT partitions DataModel1 and DataModel2
(100 MB each), mounted. On PREBOOT and DataModel1: CreateFiles of 0 and 250 files, CopyFile read
back by mcopy (FAT32) or by the exFAT checker, and by Diskwarden in a new process, SecureErase of
5000 bytes (zeros over them on the image, then the file gone) and of an empty file,
FillPartition at 50 %; on Backup and DataModel2 FillPartition at 100 %; the free space against
fsck.fat -n's cluster count or the exFAT checker's bitmap; each volume checked by fsck.fat -n,
or fsck.exfat -n and the checker, after every command that writes.

diskwardenLayoutE2e.py DISKWARDEN EXFAT-CHECKER CE-CHILD"""
import os
import re
import shutil
import struct
import subprocess
import sys

import dwImages
from dwCheck import check, run, steps
from dwImages import Folder

DISKWARDEN, EXFAT_CHECK, CE_CHILD = (os.path.abspath(a) for a in sys.argv[1:4])
dwImages.TOOLS.update(diskwarden=DISKWARDEN, exfat_check=EXFAT_CHECK, ce_child=CE_CHILD)

PATTERN = b"GaV_208_396_3860"


class Volume:
    """A partition of the laid-out store: its name, first sector and sectors."""

    def __init__(self, d, name, start, count, exfat):
        self.d, self.name, self.start, self.count, self.exfat = d, name, start, count, exfat
        self.path = "\\" + name
        self.tree = os.path.join(d.root, "tree-" + name)

    def extract(self):
        path = os.path.join(self.d.root, "part.img")
        with open(path, "wb") as f:
            f.write(self.d.sectors(self.start, self.count))
        return path

    def fsck(self):
        """(status, text) of fsck.fat -n, or of fsck.exfat -n and the checker (the tree read
        back into self.tree)."""
        img = self.extract()
        if not self.exfat:
            r = subprocess.run(["fsck.fat", "-n", img], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            return r.returncode, r.stdout
        shutil.rmtree(self.tree, ignore_errors=True)
        out = ""
        for cmd in (["fsck.exfat", "-n", img], [sys.executable, EXFAT_CHECK, img, "0", self.tree]):
            r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            out += r.stdout
            if r.returncode:
                return r.returncode, out
        return 0, out

    def clean(self, what):
        code, text = self.fsck()
        check(code == 0, "%s after %s: %s" % (self.name, what, text[-400:]))
        return code == 0

    def free(self):
        """Free bytes: fsck.fat -n's clusters not in use, or the checker's clear bitmap bits."""
        img = self.extract()
        if self.exfat:
            return int(run(sys.executable, EXFAT_CHECK, "--free", img, "0").split()[0])
        out = run("fsck.fat", "-n", img, check=False)
        used, total = (int(v) for v in re.search(r"(\d+)/(\d+) clusters", out).groups())
        with open(img, "rb") as f:
            boot = f.read(512)
        sector, per = struct.unpack_from("<H", boot, 11)[0], boot[13]
        return (total - used) * sector * per

    def files(self, folder=""):
        """The names in a folder: mdir's, or the checker's tree (after fsck)."""
        if self.exfat:
            return sorted(os.listdir(os.path.join(self.tree, folder)))
        at = "%s@@%d" % (self.d.img, self.start * 512)
        out = run("mdir", "-b", "-i", at, "::/" + folder, check=False)
        return sorted(l.rstrip("/").rsplit("/", 1)[-1] for l in out.splitlines() if l.strip())

    def read(self, name):
        """A file's bytes: mcopy's, or the checker's tree (after fsck)."""
        if self.exfat:
            with open(os.path.join(self.tree, name), "rb") as f:
                return f.read()
        out = os.path.join(self.d.root, "read.bin")
        run("mcopy", "-n", "-i", "%s@@%d" % (self.d.img, self.start * 512), "::/" + name, out)
        with open(out, "rb") as f:
            return f.read()

    def image(self):
        return self.d.sectors(self.start, self.count)


def laid_out(top):
    """A 4 GiB store with two FAT32 partitions of 40 MiB, "PREBOOT" and "Backup", then TarskParts
    and Mount: the FAT32 volumes and the exFAT ones DataModel1 and DataModel2 (100 MB each)."""
    d = Folder(top, "layout", 4 << 30, "label: dos\nstart=2048, size=81920, type=c\nstart=83968, size=81920, type=c\n")
    for start, label in ((2048, "PREBOOT"), (83968, "BACKUP")):
        # clusters of one sector: with the 8 mkfs.fat picks for this disk, too few for FAT32's rule
        run("mkfs.fat", "-F", "32", "-s", "1", "--offset", str(start), "-n", label, d.img, "40960")
    d.dw("RenamePart", "DSK1:", "Part00", "PREBOOT")
    d.dw("RenamePart", "DSK1:", "Part01", "Backup")
    out = d.dw("TarskParts", "DSK1:")
    check("Created partition DataModel2" in out and "FAILED" not in out, "TarskParts: %r" % out[-300:])
    out = d.dw("Mount", "DSK1:")
    check(out.endswith("[\\Reserve]\r\n\r\nRemountPartition returned 1\r\n\r\n"), "Mount: %r" % out[-200:])
    table = re.findall(r"start=\s*(\d+), size=\s*(\d+), type=(\w+)", run("sfdisk", "--dump", d.img))
    check(len(table) == 12 and table[:2] == [("2048", "81920", "c"), ("83968", "81920", "c")], "the layout: %r" % table)
    # the two FAT32 entries, the extended one, Core, MachineData, DataModel1, DataModel2
    (one, size1, _), (two, size2, _) = table[5], table[6]
    check(size1 == size2 == "204800", "DataModel1 and DataModel2 have 100 MB: %r" % table[5:7])
    return ((Volume(d, "PREBOOT", 2048, 81920, False), Volume(d, "Backup", 83968, 81920, False)),
            (Volume(d, "DataModel1", int(one), int(size1), True), Volume(d, "DataModel2", int(two), int(size2), True)))


def put(d, name, data):
    """A file of the run folder's root, for CopyFile to take."""
    os.makedirs(os.path.join(d.root, "ce"), exist_ok=True)
    with open(os.path.join(d.root, "ce", name), "wb") as f:
        f.write(data)


def commands(v):
    d, kind = v.d, "exFAT" if v.exfat else "FAT32"
    rc, _ = d.dw_rc("mkdir", v.path + "\\FillFile", program="ce_child")
    check(rc == 0, "%s: the folder FillFile made (%d)" % (kind, rc))
    check(d.dw("CreateFiles", v.path, "S", "0") == "", "%s: CreateFiles of 0 prints nothing" % kind)
    out = d.dw("CreateFiles", v.path, "x", "250")
    check(out == "".join("Createfiles:  at file %d\r\n" % n for n in (0, 100, 200)), "%s: 250 files: %r" % (kind, out))
    if v.clean("CreateFiles"):
        names = v.files("FillFile")
        check(names == sorted(str(n) for n in range(250)), "%s: the 250 names: %r" % (kind, names[:5]))
        check(v.read("FillFile/249") == b"\x08" * 100, "%s: a file of 100 bytes of 8" % kind)

    payload = os.urandom(1 << 20)
    put(d, "src.bin", payload)
    check(d.dw("CopyFile", "\\src.bin", v.path + "\\copy.bin") == "", "%s: a copy prints nothing" % kind)
    check(d.dw("CopyFile", v.path + "\\copy.bin", "\\back.bin") == "", "%s: a copy out prints nothing" % kind)
    with open(os.path.join(d.root, "ce", "back.bin"), "rb") as f:
        check(f.read() == payload, "%s: the copy read back by another run" % kind)
    if v.clean("CopyFile"):
        check(v.read("copy.bin") == payload, "%s: the copy read back by %s" % (kind, "the checker" if v.exfat else "mcopy"))

    marker = bytes((i * 7 + 3) % 251 + 1 for i in range(5000))
    put(d, "erase.bin", marker)
    put(d, "empty.bin", b"")
    d.dw("CopyFile", "\\erase.bin", v.path + "\\erase.bin")
    d.dw("CopyFile", "\\empty.bin", v.path + "\\empty.bin")
    at = v.image().find(marker)
    check(at > 0, "%s: the file's data is on the image" % kind)
    out = d.dw("SecureErase", v.path + "\\erase.bin")
    check("File Size: 0, 5000\r\n" in out and "returned" not in out
          and out.endswith("Finished overwriting file: %s\\erase.bin with 5000 bytes\r\n" % v.path),
          "%s: SecureErase: %r" % (kind, out[-200:]))
    check(v.image()[at:at + 5000] == bytes(5000), "%s: 5000 zero bytes where the file was" % kind)
    out = d.dw("SecureErase", v.path + "\\empty.bin")
    check("File Size: 0, 0\r\n" in out and out.endswith("with 0 bytes\r\n"), "%s: an empty file: %r" % (kind, out[-120:]))
    if v.clean("SecureErase"):
        left = v.files()
        check("erase.bin" not in left and "empty.bin" not in left, "%s: both files gone: %r" % (kind, left))

    before = v.free()
    out = d.dw("FillPartition", v.path, "y", "50")
    after = v.free()
    reserve = before // 100 * 50
    # the final file is sized to leave 4096 bytes above the reserve; its last cluster may take
    # them and up to a cluster of 16 KB more
    check("returned" not in out and "Failed" not in out and reserve - 16384 <= after <= reserve + (1 << 20),
          "%s: 50 %%: %d of %d bytes left, the reserve %d: %r" % (kind, after, before, reserve, out[-200:]))
    if v.clean("FillPartition 50"):
        check(v.read("copy.bin") == payload, "%s: the copy is as it was" % kind)


def fill(v):
    """FillPartition at 100 % on a volume of its own."""
    kind = "exFAT" if v.exfat else "FAT32"
    out = v.d.dw("FillPartition", v.path, "y", "100")
    after = v.free()
    check("returned" not in out and "Failed" not in out and after <= 32768,
          "%s: 100 %%: %d bytes left: %r" % (kind, after, out[-200:]))
    if v.clean("FillPartition 100"):
        data = v.read("FillFile0")
        check(len(data) >= 16 << 20 and data[:1 << 20] == PATTERN * (1 << 16), "%s: the fill file's pattern" % kind)


def layout(top):
    for first, second in laid_out(top):
        commands(first)
        fill(second)


sys.exit(steps("diskwarden-layout-", layout))
