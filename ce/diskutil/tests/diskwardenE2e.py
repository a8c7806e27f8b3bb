#!/usr/bin/env python3
"""Diskwarden as a program, run as `./run ce Diskwarden ...` runs it (WINCE_RUN_DIR names the run
folder), on disk images that sfdisk, mkfs.fat, mkfs.exfat and mcopy made: every store and
partition command against its golden text, each change read back with sfdisk --dump, blkid,
fatlabel, exfatlabel and fsck; ReadOnly on three logical partitions; runs cut at every sector
write of CreatePart and DeletePart leave a table sfdisk reads as before or after; TarskParts on a
4 GiB image holding a FAT32 "PREBOOT" partition, twice.

diskwardenE2e.py DISKWARDEN GOLDEN-FOLDER   (ZVK_UPDATE_GOLDEN=1 rewrites the goldens)"""
import hashlib
import os
import re
import shutil
import subprocess
import sys

from dwCheck import check, run, steps

DISKWARDEN, GOLDEN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
UPDATE = os.environ.get("ZVK_UPDATE_GOLDEN") == "1"


class Folder:
    def __init__(self, top, name, size, script):
        self.root = os.path.join(top, name)
        os.makedirs(os.path.join(self.root, "wince"))
        self.img = os.path.join(self.root, "disk.img")
        with open(self.img, "wb") as f:
            f.truncate(size)
        run("sfdisk", "-q", self.img, input=script)
        self.stores("DSK1:\tdisk.img\tHard Disk\t0x1\t0x0\tTarsk Disk 4\tSN0042\n")

    def stores(self, text):
        with open(os.path.join(self.root, "wince", "stores.list"), "w") as f:
            f.write(text)

    def dw(self, *args, cut=None):
        env = dict(os.environ, WINCE_RUN_DIR=self.root)
        env.pop("WINCE_STORE_CUT", None)
        if cut:
            env["WINCE_STORE_CUT"] = str(cut)
        r = subprocess.run([DISKWARDEN, *args], env=env, stdout=subprocess.PIPE, timeout=120)
        return r.returncode, r.stdout.decode("utf-8", "replace")

    def dump(self):
        """(start, size, type) of each partition sfdisk reads."""
        out = run("sfdisk", "--dump", self.img)
        return [tuple(m) for m in re.findall(r"start=\s*(\d+), size=\s*(\d+), type=(\w+)", out)]

    def extract(self, start, count, name="part.img"):
        path = os.path.join(self.root, name)
        with open(self.img, "rb") as src, open(path, "wb") as dst:
            src.seek(start * 512)
            left = count * 512
            while left:
                chunk = src.read(min(left, 1 << 20))
                dst.write(chunk)
                left -= len(chunk)
        return path

    def blkid(self, start):
        out = run("blkid", "-p", "-O", str(start * 512), self.img, check=False)
        return dict(re.findall(r'(\w+)="([^"]*)"', out))


def golden(name, text):
    path = os.path.join(GOLDEN, name + ".txt")
    if UPDATE:
        with open(path, "w", newline="") as f:
            f.write(text)
        return
    try:
        with open(path, newline="") as f:
            want = f.read()
    except FileNotFoundError:
        want = None
    check(text == want, "golden %s:\n%r\n--- want ---\n%r" % (name, text, want))


# A FAT32 "PREBOOT" primary with a file, an extended partition with an exFAT, a FAT16 and an
# unformatted logical partition.
SCRIPT = ("label: dos\nlabel-id: 0x1234abcd\nstart=2048, size=204800, type=c\nstart=206848, type=5\n"
          "start=208896, size=40960, type=7\nstart=251904, size=40960, type=6\nstart=294912, size=10240, type=7\n")


def standard(top, name):
    d = Folder(top, name, 256 << 20, SCRIPT)
    run("mkfs.fat", "-F", "32", "--offset", "2048", "-n", "PREBOOT", d.img, "102400")
    note = os.path.join(top, "note.txt")
    with open(note, "w") as f:
        f.write("preboot\n")
    run("mcopy", "-i", d.img + "@@" + str(2048 * 512), note, "::/note.txt")
    ex = os.path.join(top, "ex.img")
    with open(ex, "wb") as f:
        f.truncate(40960 * 512)
    run("mkfs.exfat", "-L", "Logs", ex)
    with open(ex, "rb") as src, open(d.img, "r+b") as dst:
        dst.seek(208896 * 512)
        dst.write(src.read())
    run("mkfs.fat", "-F", "16", "--offset", "251904", "-n", "OLDDATA", d.img, "20480")
    return d


