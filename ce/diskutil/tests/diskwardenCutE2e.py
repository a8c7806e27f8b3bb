#!/usr/bin/env python3
"""Power cuts through Diskwarden's file writes: FillPartition, CopyFile and SecureErase on a FAT32
and on an exFAT partition, each cut (WINCE_STORE_CUT) at a few of the sector writes it makes,
counted from an uncut run of the same command; and MoveFileW of a file into another folder (on
FAT32 also into a full folder, which grows by a cluster), made by the layer's test program.
After each cut the volume checks clean with fsck.fat -n / fsck.exfat -n and the exFAT checker,
but for what a cut cannot avoid on that file system; a file closed before the cut reads back
whole, the file being written holds only what was written to it, a moved file is whole under
its old name, its new one or both; then the command runs again, uncut, and does its work.

diskwardenCutE2e.py DISKWARDEN EXFAT-CHECKER CE-CHILD [FAT32|exFAT ...]"""
import copy
import os
import re
import shutil
import subprocess
import sys

import dwImages
from dwCheck import check, run, steps
from dwImages import ExFat, Fat

DISKWARDEN, EXFAT_CHECK, CE_CHILD = (os.path.abspath(a) for a in sys.argv[1:4])
dwImages.TOOLS.update(diskwarden=DISKWARDEN, exfat_check=EXFAT_CHECK, ce_child=CE_CHILD)

PATTERN = b"GaV_208_396_3860"
KEEP = bytes((i * 13 + 5) % 253 for i in range(70000))
SOURCE = bytes((i * 31 + 7) % 241 for i in range(150000))
OLD = bytes((i * 17 + 11) % 239 for i in range(250000))
ERASE = bytes((i * 7 + 3) % 251 + 1 for i in range(20000))
MOVE = bytes((i * 11 + 9) % 247 for i in range(30000))
MOVED = "moved file with a long name.bin"
# Four names of three slots each in a folder of one 512-byte cluster: with "." and "..", 14 of its
# 16 slots are taken, and the moved file's four slots make the folder grow.
FULL = ["full entry number %d.txt" % i for i in range(4)]

# What fsck.fat -n may find after a cut: clusters taken in the FAT by no file (the open file's
# new clusters, linked before its entry takes them in), the information sector's free count
# behind the FAT, and the two FATs apart (a sector of the first written, its copy not yet; fsck
# keeps the first, the newer). Each loses at most what was not yet written.
FAT_CUT = [r"Reclaimed \d+ unused clusters? \(\d+ bytes\)\.$", r"Free cluster summary wrong \(\d+ vs\. really \d+\)$",
           r"  Auto-correcting\.$", r"FATs differ but appear to be intact\.$", r"  Using first FAT\.$",
           r"Leaving filesystem unchanged\.$", r"fsck\.fat \d", r"\S+: \d+ files, \d+/\d+ clusters$"]


# Between a move's two writes the file has two entries naming its clusters.
FAT_SHARED = [r"/.*$", r"  share clusters\.$", r"  Truncating second to 0 bytes\.$", r"  File size is .*",
              r"  Truncating file to 0 bytes\.$"]


def fat_ok(text, shared=False):
    """The lines of fsck.fat -n none of FAT_CUT (and FAT_SHARED when shared) allows."""
    allowed = FAT_CUT + (FAT_SHARED if shared else [])
    return [l for l in text.splitlines() if l.strip() and not any(re.match(p, l) for p in allowed)]


class FatCut:
    kind = "FAT32"

    def __init__(self, vol):
        self.v = vol

    def put(self, name, data):
        self.v.put(data, "::/" + name)

    def files(self):
        """The files of the root folder and of its folders, by path ("Moved/x.bin")."""
        out = {}
        for l in run("mdir", "-/", "-b", "-i", self.v.at, "::/", check=False).splitlines():
            if l.startswith("::/") and not l.endswith("/") and l.count("/") <= 2:
                out[l[3:]] = self.v.read(l)
        return out

    def fsck(self, cut, shared=False):
        code, text = self.v.fsck()
        bad = fat_ok(text, shared) if cut else text.splitlines()
        return code == 0 or not bad, text


