#!/usr/bin/env python3
"""Diskwarden's variable and raw disk commands as a program on a run folder: variables set by
cetool read by DumpVariables, a SetVariable read back by cetool and by the preboot shell; RawRead
and RawWrite of block ranges on a partition and on the store, a range cut at the store's end and
one past it; NonSeq on a store of 17 sectors; Writeall with a 1000-byte buffer checked with cmp
against the pattern. FSAccess's values of FSFilter. On a FAT32 partition: CreateFiles series read by mdir and mcopy,
FillPartition at 50 and 100 % against the free space mtools and fsck.fat read, its pattern,
CopyFile read back by mcopy, SecureErase of 5000 bytes and of an empty file (the data zeroed on
the image, the file gone). On an exFAT partition: the same commands once each, the volume checked
by fsck.exfat and the exFAT checker, whose own reader gives the files back.

diskwardenDataE2e.py DISKWARDEN CETOOL PREBOOT-BOOT EXFAT-CHECKER [STEP...] (the steps named, or all)"""
import os
import re
import shutil
import subprocess
import sys

import dwImages
from dwCheck import check, run, steps
from dwImages import ExFat, Fat, Folder

DISKWARDEN, CETOOL, BOOT, EXFAT_CHECK = (os.path.abspath(a) for a in sys.argv[1:5])
dwImages.TOOLS.update(diskwarden=DISKWARDEN, cetool=CETOOL, exfat_check=EXFAT_CHECK)


def variables(top):
    d = Folder(top, "vars", 1 << 20)
    check(d.dw("DumpVariables") == "Variable Store is empty\r\n", "an empty store")
    d.cetool("nv", "set", "CDELevel", "DriveLockVendor", "u32", "1")
    d.cetool("nv", "set", "CDEVolatility", "PlatformVendor", "u32", "5")
    d.cetool("nv", "set", "Label20", "PlatformVendor", "text", "twenty bytes of text")
    out = d.dw("DumpVariables")
    check("Variable NV+RT+BS '{EF288383-8630-4953-AD00-C3508D8BEAF4}:CDELevel' DataSize = 4\r\n"
          "  00000000: 01 00 00 00" in out, "CDELevel in the dump: %r" % out)
    check("'{845E3285-C67C-4F4B-9AA4-0AE91BD35089}:Label20' DataSize = 14\r\n"
          "  00000000: 74 77 65 6E 74 79 20 62-79 74 65 73 20 6F 66 20  *twenty bytes of *\r\n"
          "  00000010: 74 65 78 74                                      *text*\r\n" in out, "the 20 bytes: %r" % out)
    check(d.dw("DumpVariables", "Absent") == "Variable Absent not found\r\n", "an absent name")
    lines = d.dw("DiskVariables").split("\r\n")
    check(lines[13] == "CDELevel: 0x1" and lines[15] == "CDEVolatility: 0x5", "DiskVariables: %r" % lines)

    # The value reaches the store for both sides: cetool and the preboot shell read it.
    out = d.dw("SetVariable", "CDEVolatility", "2")
    check(out == "Variable {845E3285-C67C-4F4B-9AA4-0AE91BD35089}:CDEVolatility set to 2\r\n", "set: %r" % out)
    check(d.cetool("nv", "get", "CDEVolatility", "PlatformVendor", "u32").strip() == "2", "cetool reads 2")
    out = preboot(d, "setvar -v CDEVolatility", "nvmgmt vs get CDEVolatility")
    check("Read Var CDEVolatility  = 2" in out, "the preboot shell reads 2: %r" % out[-400:])
    check("Variable NV+RT+BS '845e3285-c67c-4f4b-9aa4-0ae91bd35089:CDEVolatility' DataSize = 4\n"
          "  00000000: 02 00 00 00" in out, "nvmgmt reads 2: %r" % out[-400:])
    out = d.dw("SetVariable", "Label20", "2")
    check("refused" in out and d.cetool("nv", "get", "Label20", "PlatformVendor", "text").strip() == "twenty bytes of text",
          "a 20-byte variable is not written: %r" % out)

    # Power cut at every byte the write changes in the flash: the variable holds 1 or 2, with its
    # attributes, for cetool and Diskwarden alike; once no cut is reached the write is done.
    def level():
        return d.cetool("nv", "get", "CDELevel", "DriveLockVendor", "u32").strip()

    seen = set()
    for n in range(1, 400):
        d.cetool("nv", "set", "CDELevel", "DriveLockVendor", "u32", "1")
        rc, out = d.dw_rc("SetVariable", "CDELevel", "2", nv_cut=n)
        if rc == 0:
            check(out.endswith(":CDELevel set to 2\r\n") and level() == "2", "uncut at %d: %r" % (n, out))
            break
        check(rc == 137, "the cut at byte %d ends the run: %d %r" % (n, rc, out))
        value = level()
        seen.add(value)
        check(value in ("1", "2"), "cut at byte %d: CDELevel is %r" % (n, value))
        check("Variable NV+RT+BS '{EF288383-8630-4953-AD00-C3508D8BEAF4}:CDELevel' DataSize = 4\r\n"
              in d.dw("DumpVariables", "CDELevel"), "cut at byte %d: the attributes stay" % n)
    else:
        check(False, "SetVariable never ran uncut")
    check(seen == {"1", "2"}, "cuts before and after the new value took: %r" % seen)
    out = preboot(d, "nvmgmt vs get CDELevel")
    check("ef288383-8630-4953-ad00-c3508d8beaf4:CDELevel' DataSize = 4\n  00000000: 02 00 00 00" in out,
          "nvmgmt reads the value after the cuts: %r" % out[-300:])


