"""Store images for the Diskwarden benchmarks: one partition from sector 2048 to the end, FAT32
by mkfs.fat or exFAT by mkfs.exfat, and the exFAT volume's free bytes from its bitmap."""
import os
import struct
import subprocess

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


def exfat_free(img):
    """Free bytes of the exFAT partition: the clear bits of its allocation bitmap (mkfs.exfat puts
    the bitmap in one run and names it in the root folder's first cluster)."""
    with open(img, "rb") as f:
        def read(off, n):
            f.seek(START + off)
            return f.read(n)
        b = read(0, 512)
        sector = 1 << b[108]
        csize = sector << b[109]
        heap = struct.unpack_from("<I", b, 88)[0] * sector
        clusters, root = struct.unpack_from("<II", b, 92)
        entries = read(heap + (root - 2) * csize, csize)
        for i in range(0, len(entries), 32):
            if entries[i] == 0x81:
                first = struct.unpack_from("<I", entries, i + 20)[0]
                bitmap = read(heap + (first - 2) * csize, (clusters + 7) // 8)
                used = sum(bin(x).count("1") for x in bitmap)
                return (clusters - used) * csize
    raise SystemExit("no allocation bitmap on " + img)
