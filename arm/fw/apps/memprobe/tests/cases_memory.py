"""Cases of the memory-operations menus (chooser entries 1, 4, 5 and 7): direct accesses and the
allocation loop, "/dev/mem" windows (redirected to devmem.bin of the run folder), the board-support
driver's domains with the block read to file, the scanner driver's apertures."""

import os
import re
import subprocess

from memprobe_harness import HarnessError, KeyboardCase, RunCase, expect_status

# Physical memory below the board's: byte i of devmem.bin is (7 i + 3) mod 256.
DEVMEM = bytes((i * 7 + 3) & 0xFF for i in range(0x3000))
# The board-support driver's register domain (1): byte i is i mod 256.
REGS = bytes(i & 0xFF for i in range(0x400))


def rs(*entries):
    return "-i" + "$".join(str(e) for e in entries)


def arm_file(res, name):
    with open(os.path.join(res.folder, "arm", name), "rb") as f:
        return f.read()


def devmem_written(res):
    data = arm_file(res, "devmem.bin")
    want = bytearray(DEVMEM)
    want[0x2000:0x2004] = bytes.fromhex("44332211")
    want[0x2004:0x2006] = bytes.fromhex("01ff")
    want[0x2006] = 0xAB
    for i in range(3):
        want[0x2100 + 4 * i:0x2104 + 4 * i] = bytes.fromhex("0df0feca")
    if data[:0x3000] != bytes(want):
        raise HarnessError("devmem.bin does not hold the writes, and only them")
    # The word read at 0x9F0C grew the file to that page's end.
    if len(data) != 0xA000:
        raise HarnessError(f"devmem.bin is {len(data):#x} bytes")


def xxd(path):
    return subprocess.run(["xxd", "-p", path], capture_output=True, text=True, check=True).stdout.replace("\n", "")


def block_read_to_file(res):
    six = os.path.join(res.folder, "six.bin")
    if xxd(six) != "1011121314151617":
        raise HarnessError(f"six.bin holds {xxd(six)}")
    if os.stat(six).st_mode & 0o111:
        raise HarnessError("six.bin is executable")
    if os.path.exists(os.path.join(res.folder, "odd.bin")):
        raise HarnessError("a file was made for an unaligned start")
    if os.path.getsize(os.path.join(res.folder, "none.bin")) != 0:
        raise HarnessError("none.bin is not empty")


def half_word_written(res):
    out = res.stdout.decode()
    # Domain 5 is sent as entered and refused by the driver: the read shows the record's last value.
    if "Half-word at Memory offset  0x40 is 0x1110\n" not in out:
        raise HarnessError("a refused read does not show the record as it was")
    if "Half-word at Memory offset  0x40 is 0xFF01\n" not in out:
        raise HarnessError("the half-word written in domain 0 does not read back")


# The scanner member runs over whatever scanner driver memprobe links: its values are masked.
SCANNER_VALUES = [(r"(offset  0x[0-9A-F]+ is )0x[0-9A-F]+", r"\1<value>"),
                  (r"(?m)^(00000000: |\.\.\.\.\.\.10: )[0-9A-F ]+$", r"\1<values>")]