def preboot(d, *commands):
    """The preboot shell's output for commands on the folder's store."""
    script = os.path.join(d.root, "get.nsh")
    with open(script, "w") as f:
        f.write("".join(c + "\n" for c in commands))
    return run(BOOT, "--root", d.root, "--shell", script)


# A FAT32 "PREBOOT" primary and an unformatted second partition on 64 MiB.
SCRIPT = "label: dos\nstart=2048, size=20480, type=c\nstart=22528, size=40960, type=c\n"


def parts(d):
    out = d.dw("ListParts", "DSK1:")
    return re.findall(r"Part: (\S+)", out), out


def raw(top):
    d = Folder(top, "raw", 64 << 20, SCRIPT)
    run("mkfs.fat", "-F", "32", "--offset", "2048", "-n", "PREBOOT", d.img, "10240")
    d.dw("RenamePart", "DSK1:", "Part00", "PREBOOT")
    out = d.dw("RawRead", "DSK1:", "PREBOOT", "5", "0")
    check(out.count("Address :+0") == 5 and out.count("*" * 51 + "\r\n") == 10, "five sectors dumped")
    check("numBlocksOnDisk: 131072, read to: 5\r\n" in out and "Raw Read BPS: " in out, "RawRead lines: %r" % out[:200])
    # The boot sector's signature and label are in the dump.
    check(" 55:aa" not in out and "55 aa" in out.split("Address")[1], "the boot sector's signature shows")
    out = d.dw("RawRead", "DSK1:", "none", "5", "131070")
    check(out.count("Address :+0") == 2, "a range cut at the store's end: %r" % out[:300])
    out = d.dw("RawRead", "DSK1:", "none", "5", "131072")
    check("RawRead: block 131072 is past the end of the store (131072 blocks)\r\n" in out
          and "Raw Read returned 87" in out and "Address" not in out, "a range past the end: %r" % out)
    out = d.dw("RawRead", "DSK1:", "none", "5", "4294967296")
    check(out.startswith("\r\nRawRead <disk name>"), "a start of 2^32 is refused: %r" % out[:100])
    out = d.dw("RawRead", "DSK9:", "none", "1", "0")
    check(out == "RawRead: ERROR_INVALID_DRIVE\r\n\r\nCould not open drive DSK9:\r\n\r\n", "an unknown store: %r" % out)

    # RawWrite: zeros over sectors 10..13 of the second partition, the partition mounted again.
    with open(d.img, "r+b") as f:
        f.seek((22528 + 8) * 512)
        f.write(b"\xa5" * 8 * 512)
    out = d.dw("RawWrite", "DSK1:", "Part01", "4", "10")
    check("RawWrite\r\n" in out and "Raw Write BPS: " in out and "FAILED" not in out, "RawWrite: %r" % out)
    got = d.sectors(22528 + 8, 8)
    check(got == b"\xa5" * 1024 + bytes(2048) + b"\xa5" * 1024, "zeros over exactly sectors 10 to 13")
    check("Vol: \\Part01" in parts(d)[1], "the partition is mounted again")
    out = d.dw("RawWrite", "DSK1:", "none", "1", "131071")
    check("Raw Write: 0\r\n" in out and d.sectors(131071, 1) == bytes(512), "a store write: %r" % out)

    # RawPerformance and RawIops on the second partition with the registry's small loads.
    loads = "SOFTWARE\\Varnoth\\Diskwarden\\Loads"
    d.cetool("reg", "set", loads, "RawPasses", "dword", "1")
    d.cetool("reg", "set", loads, "RawRequests", "dword", "20")
    before = d.sectors(22528, 40960)
    out = d.dw("RawPerformance", "DSK1:", "Part01")
    check(re.fullmatch(r"Raw Read: MinBPS: \d+, MaxBps: \d+\r\nRaw Write: MinBPS: \d+, MaxBps: \d+\r\n", out),
          "RawPerformance: %r" % out)
    check(d.sectors(22528, 40960) == before, "RawPerformance writes back what it read")
    out = d.dw("RawIops", "DSK1:", "Part01")
    sizes = re.findall(r"Transfer Size is (\d+) bytes\n", out)
    check(sizes == [str(512 << i) for i in range(10)] and out.count("Read IO's:   20 IOs in ") == 10
          and out.count("Write IO's:   20 IOs in ") == 10 and "returned" not in out, "RawIops: %r" % out[-300:])
    listing = parts(d)[1]
    check("Part: Part01" in listing and "Vol: \\Part01" not in listing, "the partition is left dismounted: %r" % listing)