def commands(top):
    d = standard(top, "commands")
    rc, out = d.dw()
    check(rc == 0, "no word: exit 0")
    golden("help", out)
    for name, args in [("liststores", ["ListStores"]), ("listparts", ["ListParts", "DSK1:"]),
                       ("showmount", ["ShowMount"]), ("listparts-usage", ["ListParts"]),
                       ("listparts-nodisk", ["ListParts", "DSK7:"]), ("createpart-usage", ["CreatePart", "DSK1:"]),
                       ("uiperf-usage", ["UIPerf", "DSK1:"])]:
        rc, out = d.dw(*args)
        check(rc == 0, name + ": exit 0")
        golden(name, out)
    # Rename: the partition and the FAT16 boot-sector label.
    rc, out = d.dw("RenamePart", "DSK1:", "Part02", "Data")
    golden("renamepart", out)
    check(d.blkid(251904).get("LABEL_FATBOOT") == "Data", "rename writes the boot-sector label")
    # A name another partition holds: the rename fails and says so, though the mount that
    # follows succeeds.
    rc, out = d.dw("RenamePart", "DSK1:", "Part00", "Data")
    listing = d.dw("ListParts", "DSK1:")[1]
    check(re.fullmatch(r"\r\nNamePartition returned (\d+)\r\n\r\n", out) and "returned 1\r" not in out
          and "Part: Part00" in listing and "Vol: \\Part00" in listing, "a rename to a taken name: %r %r" % (out, listing))
    # Create a logical partition ("Extended" is a standard one: no room for a primary here).
    before = d.dump()
    rc, out = d.dw("CreatePart", "DSK1:", "NewPart", "80", "EXT")
    golden("createpart", out)
    after = d.dump()
    check(after == before + [("307200", "163840", "c")], "CreatePart ext: %r" % after)
    rc, out = d.dw("CreatePart", "DSK1:", "Other", "20", "Extended")
    golden("createpart-std", out)
    check(d.dump() == after, "CreatePart Extended made nothing in a full MBR")
    # Format it both ways; the format is what fsck and blkid read.
    rc, out = d.dw("FormatPart", "DSK1:", "NewPart", "exfat", "16")
    golden("formatpart-exfat", out)
    info = d.blkid(307200)
    check(info.get("TYPE") == "exfat", "FormatPart exfat: %r" % info)
    part = d.extract(307200, 163840)
    check(subprocess.run(["fsck.exfat", "-n", part], stdout=subprocess.DEVNULL).returncode == 0, "fsck.exfat -n")
    rc, out = d.dw("FormatPart", "DSK1:", "NewPart", "fat", "1")
    golden("formatpart-fat", out)
    info = d.blkid(307200)
    check(info.get("VERSION") == "FAT32" and info.get("LABEL_FATBOOT") == "NewPart", "FormatPart fat: %r" % info)
    part = d.extract(307200, 163840)
    check(subprocess.run(["fsck.fat", "-n", part], stdout=subprocess.DEVNULL).returncode == 0, "fsck.fat -n")
    check(("307200", "163840", "c") in d.dump(), "the type follows the format")
    rc, out = d.dw("ScanPartition", "DSK1:", "NewPart")
    golden("scanpartition", out)
    rc, out = d.dw("FormatPart", "DSK1:", "Missing", "fat", "1")
    golden("formatpart-missing", out)
    # Labels: blank the exFAT one, then Mount names partitions by their labels.
    rc, out = d.dw("BlankLabel", "DSK1:", "Part01")
    golden("blanklabel", out)
    part = d.extract(208896, 40960)
    check(run("exfatlabel", part, check=False).strip().endswith("label:"), "exfatlabel after BlankLabel")
    rc, out = d.dw("BlankLabel", "DSK1:", "Part00")
    part = d.extract(2048, 204800)
    check(run("fatlabel", part).strip() in ("", "NO NAME") and "note" in run("mdir", "-b", "-i", part, "::/").lower(),
          "a blanked FAT label keeps the root directory")
    check(subprocess.run(["fsck.fat", "-n", part], stdout=subprocess.DEVNULL).returncode == 0, "fsck.fat after blank")
    rc, out = d.dw("DeletePart", "DSK1:", "NewPart")
    golden("deletepart", out)
    check(d.dump() == before, "DeletePart")
    rc, out = d.dw("DeletePart", "DSK1:", "NewPart")
    golden("deletepart-missing", out)
    rc, out = d.dw("RemountPart", "DSK1:", "Data")
    golden("remountpart", out)
    with open(d.img + ".parts") as f:
        names = f.read()
    with open(d.img + ".parts", "w") as f:
        f.write(names.replace("\t1\n", "\t0\n"))
    rc, out = d.dw("Mount", "DSK1:")
    golden("mount", out)
    rc, out = d.dw("ShowMount")
    golden("showmount-after", out)
    # Nine stores: eight listed after the more-than line; eight: no such line.
    for n in (8, 9):
        d.stores("".join("DSK%d:\tdisk.img\tStore %d\t0x1\t0x0\tM\tS\n" % (i, i) for i in range(1, n + 1)))
        rc, out = d.dw("ListStores")
        more = "\r\nMore than 8 drives found. Only first 8 listed\r\n\r\n"
        check(out.count("store: ") == 8 and out.startswith(more) == (n == 9), "ListStores of %d stores" % n)
    d.stores("DSK1:\tdisk.img\tHard Disk\t0x1\t0x0\tTarsk Disk 4\tSN0042\n")
    rc, out = d.dw("FormatStore", "DSK1:")
    golden("formatstore", out)
    check(d.dump() == [], "FormatStore leaves an empty table")