RUNSTRING = [
    RunCase("memrw-alloc-loop", ["-llog", rs(1, 1, 9, "0x100", 3, 0, 9, "0x1000", 2, 1, 99, 99)], golden="memrw-alloc-loop.log"),
    RunCase("memrw-unreachable", ["-llog", rs(1, 1, 5, "0x10", 1, "0x20", "0x5", 8, "0x0", 32, 1, 99, 99)],
            golden="memrw-unreachable.log"),
    RunCase("memrw-display-size-0", ["-llog", rs(1, 1, 8, "0x10", 16, 0, 99, 99)], golden="memrw-display-size-0.log"),
    RunCase("devmem-block-tables", ["-llog", rs(1, 7, 8, "0x1004", 8, 3, 8, "0x100F", 2, 1, 8, "0x1FF8", 16, 3,
                                                 8, "0x1000", 0, 1, 8, "0x1002", 6, 2, 8, "0x1001", 9, -1, 5, "0x9F0C", 99, 99)],
            files={"devmem.bin": DEVMEM}, golden="devmem-block-tables.log"),
    RunCase("devmem-writes", ["-llog", rs(1, 7, 1, "0x2000", "0x11223344", 2, "0x2004", "0x7FF01", 3, "0x2006", "0x1AB",
                                          4, "0x2100", "0xCAFEF00D", 3, 4, "0x2200", "0x1", 0, 5, "0x2000", 6, "0x2004",
                                          7, "0x2006", 5, "0x9F0C", 99, 99)],
            files={"devmem.bin": DEVMEM}, golden="devmem-writes.log", check=devmem_written),
    # The board's memory (from 0x10000000) is the simulator's: what is written there reads back;
    # a window across its start is refused.
    RunCase("devmem-board-memory", ["-llog", rs(1, 7, 1, "0x10000010", "0xA5A55A5A", 5, "0x10000010",
                                                 8, "0xFFFFFF8", 16, 3, 99, 99)],
            golden="devmem-board-memory.log"),
    RunCase("devmem-map-fails", ["-llog", rs(1, 7, 8, "0xFFFFFFF8", 16, 3, 5, "0x1000", 99, 99)],
            files={"devmem.bin": DEVMEM}, golden="devmem-map-fails.log"),
    RunCase("devmem-open-fails", ["-llog", rs(1, 7, 99)], files={"devmem.conf": "fail open\n"},
            golden="devmem-open-fails.log"),
    RunCase("cpbsys-mem-domains", ["-llog", rs(1, 5, 5, "0x10", 6, "0x11", 7, "0x13", 8, "0xE", 4, 2, 0, 5,
                                               2, "0x40", "0x7FF01", 6, "0x40", 0, 0, 2, "0x40", "0x7FF01", 6, "0x40",
                                               0, 1, 4, "0x100", "0xA5A5", 3, 8, "0x100", 12, 3, 99, 99)],
            files={"cpbsysmem1.bin": REGS}, golden="cpbsys-mem-domains.log", check=half_word_written),
    RunCase("cpbsys-mem-block-read-to-file", ["-llog", rs(1, 5, 9, "0x10", 6, "six.bin", 9, "0x11", 4, "odd.bin",
                                                          9, "0x10", 0, "none.bin", 9, "0x10", 4, "nodir/x.bin", 99, 99)],
            files={"cpbsysmem1.bin": REGS}, golden="cpbsys-mem-block-read-to-file.log", check=block_read_to_file),
    # A board-support driver that does not open disables chooser entry 5 and main entry 6.
    RunCase("cpbsys-mem-open-fails", ["-llog", rs(1, 5, 1, 5, 6, 99)], files={"cpbsys.conf": "failOpen=1\n"},
            golden="cpbsys-mem-open-fails.log"),
    RunCase("scanner-mem-apertures", ["-llog", rs(1, 4, 5, "0x4", 0, 6, "0x4", 0, 0, 7, "0x4", 1, "0x10", "0x1",
                                                  8, "0x0", 8, 2, 99, 99)],
            golden="scanner-mem-apertures.log", mask=SCANNER_VALUES),
]


def keyboard_memory(s):
    s.expect("\nEnter choice -> ")
    s.sendline("1")
    s.expect("Mapped accesses using /dev/mem")
    s.expect("\nEnter choice -> ")
    s.sendline("7")
    s.expect("\nEnter choice -> ")
    s.sendline("8")
    s.expect("Enter address to start reading from (in hex) -> ")
    s.sendline("0x100F")
    s.expect("Enter number of consecutive bytes to read -> ")
    s.sendline("2")
    s.expect("Enter display size (1-bytes, 2-halfs, 3-words) ->")
    s.sendline("1")
    s.expect("00001000:" + "   " * 15 + " %02X \n" % DEVMEM[0x100F])
    s.expect("......10: %02X " % DEVMEM[0x1010] + "   " * 15 + "\n")
    s.expect("unmap(0x1000, 0x1000)\n")
    s.expect("\nEnter choice -> ")
    # A count that does not parse keeps the last one; a display size 0 is refused.
    s.sendline("8")
    s.expect("(in hex) -> ")
    s.sendline("0x1004")
    s.expect("bytes to read -> ")
    s.sendline("many")
    s.expect("Bad input -- ignoring\n")
    s.expect("3-words) ->")
    s.sendline("0")
    s.expect("Error: display size 0 shows nothing: enter 1, 2 or 3\n")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    expect_status(s)


def keyboard_cpbsys(s):
    s.expect("\nEnter choice -> ")
    s.sendline("1")
    s.expect("5 - Indirect memory ops using cpbsys \n")
    s.sendline("5")
    s.expect("Current: Register offset\n")
    s.expect("\nEnter choice -> ")
    s.sendline("5")
    s.expect("Enter address to read from (in hex) -> ")
    s.sendline("0x20")
    s.expect("Word at Register offset  0x20 is 0x23222120\n")
    s.expect("\nEnter choice -> ")
    s.sendline("0")
    s.expect("2 - host/formatter memory (not currently supported)\n")
    s.expect("\nEnter choice -> ")
    s.sendline("0")
    s.expect("Current: Local (virt) address\n")
    s.expect("\nEnter choice -> ")
    s.sendline("9")
    s.expect("Enter address to start reading from (in hex) -> ")
    s.sendline("0x22")
    s.expect("Enter number of consecutive bytes to read  -> ")
    s.sendline("4")
    s.expect("Enter file name to save to ->")
    s.sendline("x.bin")
    s.expect("Error:  must be word aligned!\n")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    expect_status(s)


KEYBOARD = [
    KeyboardCase("memory-devmem", keyboard_memory, files={"devmem.bin": DEVMEM}),
    KeyboardCase("memory-cpbsys", keyboard_cpbsys, files={"cpbsysmem1.bin": REGS}),
]