def nonseq(top):
    d = Folder(top, "nonseq", 17 * 512)
    out = d.dw("NonSeq", "DSK1:")
    check(out.endswith("Non Sequential Error Rate Test PASSED.\r\n"), "NonSeq on 17 sectors: %r" % out)
    check("Write phase" in out and "Read/Compare phase" in out, "both phases")
    data = d.sectors(0, 17)
    check(data != bytes(17 * 512), "NonSeq wrote its data")
    written = [i for i in range(17) if data[i * 512:(i + 1) * 512] != bytes(512)]
    check(0 in written, "block 0 is visited: %r" % written)
    out = d.dw("NonSeq", "DSK9:")
    check("Could not open drive DSK9:" in out, "an unknown store: %r" % out)
    # A store whose upper half refuses writes: its first write (near the end) fails.
    d = Folder(top, "nonseq-fail", 4 << 20)
    rc, out = d.dw_rc("NonSeq", "DSK1:", file_limit=2 << 20)
    check(rc == 0 and re.search(r"Write Failed, buffSize: 512, error: (\d+)\r\nblockNum: \d+, bytesPerBlock: 512\n", out)
          and out.endswith("Non Sequential Error Rate Test FAILED.  Errno: 29\r\n\r\nNonSeq returned 29\r\n\r\n"),
          "NonSeq reports a failed write with its own label: %r" % out[-300:])