def readonly(top):
    d = standard(top, "readonly")
    for name, record in [("Part01", 206848), ("Part02", 249856), ("Part03", 292864)]:
        rc, out = d.dw("ReadOnly", "DSK1:", name)
        golden("readonly-" + name.lower(), out)
        with open(d.img, "rb") as f:
            f.seek(record * 512 + 446)
            check(f.read(1) == b"\x02", "ReadOnly %s marks its EBR entry" % name)
    with open(d.img, "rb") as f:
        f.seek(446)
        check(f.read(1) == b"\x00", "the MBR entry stays")
    check(len(d.dump()) == 5, "sfdisk still reads the table")
    rc, out = d.dw("ReadOnly", "DSK1:", "Nothing")
    golden("readonly-missing", out)


def cuts(top):
    base = standard(top, "cuts")
    pristine = os.path.join(top, "pristine.img")
    shutil.copyfile(base.img, pristine)
    variants = [("CreatePart", ["CreatePart", "DSK1:", "NewPart", "20", "ext"]),
                ("CreatePart head", ["CreatePart", "DSK1:", "Head", "1", "ext"]),
                ("DeletePart", ["DeletePart", "DSK1:", "Part02"]),
                ("DeletePart head", ["DeletePart", "DSK1:", "Part01"])]
    for what, args in variants:
        shutil.copyfile(pristine, base.img)
        if os.path.exists(base.img + ".parts"):
            os.unlink(base.img + ".parts")
        if what == "CreatePart head":
            base.dw("DeletePart", "DSK1:", "Part01")
            base.dw("DeletePart", "DSK1:", "Part01")  # the next moved into the head
            base.dw("DeletePart", "DSK1:", "Part01")
        start = base.img + ".start"
        shutil.copyfile(base.img, start)
        names = open(base.img + ".parts").read() if os.path.exists(base.img + ".parts") else ""
        before = base.dump()
        base.dw(*args)
        after = base.dump()
        check(before != after, what + " changes the table")
        for n in range(1, 20):
            shutil.copyfile(start, base.img)
            with open(base.img + ".parts", "w") as f:
                f.write(names)
            rc, _ = base.dw(*args, cut=n)
            got = base.dump()
            check(got in (before, after), "%s cut at write %d: %r" % (what, n, got))
            if rc == 0:
                check(got == after, "%s ran through at %d" % (what, n))
                break
        else:
            check(False, what + " never ran through")


def tarsk(top):
    d = Folder(top, "tarsk", 4 << 30, "label: dos\nlabel-id: 0x0badcafe\nstart=2048, size=204800, type=c\n")
    run("mkfs.fat", "-F", "32", "--offset", "2048", "-n", "PREBOOT", d.img, "102400")

    def prebootHash():
        h = hashlib.sha256()
        with open(d.img, "rb") as f:
            f.seek(2048 * 512)
            for _ in range(100):
                h.update(f.read(1 << 20))
        return h.hexdigest()

    fat = prebootHash()
    rc, out = d.dw("TarskParts", "DSK1:")
    golden("tarskparts", out)
    layout = d.dump()
    names = ["Core", "MachineData", "DataModel1", "DataModel2", "CtbData", "Interrupt", "Customer", "Extensible",
             "Reserve"]
    check(layout[0] == ("2048", "204800", "c") and layout[1][2] == "5", "the preboot and extended entries: %r" % layout)
    sizes = [int(s) for _, s, _ in layout[2:]]
    want = [614400, 409600, 204800, 204800, 614400, 614400, 2097152]
    check(sizes[:7] == want, "fixed sizes: %r" % sizes)
    check(len(sizes) == 9 and sizes[8] == 921600, "the reserve: %r" % sizes)
    for (start, size, _), name in zip(layout[2:], names):
        info = d.blkid(int(start))
        check(info.get("TYPE") == "exfat" and info.get("LABEL") == name, "%s: %r" % (name, info))
    part = d.extract(int(layout[2][0]), int(layout[2][1]))
    check(subprocess.run(["fsck.exfat", "-n", part], stdout=subprocess.DEVNULL).returncode == 0, "fsck.exfat Core")
    check(run("exfatlabel", part).strip().endswith("Core"), "exfatlabel Core")
    os.unlink(part)
    check(prebootHash() == fat, "the FAT32 range is untouched")
    rc, out = d.dw("TarskParts", "DSK1:")
    check(out.count("Deleted partition: ") == 9 and "PREBOOT" not in out, "second run deletes the nine")
    check(d.dump() == layout, "second run starts over: %r" % d.dump())
    check(prebootHash() == fat, "the FAT32 range is untouched again")
    rc, out = d.dw("TarskParts")
    golden("tarskparts-usage", out)


sys.exit(steps("diskwarden-", commands, readonly, cuts, tarsk))
