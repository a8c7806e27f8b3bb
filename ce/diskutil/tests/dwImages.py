"""The images the Diskwarden end-to-end scripts run on: a run folder with one store, a FAT32
partition read with mtools and fsck.fat, an exFAT partition read by fsck.exfat and the exFAT
checker. The scripts set TOOLS first."""
import os
import re
import resource
import shutil
import signal
import subprocess
import sys

from dwCheck import check, run

TOOLS = {"diskwarden": None, "cetool": None, "exfat_check": None, "ce_child": None}


class Folder:
    def __init__(self, top, name, size, script=None):
        self.root = os.path.join(top, name)
        os.makedirs(os.path.join(self.root, "wince"))
        self.img = os.path.join(self.root, "disk.img")
        with open(self.img, "wb") as f:
            f.truncate(size)
        if script:
            run("sfdisk", "-q", self.img, input=script)
        with open(os.path.join(self.root, "wince", "stores.list"), "w") as f:
            f.write("DSK1:\tdisk.img\tHard Disk\t0x1\t0x0\tTarsk Disk\tSN0001\n")

    def dw_rc(self, *args, cut=None, nv_cut=None, file_limit=None, program="diskwarden"):
        """Diskwarden's (or another CE program's of TOOLS) status and output; cut: WINCE_STORE_CUT
        for the run, nv_cut: WINCE_NV_CUT; file_limit: no write of the run reaches a file at or
        past this byte (the host refuses it, as a failing disk would)."""
        env = dict(os.environ, WINCE_RUN_DIR=self.root)
        env.pop("WINCE_STORE_CUT", None)
        env.pop("WINCE_NV_CUT", None)
        if cut:
            env["WINCE_STORE_CUT"] = str(cut)
        if nv_cut:
            env["WINCE_NV_CUT"] = str(nv_cut)

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))

        r = subprocess.run([TOOLS[program], *args], env=env, stdout=subprocess.PIPE, timeout=120,
                           preexec_fn=limit if file_limit else None)
        return r.returncode, r.stdout.decode("utf-8", "replace")

    def dw(self, *args):
        rc, out = self.dw_rc(*args)
        check(rc == 0, "Diskwarden %s ended with %d" % (args, rc))
        return out

    def cetool(self, *args, check_rc=True):
        return run(TOOLS["cetool"], "--root", self.root, *args, check=check_rc)

    def sectors(self, first, count):
        with open(self.img, "rb") as f:
            f.seek(first * 512)
            return f.read(count * 512)


class Fat:
    """A 64 MiB store with one FAT32 partition "Customer" of 40 MiB, read with mtools."""

    def __init__(self, top, name):
        self.d = Folder(top, name, 64 << 20, "label: dos\nstart=2048, size=81920, type=c\n")
        run("mkfs.fat", "-F", "32", "--offset", "2048", "-n", "CUSTOMER", self.d.img, "40960")
        self.d.dw("RenamePart", "DSK1:", "Part00", "Customer")
        self.at = self.d.img + "@@" + str(2048 * 512)

    def mdir(self, path="::/"):
        return run("mdir", "-a", "-i", self.at, path, check=False)

    def free(self):
        return int(re.search(r"([\d ]+) bytes free", self.mdir()).group(1).replace(" ", ""))

    def read(self, path):
        out = os.path.join(self.d.root, "read.bin")
        run("mcopy", "-n", "-i", self.at, path, out)
        with open(out, "rb") as f:
            return f.read()

    def put(self, data, path):
        src = os.path.join(self.d.root, "put.bin")
        with open(src, "wb") as f:
            f.write(data)
        run("mcopy", "-i", self.at, src, path)

    def fsck(self):
        part = self.d.sectors(2048, 81920)
        img = os.path.join(self.d.root, "fsck.img")
        with open(img, "wb") as f:
            f.write(part)
        r = subprocess.run(["fsck.fat", "-n", img], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return r.returncode, r.stdout


class ExFat:
    """A 64 MiB store with one exFAT partition "Customer" of 40 MiB, read by the exFAT checker."""

    def __init__(self, top, name):
        self.d = Folder(top, name, 64 << 20, "label: dos\nstart=2048, size=81920, type=7\n")
        part = os.path.join(self.d.root, "part.img")
        with open(part, "wb") as f:
            f.truncate(81920 * 512)
        run("mkfs.exfat", "-L", "Customer", part)
        run("dd", "if=" + part, "of=" + self.d.img, "bs=1M", "seek=1", "conv=notrunc", "status=none")
        with open(self.d.img + ".parts", "w") as f:
            f.write("2048\tCustomer\t1\n")
        self.tree = os.path.join(self.d.root, "tree")

    def fsck(self):
        """fsck.exfat -n and the checker; the tree read back into self.tree."""
        img = os.path.join(self.d.root, "fsck.img")
        with open(img, "wb") as f:
            f.write(self.d.sectors(2048, 81920))
        return exfat_fsck(img, self.tree)

    def read(self, path):
        with open(os.path.join(self.tree, path), "rb") as f:
            return f.read()


def exfat_fsck(img, tree):
    """(status, text) of fsck.exfat -n and then the exFAT checker on a partition's image; the
    checker writes the volume's tree into the folder tree (made anew)."""
    shutil.rmtree(tree, ignore_errors=True)
    out = ""
    for cmd in (["fsck.exfat", "-n", img], [sys.executable, TOOLS["exfat_check"], img, "0", tree]):
        r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        out += r.stdout
        if r.returncode:
            return r.returncode, out
    return 0, out
