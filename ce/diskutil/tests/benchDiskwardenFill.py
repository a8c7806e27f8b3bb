"""bench_diskwarden_fill: FillPartition and SecureErase of about 1 GiB on an exFAT and on a FAT32
partition of a store image, each beside dd if=/dev/zero bs=1M conv=fsync of the same size into
the file system that holds the image; RawPerformance's best write rate beside dd oflag=direct on
the image."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchImage import exfat_free, make_image, run  # noqa: E402

DISKWARDEN, EXFAT_CHECK = (os.path.abspath(a) for a in sys.argv[1:3])
SIZE = 1280 << 20


class Store:
    def __init__(self, top, name, kind):
        self.root = os.path.join(top, name + kind)
        self.kind = kind
        os.makedirs(os.path.join(self.root, "wince"))
        self.img = os.path.join(self.root, "disk.img")
        make_image(self.img, kind, SIZE)
        with open(os.path.join(self.root, "wince", "stores.list"), "w") as f:
            f.write("DSK1:\tdisk.img\tHard Disk\t0x1\t0x0\tTarsk Disk\tSN0001\n")
        with open(self.img + ".parts", "w") as f:
            f.write("2048\tCustomer\t1\n")
        self.at = self.img + "@@" + str(2048 * 512)

    def dw(self, *args):
        env = dict(os.environ, WINCE_RUN_DIR=self.root)
        start = time.monotonic()
        out = subprocess.run([DISKWARDEN, *args], env=env, stdout=subprocess.PIPE, check=True, timeout=1800).stdout
        return time.monotonic() - start, out.decode("utf-8", "replace")

    def free(self):
        if self.kind == "exFAT":
            return exfat_free(self.img, EXFAT_CHECK)
        out = run("mdir", "-a", "-i", self.at, "::/")
        return int(re.search(r"([\d ]+) bytes free", out).group(1).replace(" ", ""))


def dd(top, mb, *flags):
    path = os.path.join(top, "dd.bin")
    start = time.monotonic()
    run("dd", "if=/dev/zero", "of=" + path, "bs=1M", "count=%d" % mb, *flags)
    took = time.monotonic() - start
    os.unlink(path)
    return mb / took


def goal(name, mine, peer, peer_name, want):
    ratio = mine / peer
    print("%s %.1f MB/s, %s %.1f MB/s" % (name, mine, peer_name, peer))
    print("bench-goal: diskwarden_fill %s | %.1f MB/s | peer %.1f MB/s | ratio %.2f | goal %s" %
          (name, mine, peer, ratio, want), flush=True)


def fill_and_erase(top, kind):
    s = Store(top, "fill", kind)
    before = s.free()
    took, _ = s.dw("FillPartition", "\\Customer", "y", "100")
    mb = (before - s.free()) / (1 << 20)
    goal("FillPartition " + kind, mb / took, dd(top, int(mb), "conv=fsync"), "dd conv=fsync", "0.25")
    shutil.rmtree(s.root)

    e = Store(top, "erase", kind)
    src = os.path.join(e.root, "ce", "src.bin")
    os.makedirs(os.path.dirname(src), exist_ok=True)
    with open(src, "wb") as f:
        f.truncate(1 << 30)
    if kind == "exFAT":
        e.dw("CopyFile", "\\src.bin", "\\Customer\\big.bin")
    else:
        run("mcopy", "-i", e.at, src, "::/big.bin")
    os.unlink(src)
    took, out = e.dw("SecureErase", "\\Customer\\big.bin")
    if "Finished overwriting" not in out:
        sys.exit("SecureErase did not finish: " + out[-500:])
    goal("SecureErase " + kind, 1024 / took, dd(top, 1024, "conv=fsync"), "dd conv=fsync", "0.25")
    return e


def main():
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/var/tmp")) as top:
        shutil.rmtree(fill_and_erase(top, "exFAT").root)
        e = fill_and_erase(top, "FAT32")

        _, out = e.dw("RawPerformance", "DSK1:", "Customer")
        m = re.search(r"Raw Write: MinBPS: (\d+), MaxBps: (\d+)", out)
        if not m:
            sys.exit("RawPerformance printed no write rates: " + out[-500:])
        start = time.monotonic()
        run("dd", "if=/dev/zero", "of=" + e.img, "bs=6M", "count=100", "seek=1", "oflag=direct", "conv=notrunc")
        peer = 600 / (time.monotonic() - start)
        goal("RawPerformance write", int(m.group(2)) / (1 << 20), peer, "dd oflag=direct", "0.5")


if __name__ == "__main__":
    main()