class ExfatCut:
    kind = "exFAT"

    def __init__(self, vol):
        self.v = vol

    def put(self, name, data):
        src = os.path.join(self.v.d.root, "ce", "put.bin")
        with open(src, "wb") as o:
            o.write(data)
        check(self.v.d.dw("CopyFile", "\\put.bin", "\\Customer\\" + name.replace("/", "\\")) == "",
              "exFAT: %s put" % name)
        os.remove(src)

    def files(self):
        """The files of the root folder and of its folders, by path, as the checker's reader gave
        them at the last fsck()."""
        out = {}
        for top, dirs, names in os.walk(self.v.tree):
            rel = os.path.relpath(top, self.v.tree)
            if rel.count(os.sep) == 0:
                for n in names:
                    path = n if rel == "." else rel + "/" + n
                    out[path] = self.v.read(path)
        return out

    def fsck(self, cut, shared=False):
        """fsck.exfat -n passes or finds only a chain longer than its file (and, when shared, a
        moved file's clusters taken by both its entry sets); the checker (--cut after a cut) finds
        at most lost clusters, the dirty flag and a file named twice; its reader gives the tree."""
        img = os.path.join(self.v.d.root, "fsck.img")
        with open(img, "wb") as f:
            f.write(self.v.d.sectors(2048, 81920))
        r = subprocess.run(["fsck.exfat", "-n", img], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        errors = re.findall(r"ERROR: [^:]*: (.*)", r.stdout)
        allowed = ("more clusters are allocated",) + (("cluster is already allocated for the other file",) if shared else ())
        ok = r.returncode == 0 or (cut and errors and all(e.startswith(allowed) for e in errors))
        shutil.rmtree(self.v.tree, ignore_errors=True)
        c = subprocess.run([sys.executable, EXFAT_CHECK] + (["--cut"] if cut else []) + [img, "0", self.v.tree],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return ok and c.returncode == 0, r.stdout + c.stdout


def clone(fs, top, name):
    """A copy of fs's run folder as a new volume of the same kind."""
    root = os.path.join(top, name)
    subprocess.run(["cp", "-a", "--sparse=always", fs.v.d.root, root], check=True)
    v = copy.copy(fs.v)
    v.d = copy.copy(fs.v.d)
    v.d.root, v.d.img = root, os.path.join(root, "disk.img")
    if isinstance(v, Fat):
        v.at = v.d.img + "@@" + str(2048 * 512)
    else:
        v.tree = os.path.join(root, "tree")
    return type(fs)(v)


def template(top, kind):
    """A volume holding keep.bin, erase.bin, old.bin, move.bin, the folder Moved and the folder
    Full with the FULL files, and src.bin in the root folder."""
    fs = FatCut(Fat(top, "fat-template")) if kind == "FAT32" else ExfatCut(ExFat(top, "exfat-template"))
    os.makedirs(os.path.join(fs.v.d.root, "ce"), exist_ok=True)
    fs.put("keep.bin", KEEP)
    fs.put("erase.bin", ERASE)
    fs.put("old.bin", OLD)
    fs.put("move.bin", MOVE)
    for folder in ("Moved", "Full"):
        rc, _ = fs.v.d.dw_rc("mkdir", "\\Customer\\" + folder, program="ce_child")
        check(rc == 0, "%s: the folder %s made (%d)" % (kind, folder, rc))
    for n in FULL:
        fs.put("Full/" + n, n.encode())
    with open(os.path.join(fs.v.d.root, "ce", "src.bin"), "wb") as o:
        o.write(SOURCE)
    return fs


def pattern(n):
    return (PATTERN * (n // len(PATTERN) + 1))[:n]


def fill_check(files, closed):
    """Every fill file holds the pattern; those closed before the cut have their whole size."""
    fills = sorted((n for n in files if n.startswith("FillFile")), key=lambda n: (n.endswith("FinalFile"), n))
    bad = [n for n in fills if files[n] != pattern(len(files[n]))]
    short = [n for n in fills[:-1] if closed and len(files[n]) != closed.get(n)]
    return not bad and not short, "fill files %s: not the pattern %s, short %s" % (
        {n: len(files[n]) for n in fills}, bad, short)


def copy_check(files, closed, name="copy.bin", was=None):
    """The copy is absent or the file as it was, or holds the source's first bytes."""
    got = files.get(name)
    return got is None or got == was or got == SOURCE[:len(got)], "%s of %s bytes is not the source's start" % (
        name, None if got is None else len(got))


def erase_check(files, closed):
    """The file is gone, or its sectors are zeros up to where the cut came, the rest as they were."""
    got = files.get("erase.bin")
    if got is None:
        return True, ""
    k = len(got) - len(got.lstrip(b"\0"))
    return len(got) == len(ERASE) and got[k:] == ERASE[k:], "erase.bin: %d bytes, %d zeros first" % (len(got), k)


def fill_again(fs, out):
    files = fs.files()
    return "FillFile0" in files and files["FillFile0"] == pattern(len(files["FillFile0"])) and "Failed" not in out


def copy_again(fs, out, name="copy.bin"):
    return out == "" and fs.files().get(name) == SOURCE


def erase_again(fs, out):
    return "Finished overwriting file" in out and "erase.bin" not in fs.files()


def move_check(folder):
    def after_cut(files, closed):
        """The file under its old name, its new one or both, whole under each; the folder's
        other files as they were."""
        names = [n for n in ("move.bin", folder + "/" + MOVED) if n in files]
        others = {n: files.get("Full/" + n) for n in FULL} if folder == "Full" else {}
        whole = names and all(files[n] == MOVE for n in names)
        return whole and all(n.encode() == v for n, v in others.items()), "moved file under %s, %s" % (
            {n: len(files[n]) for n in names}, {n: v is not None for n, v in others.items()})
    return after_cut


def move_again(folder):
    return lambda fs, out: set(n for n in fs.files() if n in ("move.bin", folder + "/" + MOVED)) == {
        folder + "/" + MOVED} and fs.files()[folder + "/" + MOVED] == MOVE


def move_needed(folder):
    """A next run moves what is still under the old name alone."""
    return lambda files: "move.bin" in files and folder + "/" + MOVED not in files


class Command:
    """A run to cut: the CE program (of TOOLS) and its arguments, the checks after a cut and after
    the next run, cuts made besides the spread ones, the writes it makes at least, whether the
    next run is due after a cut, whether fsck may find two entries sharing clusters, and the
    file systems it runs on."""

    def __init__(self, name, args, after_cut, again, early=(), program="diskwarden", least=8,
                 rerun=lambda files: True, shared=False, kinds=("FAT32", "exFAT")):
        self.name, self.args, self.after_cut, self.again, self.early = name, args, after_cut, again, list(early)
        self.program, self.least, self.rerun, self.shared, self.kinds = program, least, rerun, shared, kinds


COMMANDS = [
    Command("FillPartition", ["FillPartition", "\\Customer", "y", "50"], fill_check, fill_again),
    Command("CopyFile", ["CopyFile", "\\src.bin", "\\Customer\\copy.bin"], copy_check, copy_again),
    # Over a file of 250 000 bytes, also cut in its first writes, where the old chain is let go.
    Command("CopyFile over a file", ["CopyFile", "\\src.bin", "\\Customer\\old.bin"],
            lambda files, closed: copy_check(files, closed, "old.bin", OLD),
            lambda fs, out: copy_again(fs, out, "old.bin"), [1, 3, 4, 5, 6, 8]),
    Command("SecureErase", ["SecureErase", "\\Customer\\erase.bin"], erase_check, erase_again,
            rerun=lambda files: "erase.bin" in files),
] + [
    # A few writes only: each of them is cut.
    Command("MoveFileW into %s" % folder, ["move", "\\Customer\\move.bin", "\\Customer\\%s\\%s" % (folder, MOVED)],
            move_check(folder), move_again(folder), range(1, 12), program="ce_child", least=2,
            rerun=move_needed(folder), shared=True, kinds=kinds)
    for folder, kinds in (("Moved", ("FAT32", "exFAT")), ("Full", ("FAT32",)))
]


def writes_of(base, top, command):
    """The sector writes the command makes: the smallest cut at which it runs to its end, less one."""
    runs = [0]

    def ends(n):
        runs[0] += 1
        fs = clone(base, top, "probe%d" % runs[0])
        rc, _ = fs.v.d.dw_rc(*command.args, cut=n, program=command.program)
        shutil.rmtree(fs.v.d.root)
        return rc == 0

    hi = 1
    while not ends(hi):
        hi *= 2
    lo = hi // 2
    while lo + 1 < hi:
        mid = (lo + hi) // 2
        if ends(mid):
            hi = mid
        else:
            lo = mid
    return hi - 1


def cuts(top, kind):
    base = template(top, kind)
    ok, text = base.fsck(False)
    check(ok, "%s: the template checks clean: %s" % (kind, text[-300:]))
    for c in COMMANDS:
        if kind not in c.kinds:
            continue
        total = writes_of(base, top, c)
        check(total >= c.least, "%s %s writes %d sectors" % (kind, c.name, total))
        if total < c.least:
            continue
        whole = clone(base, top, "whole")
        rc, out = whole.v.d.dw_rc(*c.args, program=c.program)
        check(rc == 0, "%s %s uncut: %r" % (kind, c.name, out[-200:]))
        ok, text = whole.fsck(False)
        check(ok, "%s %s uncut: the check: %s" % (kind, c.name, text[-600:]))
        closed = {n: len(b) for n, b in whole.files().items()}
        check(c.again(whole, out), "%s %s uncut: its work done" % (kind, c.name))
        shutil.rmtree(whole.v.d.root)
        for n in sorted({2, total // 2, total * 9 // 10, total - 2, total - 1, total, *c.early} & set(range(1, total + 1))):
            what = "%s %s cut at write %d of %d" % (kind, c.name, n, total)
            fs = clone(base, top, "cut")
            rc, out = fs.v.d.dw_rc(*c.args, cut=n, program=c.program)
            check(rc == 137, "%s: cut (%d): %r" % (what, rc, out[-200:]))
            ok, text = fs.fsck(True, c.shared)
            check(ok, "%s: the check: %s" % (what, text[:900]))
            files = fs.files()
            check(files.get("keep.bin") == KEEP, "%s: keep.bin reads back whole" % what)
            good, why = c.after_cut(files, closed)
            check(good, "%s: %s" % (what, why))
            # The next run works on the cut volume.
            if c.rerun(files):
                rc, out = fs.v.d.dw_rc(*c.args, program=c.program)
                ok, text = fs.fsck(True, c.shared)
                check(ok, "%s: the check after the next run: %s" % (what, text[:900]))
                check(rc == 0 and c.again(fs, out), "%s: the next run: %d %r" % (what, rc, out[-300:]))
            check(fs.files().get("keep.bin") == KEEP, "%s: keep.bin after the next run" % what)
            shutil.rmtree(fs.v.d.root)


sys.exit(steps("diskwarden-cut-", *(lambda top, k=k: cuts(top, k) for k in sys.argv[4:] or ("FAT32", "exFAT"))))
