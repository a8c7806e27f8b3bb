"""Store images for the Diskwarden benchmarks: one partition from sector 2048 to the end, FAT32
by mkfs.fat or exFAT by mkfs.exfat, and the exFAT volume's free bytes."""
import os
import subprocess
import sys

START = 2048 * 512


def run(*args, **kw):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=True, text=True,
                          input=kw.get("input"), env=kw.get("env"), timeout=1800).stdout


def make_image(img, kind, size):
    with open(img, "wb") as f:
        f.truncate(size)
    if kind == "exFAT":
        # mkfs.exfat takes no offset: the volume is made apart and copied in, holes kept
        run("sfdisk", "-q", img, input="label: dos\nstart=2048, type=7\n")
        part = img + ".fs"
        with open(part, "wb") as f:
            f.truncate(size - START)
        run("mkfs.exfat", "-L", "Customer", part)
        run("dd", "if=" + part, "of=" + img, "bs=1M", "seek=1", "conv=notrunc,sparse", "status=none")
        os.unlink(part)
    else:
        run("sfdisk", "-q", img, input="label: dos\nstart=2048, type=c\n")
        run("mkfs.fat", "-F", "32", "--offset", "2048", img, str((size - START) // 1024))


def exfat_free(img, checker):
    """Free bytes of the exFAT partition, as the exFAT checker reads its bitmap."""
    out = run(sys.executable, checker, "--free", img, str(START))
    return int(out.split()[0])
