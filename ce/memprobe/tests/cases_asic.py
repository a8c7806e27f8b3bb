"""Run-string cases of memprobe over the ASIC model: the indirect memory menu, the PCI listing
and the device report (harness --ce). The model's board file is DIR/wince/asic.board; every
request it served is a line of DIR/wince/asic.log ("CODE WORD... -> ERROR")."""

import os
import re
import subprocess

from memprobe_harness import HarnessError, RunCase

BOARD = "../wince/asic.board"  # files of a case live under DIR/ce
VENDOR = int(os.environ.get("ZVK_ASIC_VENDOR_ID", "0x5150"), 0)


def asic(kind, mb=64, letter="B", rev=2, board=0, board_rev=1, mhz=400, phys=0xC0000000, memerr=0):
    return f"asic {kind:#x} {mb} {letter} {rev} {board} {board_rev} {mhz} {phys:#x} {memerr}\n"


def regions(image=None):
    mem = f"region 2 0x100000 image {image}\n" if image else "region 2 0x100000 fill 0x5A\n"
    return "region 0 0x10000\nregion 1 0x100000\nregion 5 0x1000\n" + mem


ONE = asic(0x2900) + regions() + "word 1 0x1000 0x11223344\nword 1 0x1004 0x55667788\n"
THREE = (asic(0x2900) + regions() + asic(0x2800) + regions() + asic(0x1131) + regions()
         + "word 1 0x20 0xC0DE0002\n")
MEMORY = bytes((i * 37 + 11) & 0xFF for i in range(0x100000))  # the image of domain 2


def journal(res):
    """(code, words, error) of each request the model served."""
    path = os.path.join(res.folder, "wince", "asic.log")
    out = []
    for line in open(path).read().splitlines():
        head, err = line.split(" -> ")
        f = head.split()
        out.append((int(f[0], 16), [int(x, 16) for x in f[1:]], int(err)))
    return out


def accesses(res):
    return [w for code, w, _ in journal(res) if code == 0x1A15]


def expect(cond, what):
    if not cond:
        raise HarnessError(what)


def domain_five(res):
    a = accesses(res)
    expect([w[1] for w in a] == [5, 1], f"domains {[w[1] for w in a]}")
    expect(a[0][2] == 0 and a[0][4] == 0x1234, f"word write {a[0]}")
    expect(a[1][2] == 3 and a[1][3] == 0x1000, f"read after the revisit {a[1]}")


def half_and_byte(res):
    a = accesses(res)
    expect([w[2] for w in a] == [1, 2], f"operations {[w[2] for w in a]}")
    expect(a[0][5] & 0xFFFF == 0xBCDE, f"half-word field {a[0][5]:#x}")
    expect(a[1][5] >> 16 & 0xFF == 0xDE, f"byte field {a[1][5]:#x}")


def multiple_words(res):
    a = [w[3] for w in accesses(res)]
    expect(a == [0x100, 0x200, 0x300, 0x304, 0x308], f"addresses {[hex(x) for x in a]}")


def block_reads(res):
    a = accesses(res)
    ops = [w[2] for w in a]
    # 16 at 0x1000: one block request; 15 at 0x1000 and 16 at 0x1002: four word reads each.
    expect(ops == [6] + [3] * 8, f"operations {ops}")
    expect(a[0][7] == 16 and a[0][8] == 0, f"block request {a[0]}")
    expect([w[3] for w in a[5:]] == [0x1000, 0x1004, 0x1008, 0x100C], f"units {a[5:]}")


def block_to_file(res):
    got = open(os.path.join(res.folder, "ce", "blk.bin"), "rb").read()
    expect(got == MEMORY[0x123:0x123 + 1000], "file differs from the model's bytes")
    one = open(os.path.join(res.folder, "ce", "one.bin"), "rb").read()
    expect(one == MEMORY[0x10:0x11], f"a count of 0 wrote {one!r}")
    a = accesses(res)
    expect([(w[2], w[7], w[8]) for w in a] == [(6, 1000, 1), (6, 1, 1)], f"requests {a}")
    cmp = subprocess.run(["cmp", "-n", "1000", "-i", "0:0x123", os.path.join(res.folder, "ce", "blk.bin"),
                          os.path.join(res.folder, "ce", "mem.img")])
    expect(cmp.returncode == 0, "cmp differs")


def selected(index_list):
    def check(res):
        got = [w[0] for w in accesses(res)]
        expect(got == index_list, f"device indexes {got}")
    return check