def writeall(top):
    d = Folder(top, "writeall", 4 << 20, "label: dos\nstart=2048, size=4096, type=c\n")
    run("mkfs.fat", "-F", "32", "--offset", "2048", d.img, "2048")
    check("Vol: \\Part00" in parts(d)[1], "the partition is mounted before")
    out = d.dw("Writeall", "DSK1:", "\\Part00", "1000")
    check("Data compare ERROR" not in out and "FAILED" not in out, "Writeall: %r" % out[-300:])
    check("\tWriting block number: 8000 of 8192\r\n" in out and "\tReading block number: 8100 of 8192\r\n" in out,
          "the progress lines")
    want = os.path.join(d.root, "want.img")
    with open(want, "wb") as f:
        for k in range(8192):
            f.write(bytes([k % 256]) * 512)
    check(subprocess.run(["cmp", d.img, want]).returncode == 0, "every sector holds its buffer's byte")
    with open(d.img + ".parts") as f:
        check(f.read().strip() == "2048\tPart00\t0", "the partition was dismounted before the device was written")
    out = d.dw("Writeall", "DSK1:", "\\Part00", "100")
    check(out.startswith("Writeall <disk name>"), "a buffer below one sector is refused: %r" % out[:80])


def files(top):
    f = Fat(top, "files")
    d = f.d
    run("mmd", "-i", f.at, "::/FillFile")
    check(d.dw("CreateFiles", "\\Customer", "S", "0") == "", "a count of 0 prints nothing")
    out = d.dw("CreateFiles", "\\Customer", "x", "250")
    check(out == "".join("Createfiles:  at file %d\r\n" % n for n in (0, 100, 200)), "250 small files: %r" % out)
    listing = f.mdir("::/FillFile")
    check("252 files              25 000 bytes" in listing, "mdir sees 250 files and the two dots: %r" % listing[-200:])
    check(f.read("::/FillFile/249") == b"\x08" * 100, "a small file holds 100 bytes of 8")
    out = d.dw("CreateFiles", "\\Customer\\Missing", "S", "1")
    check("Could not open directory \\Customer\\Missing, please create it" in out, "a missing folder: %r" % out)
    out = d.dw("CreateFiles", "\\Customer", "D", "3")
    check(f.read("::/Dir2/SmallFile0") == b"\x08" * 100, "kind D: a folder with one small file")
    code, text = f.fsck()
    check(code == 0, "fsck.fat after CreateFiles: %s" % text[-300:])

    # CopyFile into the partition and back out of it.
    payload = os.urandom(3 << 20)
    with open(os.path.join(d.root, "ce", "src.bin"), "wb") as o:
        o.write(payload)
    check(d.dw("CopyFile", "\\src.bin", "\\Customer\\copy.bin") == "", "a copy prints nothing")
    check(f.read("::/copy.bin") == payload, "mcopy reads the copy back")
    check(d.dw("CopyFile", "\\Customer\\copy.bin", "\\back.bin") == "", "a copy out of the partition")
    with open(os.path.join(d.root, "ce", "back.bin"), "rb") as i:
        check(i.read() == payload, "the copy out is the same")
    check(d.dw("CopyFile", "\\Customer\\absent", "\\x") == "\r\nCould not Copy File: Error: 2\r\n\r\n", "an absent source")

    # SecureErase: 4096 + 904 zero bytes over the file's own clusters, then the file is gone.
    marker = bytes((i * 7 + 3) % 251 for i in range(5000))
    f.put(marker, "::/erase.bin")
    with open(d.img, "rb") as i:
        image = i.read()
    at = image.find(marker)
    check(at > 0, "the file's data is on the image")
    out = d.dw("SecureErase", "\\Customer\\erase.bin")
    check("File Size: 0, 5000\r\n" in out and out.endswith("Finished overwriting file: \\Customer\\erase.bin with 5000 bytes\r\n"),
          "SecureErase lines: %r" % out[-200:])
    check(out.count("Address :+0") == 2 and "returned" not in out, "two dumps, no result line")
    check(d.sectors(0, 64 << 11)[at:at + 5000] == bytes(5000), "the 5000 bytes are zeros on the image")
    check("erase" not in f.mdir().lower(), "the file is gone")
    f.put(b"", "::/empty.bin")
    out = d.dw("SecureErase", "\\Customer\\empty.bin")
    check("File Size: 0, 0\r\n" in out and "with 0 bytes" in out and "empty" not in f.mdir().lower(), "an empty file: %r" % out[-120:])
    out = d.dw("SecureErase", "\\Customer\\absent.bin")
    check(out.startswith("File Open failed for \\Customer\\absent.bin, error: 2"), "an absent file: %r" % out)
    # The disk refuses writes from the file's third 4096 bytes on: the file stays, two blocks
    # zeroed, and the failure is reported.
    data = bytes((i * 5 + 1) % 249 + 1 for i in range(20000))
    f.put(data, "::/kept.bin")
    at = d.sectors(0, 64 << 11).find(data)
    rc, out = d.dw_rc("SecureErase", "\\Customer\\kept.bin", file_limit=at + 8192)
    check(rc == 0 and re.search(r"WriteBytes failed \((\d+)\) at 8192 of 20000 with a buffer of 4096", out)
          and "SecureErase: \\Customer\\kept.bin was not overwritten, it stays (8192 of 20000 bytes written)\r\n" in out
          and "Finished overwriting" not in out and re.search(r"\r\nSecureErase returned \d+\r\n\r\n$", out),
          "a failed write is reported: %r" % out[-400:])
    check(f.read("::/kept.bin") == bytes(8192) + data[8192:], "the file stays, zeros up to the failed write")
    code, text = f.fsck()
    check(code == 0, "fsck.fat after SecureErase: %s" % text[-300:])

    # A file of kind L (8 GB) on a partition of 40 MiB: it takes what is free, then the disk is full.
    out = d.dw("CreateFiles", "\\Customer", "L", "1")
    check(out == "Createfiles:  at file 0\r\nWrite Failed, error: 112\r\n\r\nCreateFiles returned 112\r\n\r\n",
          "kind L on a small partition: %r" % out)
    check(f.free() < 1 << 20 and f.read("::/FillFile/0")[-4096:] == b"\x08" * 4096, "the large file filled the partition")
    code, text = f.fsck()
    check(code == 0, "fsck.fat after a full disk: %s" % text[-300:])


