#!/usr/bin/env python3
"""Diskwarden's file commands on the partitions TarskParts lays out on a 4 GiB store: the FAT32
partitions it keeps ("PREBOOT", "Backup", "Jobs") and its exFAT partitions, mounted. On PREBOOT and DataModel1: CreateFiles of 0 and 250 files, CopyFile read
back by mcopy (FAT32) or by the exFAT checker, and by Diskwarden in a new process, SecureErase of
5000 bytes (zeros over them on the image, then the file gone) and of an empty file,
FillPartition at 50 %; on Backup and DataModel2 FillPartition at 100 %; the free space against
fsck.fat -n's cluster count or the exFAT checker's bitmap. On the exFAT "Customer" (1 GB), then
on a FAT32 partition renamed Customer once that is deleted: MonoPrint of 25 files (ten jobs),
MultipleFiles with 0 and 100 threads, DebugTest, whose two files read back by mcopy or the
checker equal what another run reads. Each volume is checked by fsck.fat -n, or fsck.exfat -n
and the checker, after every command that writes.

diskwardenLayoutE2e.py DISKWARDEN EXFAT-CHECKER CE-CHILD"""
import os
import re
import struct
import subprocess
import sys

import dwImages
from dwCheck import check, run, steps
from dwImages import Folder, exfat_fsck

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
        """The partition as an image of its own (holes kept)."""
        path = os.path.join(self.d.root, "part.img")
        if os.path.exists(path):
            os.unlink(path)
        run("dd", "if=" + self.d.img, "of=" + path, "bs=1M", "iflag=skip_bytes,count_bytes", "conv=sparse",
            "skip=%d" % (self.start * 512), "count=%d" % (self.count * 512), "status=none")
        return path

    def fsck(self):
        """(status, text) of fsck.fat -n, or of fsck.exfat -n and the checker (the tree read
        back into self.tree)."""
        img = self.extract()
        if not self.exfat:
            r = subprocess.run(["fsck.fat", "-n", img], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            return r.returncode, r.stdout
        return exfat_fsck(img, self.tree)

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
    d = Folder(top, "layout", 4 << 30, "label: dos\nstart=2048, size=81920, type=c\nstart=83968, size=81920, type=c\n"
               "start=165888, size=409600, type=c\n")
    for start, size, label in ((2048, 40960, "PREBOOT"), (83968, 40960, "BACKUP"), (165888, 204800, "JOBS")):
        # clusters of one sector: with the 8 mkfs.fat picks for this disk, too few for FAT32's rule
        run("mkfs.fat", "-F", "32", "-s", "1", "--offset", str(start), "-n", label, d.img, str(size))
    for part, name in (("Part00", "PREBOOT"), ("Part01", "Backup"), ("Part02", "Jobs")):
        d.dw("RenamePart", "DSK1:", part, name)
    out = d.dw("TarskParts", "DSK1:")
    check("Created partition DataModel2" in out and "FAILED" not in out, "TarskParts: %r" % out[-300:])
    out = d.dw("Mount", "DSK1:")
    check(out.endswith("[\\Reserve]\r\n\r\nRemountPartition returned 1\r\n\r\n"), "Mount: %r" % out[-200:])
    table = re.findall(r"start=\s*(\d+), size=\s*(\d+), type=(\w+)", run("sfdisk", "--dump", d.img))
    check(len(table) == 13 and table[:3] == [("2048", "81920", "c"), ("83968", "81920", "c"), ("165888", "409600", "c")],
          "the layout: %r" % table)
    # the three FAT32 entries, the extended one, Core, MachineData, DataModel1, DataModel2, CtbData,
    # Interrupt, Customer
    (one, size1, _), (two, size2, _), (customer, size3, _) = table[6], table[7], table[10]
    check(size1 == size2 == "204800" and size3 == "2097152", "DataModel1, DataModel2, Customer: %r" % table[6:11])
    return ((Volume(d, "PREBOOT", 2048, 81920, False), Volume(d, "Backup", 83968, 81920, False)),
            (Volume(d, "DataModel1", int(one), int(size1), True), Volume(d, "DataModel2", int(two), int(size2), True)),
            (Volume(d, "Customer", int(customer), int(size3), True), Volume(d, "Jobs", 165888, 409600, False)))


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


def jobs(v):
    """The print jobs and the debug test on the volume named "Customer"; 100 threads on a fast
    clock (their 10-second waits)."""
    d, kind = v.d, "exFAT" if v.exfat else "FAT32"
    out = d.dw("MonoPrint", "Customer", "TestFile", "25")
    check(out.count("SimulateMonoPrintFile: file: Customer\\TestFile") == 10 and "ERROR" not in out
          and "SUCCESS: (Customer\\TestFile9)  Read buffer MATCHES write buffer\r\n" in out,
          "%s: MonoPrint as ten jobs: %r" % (kind, out[-300:]))
    os.environ["WINCE_CLOCK_RATE"] = "1000"
    try:
        out = d.dw("MultipleFiles", "Customer", "TestFile", "0")
        check(out == "NumThreads: 0\r\nWaiting 10 seconds for threads to finish\r\n", "%s: no threads: %r" % (kind, out))
        out = d.dw("MultipleFiles", "Customer", "TestFile", "100")
    finally:
        del os.environ["WINCE_CLOCK_RATE"]
    check(out.startswith("NumThreads: 100\r\n") and out.count("Read buffer MATCHES write buffer\r\n") == 100
          and "ERROR" not in out, "%s: 100 threads: %r" % (kind, out[:300]))
    out = d.dw("DebugTest")
    check(out.count("SUCCESS") == 6 and "ERROR" not in out, "%s: DebugTest: %r" % (kind, out))
    if v.clean("the print jobs"):
        names = v.files()
        check(not any(n.upper().startswith("TESTFILE") for n in names), "%s: the jobs' files deleted: %r" % (kind, names))
        for name in ("random.txt", "NonRandom.txt"):
            check(d.dw("CopyFile", "\\Customer\\" + name, "\\" + name) == "", "%s: %s copied out" % (kind, name))
            with open(os.path.join(d.root, "ce", name), "rb") as f:
                mine = f.read()
            theirs = v.read(name)
            check(len(theirs) == 487424 and theirs == mine,
                  "%s: %s as %s reads it, and another run" % (kind, name, "the checker" if v.exfat else "mcopy"))


def layout(top):
    volumes = laid_out(top)
    for first, second in volumes[:2]:
        commands(first)
        fill(second)
    customer, fat = volumes[2]
    jobs(customer)
    # the FAT32 volume takes the name "Customer" in its turn
    d = customer.d
    out = d.dw("DeletePart", "DSK1:", "Customer") + d.dw("RenamePart", "DSK1:", "Jobs", "Customer")
    listing = d.dw("ListParts", "DSK1:")
    check(re.search(r"Part: Customer +Fmt:FAT32.*\r\n.*Vol: \\Customer\r\n", listing) and listing.count("Customer") == 2,
          "the FAT32 volume renamed Customer: %r %r" % (out, listing))
    fat.name, fat.path = "Customer", "\\Customer"
    jobs(fat)


sys.exit(steps("diskwarden-layout-", layout))