# ---- PCI ----

def cfg(vendor, device, header=0, buses=None, mem=0, pref=0):
    b = bytearray(64)
    b[0:4] = (vendor | device << 16).to_bytes(4, "little")
    b[0x0E] = header
    if buses:
        b[0x18:0x1B] = bytes(buses)
    b[0x20:0x24] = mem.to_bytes(4, "little")
    b[0x24:0x28] = pref.to_bytes(4, "little")
    b[0x3C] = 0x0B
    return bytes(b)


PCI_FUNCTIONS = [
    ((0, 0, 0), cfg(VENDOR, 0x113F, 1, (0, 1, 0x56), mem=0xC000C000, pref=0xD000D010)),  # root, 1 MB window
    ((0, 1, 0), cfg(0x14E4, 0x1600)),  # single function: function 1 reads all ones
    ((1, 0, 0), cfg(VENDOR, 0x1234, 1, (1, 2, 2), mem=0xC000C0F0, pref=0x0000FFF0)),  # limits below bases: no window
    ((1, 0, 1), cfg(0x1095, 0x3132)),
    ((0x55, 0, 0), cfg(0x11AB, 0x4380)),
    ((0x55, 0, 1), cfg(0x11AB, 0x4381)),  # never listed: bus 0x55 device 0 is function 0 only
    ((2, 9, 0), cfg(0x111D, 0x8018)),  # devices 8 .. 31 are not read
    ((2, 3, 4), cfg(0x111D, 0x8019)),  # nor functions 4 .. 7
]


def pci_text():
    s = ""
    for (b, d, f), c in PCI_FUNCTIONS:
        s += f"{b:02x}:{d:02x}.{f:x} Device\n"
        for o in range(0, 64, 16):
            s += f"{o:02x}: " + " ".join(f"{x:02x}" for x in c[o:o + 16]) + "\n"
        s += "\n"
    return s


def listed(text):
    """{(bus, dev, fn): (head, [words])} of a pcilist output."""
    out = {}
    for m in re.finditer(r"\n(\d+) (\d+) (\d+): (.*)\n((?:  0x[0-9A-F]{8} = 0x[0-9A-F]{8}\n){16})", text):
        words = [int(x, 16) for x in re.findall(r"= 0x([0-9A-F]{8})", m.group(5))]
        out[(int(m.group(1)), int(m.group(2)), int(m.group(3)))] = (m.group(4), words)
    return out


def against_lspci(res):
    text = res.log.decode()
    got = listed(text)
    lspci = subprocess.run(["lspci", "-F", os.path.join(res.folder, "wince", "bus.pci"), "-x"],
                           capture_output=True, text=True, check=True).stdout
    want = {}
    for block in lspci.split("\n\n"):
        lines = block.strip().splitlines()
        if not lines:
            continue
        b, d, f = (int(x, 16) for x in re.match(r"([0-9a-f]+):([0-9a-f]+)\.([0-7])", lines[0]).groups())
        data = bytes(int(x, 16) for line in lines[1:5] for x in line.split(":")[1].split())
        want[(b, d, f)] = [int.from_bytes(data[i:i + 4], "little") for i in range(0, 64, 4)]
    expect(len(want) == len(PCI_FUNCTIONS), f"lspci read {sorted(want)}")
    skipped = {(0x55, 0, 1), (2, 9, 0), (2, 3, 4)}
    expect(set(got) == set(want) - skipped, f"listed {sorted(got)}")
    for key, (_, words) in got.items():
        expect(words == want[key], f"{key}: {words} against lspci {want[key]}")
    heads = {k: h for k, (h, _) in got.items()}
    expect(heads[(0, 0, 0)] == "QV Umbrel Root complex 0xC0000000-0xC00FFFFF bus:0 sec:1 sub:86 ", heads[(0, 0, 0)])
    expect(heads[(1, 0, 0)] == "QV ? Bridge bus:1 sec:2 sub:2 ", heads[(1, 0, 0)])
    expect(heads[(0, 1, 0)] == "Broadcom NIC ", heads[(0, 1, 0)])
    reads = [w[:3] for code, w, _ in journal(res) if code == 0x1A18]
    expect([0, 1, 1] in reads and [0, 1, 2] not in reads, "function 1 of a single-function device")
    expect(all(d < 8 and f < 4 for _, d, f in reads) and max(b for b, _, _ in reads) == 254, "walk bounds")
    expect([0x55, 0, 1] not in reads and [0, 0, 1] not in reads, "device 0 of buses 0 and 0x55")