def fill(top):
    for name, args in (("fill50", ["y", "50"]), ("fill100", ["y", "100"]), ("size50", ["n", "50"]),
                       ("size100", ["n", "100"])):
        f = Fat(top, name)
        before = f.free()
        out = f.d.dw("FillPartition", "\\Customer", *args)
        after = f.free()
        check("returned" not in out and "Failed" not in out, "%s: %r" % (name, out))
        code, text = f.fsck()
        check(code == 0, "%s: fsck.fat: %s" % (name, text[-300:]))
        if args[1] == "50":
            reserve = before // 100 * 50
            check(reserve <= after <= reserve + (1 << 20), "%s: %d of %d bytes left, the reserve %d" % (name, after, before, reserve))
        else:
            check(after <= 8192, "%s: %d bytes left" % (name, after))
        check("FillFile0" in f.mdir(), "%s: the first fill file" % name)
        data = f.read("::/FillFile0")
        if args[0] == "y":
            check(len(data) >= 16 << 20 and data[:16 << 20].count(b"GaV_208_396_3860") == 1 << 20,
                  "%s: the default pattern" % name)
        else:
            check(len(data) > 16 << 20 and data == bytes(len(data)), "%s: a sized file of zeros" % name)
    f = Fat(top, "pattern")
    # 30 % is less than a buffer: the final file alone takes it.
    f.d.dw("FillPartition", "\\Customer", "y", "30", "abc")
    data = f.read("::/FillFileFinalFile")
    check(data[:4096] == b"abc\0" * 1024, "a pattern of three letters repeats as four bytes")
    check("Fill percentage needs to be between 1 and 100.\r\n" == f.d.dw("FillPartition", "\\Customer", "y", "0"), "0 %")
    out = f.d.dw("FillPartition", "\\Nowhere", "y", "10")
    check(out.endswith("\r\nCould not open Partition \\Nowhere\r\n\r\n"), "an unknown partition: %r" % out)


