"""bench_diskwarden_files: FilePerf's unbuffered single-file write and read (256 MiB with 32 KiB
buffers) on an exFAT and on a FAT32 partition of a store image, beside fio --rw=write/read
--bs=32k --direct=1 of the same size on the file system that holds the image; MB/s and ratios in
one run."""
import json
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchImage import make_image, run  # noqa: E402

DISKWARDEN = os.path.abspath(sys.argv[1])
CETOOL = os.path.abspath(sys.argv[2])
SIZE = 1280 << 20
FILE = 256 << 20
LOADS = "SOFTWARE\\Varnoth\\Diskwarden\\Loads"


def fio(top, rw):
    out = run("fio", "--name=peer", "--filename=" + os.path.join(top, "fio.bin"), "--rw=" + rw, "--bs=32k",
              "--direct=1", "--size=%d" % FILE, "--output-format=json")
    job = json.loads(out[out.index("{"):])["jobs"][0]
    return job["read" if rw == "read" else "write"]["bw_bytes"] / (1 << 20)


def goal(name, mine, peer, peer_name, want):
    print("%s %.1f MB/s, %s %.1f MB/s" % (name, mine, peer_name, peer))
    print("bench-goal: diskwarden_files %s | %.1f MB/s | peer %.1f MB/s | ratio %.2f | goal %s" %
          (name, mine, peer, mine / peer, want), flush=True)


def store(top, kind):
    """A run folder whose store holds one partition "Customer" of the kind."""
    root = os.path.join(top, kind)
    os.makedirs(os.path.join(root, "wince"))
    img = os.path.join(root, "disk.img")
    make_image(img, kind, SIZE)
    return root, img


def main():
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/var/tmp")) as top:
        fio_write, fio_read = fio(top, "write"), fio(top, "read")
        for kind in ("exFAT", "FAT32"):
            filePerf(top, kind, fio_write, fio_read)


def filePerf(top, kind, fio_write, fio_read):
    root, img = store(top, kind)
    with open(os.path.join(root, "wince", "stores.list"), "w") as f:
        f.write("DSK1:\tdisk.img\tHard Disk\t0x1\t0x0\tTarsk Disk\tSN0001\n")
    with open(img + ".parts", "w") as f:
        f.write("2048\tCustomer\t1\n")
    run(CETOOL, "--root", root, "reg", "set", LOADS, "AttributeFileBytes", "dword", str(FILE))
    run(CETOOL, "--root", root, "reg", "set", LOADS, "FilePerfLoops", "dword", "1")
    out = run(DISKWARDEN, "FilePerf", "\\Customer", "32", "2", env=dict(os.environ, WINCE_RUN_DIR=root))
    read = re.search(r"Average Read  Speed: (\d+) MB/s", out)
    write = re.search(r"Average Write Speed: (\d+) MB/s", out)
    if not read or not write:
        sys.exit("FilePerf printed no rates: " + out[-500:])
    goal("FilePerf write " + kind, int(write.group(1)), fio_write, "fio direct write", "0.25")
    goal("FilePerf read " + kind, int(read.group(1)), fio_read, "fio direct read", "0.25")
    shutil.rmtree(root)


if __name__ == "__main__":
    main()