REPORT_BOARD = (asic(0x2950, mb=256, board=0, memerr=0) + regions() + "word 1 0x2400 0xA5A50001\nword 1 0xA0400 0xA5A50002\n"
                + asic(0x1131, mb=64, board=3, memerr=2) + "region 1 0x4000000\nword 1 0x3080000 0xCA5E0001\n"
                + "word 1 0x3000458 0xCA5E0002\nword 1 0x321F0F0 0xCA5E0003\n"
                + asic(0x7777, mb=16, memerr=9) + regions()
                + asic(0x2900, mb=128, board=77, memerr=0) + regions())

RUNSTRING = [
    # The indirect memory menu (main menu 1, memory submenu 3).
    RunCase("brantif-domain-five", ["-llog", "-i1$3$0$5$1$0x10$0x1234$99$1$3$5$0x1000$99$99"],
            golden="asic-brantif-domains.log", files={BOARD: ONE}, check=domain_five),
    RunCase("brantif-domain-zero", ["-llog", "-i1$3$0$0$5$0x20$99$99"], golden="asic-brantif-local.log",
            files={BOARD: ONE}),
    RunCase("brantif-half-and-byte", ["-llog", "-i1$3$2$0x100$0xABCDE$3$0x100$0xABCDE$99$99"],
            golden="asic-brantif-half-byte.log", files={BOARD: ONE}, check=half_and_byte),
    RunCase("brantif-multiple-words", ["-llog", "-i1$3$4$0x100$0x7$0$4$0x200$0x7$-3$4$0x300$0x7$3$99$99"],
            golden="asic-brantif-multiple.log", files={BOARD: ONE}, check=multiple_words),
    RunCase("brantif-block-reads", ["-llog", "-i1$3$8$0x1000$16$3$8$0x1000$15$3$8$0x1002$16$7$99$99"],
            golden="asic-brantif-blocks.log", files={BOARD: ONE}, check=block_reads),
    RunCase("brantif-block-to-file", ["-llog", "-i1$3$0$2$9$0x123$1000$blk.bin$9$0x10$0$one.bin$99$99"],
            golden="asic-brantif-to-file.log",
            files={BOARD: asic(0x2900) + regions("../ce/mem.img"), "mem.img": MEMORY}, check=block_to_file),
    RunCase("brantif-file-not-created", ["-llog", "-i1$3$9$0x0$4$no/such/folder/x$99$99"],
            golden="asic-brantif-no-file.log", files={BOARD: ONE}, stdout_is_log=False),
    RunCase("brantif-three-asics", ["-llog", "-i1$3$3$5$0x20$99$1$3$7$5$0x20$99$1$3$-1$5$0x20$99$1$3$2$5$0x20$99$99"],
            golden="asic-brantif-three.log", files={BOARD: THREE}, check=selected([0, 0, 0, 2])),
    RunCase("brantif-refused-request", ["-llog", "-i1$3$5$0x200000$99$99"], golden="asic-brantif-refused.log",
            files={BOARD: ONE}, stdout_is_log=False),
    RunCase("brantif-no-driver", ["-llog", "-i1$3$1$3$99"], golden="asic-brantif-no-driver.log", stdout_is_log=False),
    RunCase("brantif-version-fails", ["-llog", "-i1$3$99"], golden="asic-brantif-no-version.log",
            files={BOARD: ONE + "fail 0x1A0B\n"}, stdout_is_log=False),
    # The device report.
    RunCase("report-kinds", ["-llog", "-d"], golden="asic-report-kinds.log", stdout_is_log=False,
            files={BOARD: REPORT_BOARD}),
    RunCase("report-one-asic", ["-llog", "-d"], golden="asic-report-one.log", stdout_is_log=False,
            files={BOARD: ONE}),
    RunCase("report-not-loaded", ["-llog", "-d"], golden="asic-report-not-loaded.log"),
    RunCase("report-pci-against-lspci", ["-llog", "-d"], stdout_is_log=False,
            files={BOARD: ONE + "pci bus.pci\n", "../wince/bus.pci": pci_text()}, check=against_lspci),
]

# The program without the shared-memory channel driver (its own binary): no history sections.
NO_SHMIO = [RunCase("report-no-shmio", ["-llog", "-d"], golden="asic-report-no-shmio.log", files={BOARD: REPORT_BOARD})]
if os.environ.get("MEMPROBE_NO_SHMIO"):
    RUNSTRING = NO_SHMIO