def exfat_files(top):
    """The file commands once each on an exFAT partition."""
    f = ExFat(top, "exfat")
    d = f.d
    check(d.dw("CreateFiles", "\\Customer", "S", "0") == "", "exFAT: a count of 0")
    d.dw("CreateFiles", "\\Customer", "D", "3")
    os.makedirs(os.path.join(d.root, "ce"), exist_ok=True)
    payload = os.urandom(3 << 20)
    with open(os.path.join(d.root, "ce", "src.bin"), "wb") as o:
        o.write(payload)
    check(d.dw("CopyFile", "\\src.bin", "\\Customer\\copy.bin") == "", "exFAT: a copy prints nothing")
    check(d.dw("CopyFile", "\\Customer\\copy.bin", "\\back.bin") == "", "exFAT: a copy out of the partition")
    with open(os.path.join(d.root, "ce", "back.bin"), "rb") as i:
        check(i.read() == payload, "exFAT: the copy out is the same")
    marker = bytes((i * 7 + 3) % 251 for i in range(5000))
    with open(os.path.join(d.root, "ce", "erase.bin"), "wb") as o:
        o.write(marker)
    check(d.dw("CopyFile", "\\erase.bin", "\\Customer\\erase.bin") == "", "exFAT: the file to erase")
    at = d.sectors(0, 64 << 11).find(marker)
    check(at > 0, "exFAT: the file's data is on the image")
    out = d.dw("SecureErase", "\\Customer\\erase.bin")
    check(out.endswith("Finished overwriting file: \\Customer\\erase.bin with 5000 bytes\r\n"),
          "exFAT: SecureErase lines: %r" % out[-200:])
    check(d.sectors(0, 64 << 11)[at:at + 5000] == bytes(5000), "exFAT: the 5000 bytes are zeros on the image")
    out = d.dw("FillPartition", "\\Customer", "y", "50")
    check("returned" not in out and "Failed" not in out, "exFAT: FillPartition: %r" % out[-300:])
    code, text = f.fsck()
    check(code == 0, "exFAT: fsck.exfat and the checker: %s" % text[-500:])
    if code == 0:
        check(f.read("copy.bin") == payload, "exFAT: the checker reads the copy back")
        check(f.read("Dir2/SmallFile0") == b"\x08" * 100, "exFAT: kind D: a folder with one small file")
        check(not os.path.exists(os.path.join(f.tree, "erase.bin")), "exFAT: the erased file is gone")
        data = f.read("FillFile0")
        check(len(data) >= 16 << 20 and data[:16 << 20].count(b"GaV_208_396_3860") == 1 << 20,
              "exFAT: the fill file's pattern")


def health(top):
    """GetHealth over four stores whose driver files give the disk driver's answers."""
    d = Folder(top, "health", 1 << 20)
    stores = [("DSK1:", "Micron", "kind 3\nlifetime2 4\nbadblock be16 3 258 40\nerasecount be16 1 900 77\n"),
              ("DSK2:", "Acme Flash 64GB", "kind 3\nlifetime1 2\nlifetime2 11\nreserve 2\n"),
              ("DSK3:", "Toshiba", "kind 3\nlifetime1 1\nlifetime2 1\nreserve 1\nbadblock status 0x80 3 10 20\n"),
              ("DSK4:", "Hard Disk", "smart 9 100 100 1234\nsmart 194 100 100 0x23\nsmart 77 1 1 4242\n")]
    lines = ""
    for n, (dev, model, driver) in enumerate(stores):
        img = os.path.join(d.root, "h%d.img" % n)
        with open(img, "wb") as f:
            f.truncate(1 << 20)
        with open(img + ".driver", "w") as f:
            f.write(driver)
        lines += "%s\th%d.img\tStore%d\t0x1\t0x0\t%s\tSN%d\n" % (dev, n, n, model, n)
    with open(os.path.join(d.root, "wince", "stores.list"), "w") as f:
        f.write(lines)
    out = d.dw("GetHealth")
    part = out.split("******************************\r\nstore: ")
    check(len(part) == 5 and part[0] == "", "four store reports: %r" % out[:200])
    if len(part) != 5:
        return
    micron, acme, toshiba, disk = part[1:]
    check(micron.startswith("Store0   Dev: DSK1:\r\n") and "life time" not in micron
          and "Micron: Initial Bad Block: 3, Later Bad Block: 258, Total Spares: 40\r\n" in micron
          and "Micron: MIN Block Erase Count: 1, MAX Block Erase Count: 900, AVG Block Erase Count: 77\r\n" in micron,
          "no first life-time value: no life-time lines, the Micron report: %r" % micron)
    check("10% -20%device life time used\r\n*******  EXCEEDED device life time \r\nConsumed 80% of reserved block\r\n"
          "Unsupported vendor: Acme Flas\r\n" in acme, "an unknown vendor: %r" % acme)
    check(toshiba.endswith("Normal usage\tToshiba Health Information\r\n--> Unknown Toshiba Status: 0x80\r\n"),
          "a Toshiba status 0x80: the header and that line: %r" % toshiba)
    check(disk.endswith("\r\n  S.M.A.R.T. Health Information\r\nPower on hours = 1234\r\nHDD Temp = 35 c\r\n"),
          "SMART: 35 from attribute 194, the unknown 77 silent: %r" % disk)


def controls(top):
    # -e -s writes FSFilter twice, 1 then 4: a cut at each few bytes of the flash finds it absent,
    # then 1, then 4, never another order; a run that is not cut leaves 4.
    seen = []
    for n in range(1, 400, 3):
        d = Folder(top, "order%d" % n, 1 << 20)
        rc, out = d.dw_rc("FSAccess", "-e", "-s", nv_cut=n)
        value = d.cetool("nv", "get", "FSFilter", "PlatformVendor", "u32", check_rc=False).strip()
        if not seen or seen[-1] != value:
            seen.append(value)
        shutil.rmtree(d.root)
        if rc == 0:
            break
        check(rc == 137, "FSAccess cut at byte %d: %d %r" % (n, rc, out))
    check(seen == ["cetool: cannot read the variable (0x8000000E)", "1", "4"], "FSAccess -e -s writes 1, then 4: %r" % seen)

    d = Folder(top, "controls", 1 << 20)

    def fsfilter():
        return d.cetool("nv", "get", "FSFilter", "PlatformVendor", "u32", check_rc=False).strip()

    for options, want in ((["-e", "-o", "enable"], "2"), (["-o", "enable", "-e"], "1"), (["-e", "-s"], "4"),
                          (["-d"], "0"), (["-E"], "1"), (["-S"], "4")):
        out = d.dw("FSAccess", *options)
        check(out == "" and fsfilter() == want, "FSAccess %s writes %s: %r, %s" % (options, want, out, fsfilter()))
    check("Variable NV+RT+BS '{845E3285-C67C-4F4B-9AA4-0AE91BD35089}:FSFilter' DataSize = 4" in d.dw("DumpVariables", "FSFilter"),
          "FSFilter has attributes 7")
    out = d.dw("FSAccess", "-d", "-o")
    check(out == "ERROR: use  -o <disable/enable> output to serial port\r\n" and fsfilter() == "4", "-o alone: %r" % out)
    check(d.dw("FSAccess").startswith("ShowFSAccess \r\n Enable/Disable"), "the usage")
    check(d.dw("DumpPCIeInfo", "DSK1:") == "Ioctl failed!!\r\n", "DumpPCIeInfo")
    check(d.dw("DumpPCIeInfo", "DSK4:") == "Open device DSK4: failed\r\n", "DumpPCIeInfo of an unknown store")
    with open(os.path.join(d.root, "wince", "stores.list"), "w") as f:
        f.write("")
    out = d.dw("FSAccess", "-d")
    check(out == "--- No drives found\r\n" and fsfilter() == "4", "no stores: nothing written: %r" % out)


ALL = [variables, health, controls, raw, nonseq, writeall, files, fill, exfat_files]
unknown = set(sys.argv[5:]) - {f.__name__ for f in ALL}
if unknown:
    sys.exit("no such steps: %s" % " ".join(sorted(unknown)))
chosen = [f for f in ALL if f.__name__ in sys.argv[5:]] if sys.argv[5:] else ALL
sys.exit(steps("diskwarden-data-", *chosen))
