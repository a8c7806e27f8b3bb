"""Run-string cases of memprobe over the ASIC model: the indirect memory menu, the PCI listing
and the device report (harness --ce). The model's board file is DIR/wince/asic.board; every
request it served is a line of DIR/wince/asic.log ("CODE WORD... -> ERROR")."""

import os
import re
import subprocess

from memprobe_harness import HarnessError, Peer, RunCase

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


# The channel driver's history names the case's run folder.
RUN_FOLDER = [(r"channels meet in [^\n]*/arm/shmio", "channels meet in RUN/arm/shmio")]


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
            files={BOARD: REPORT_BOARD}, mask=RUN_FOLDER),
    RunCase("report-one-asic", ["-llog", "-d"], golden="asic-report-one.log", stdout_is_log=False,
            files={BOARD: ONE}, mask=RUN_FOLDER),
    RunCase("report-not-loaded", ["-llog", "-d"], golden="asic-report-not-loaded.log"),
    RunCase("report-pci-against-lspci", ["-llog", "-d"], stdout_is_log=False,
            files={BOARD: ONE + "pci bus.pci\n", "../wince/bus.pci": pci_text()}, check=against_lspci),
]

# ---- the ASIC interface operations menu (main menu 5) ----

TWO = (asic(0x2900, board=5, board_rev=-1) + regions() + "word 1 0x2410 0x1000\nword 1 0x2414 0x10\n"
       + asic(0x2800, board=16, board_rev=0x1A, letter="C", rev=3) + regions())


def requests(res, code):
    return [w for c, w, _ in journal(res) if c == code]


def codes(res):
    return [c for c, _, _ in journal(res)]


def channel_sleep(res):
    """The sleep codes each channel device was sent, in order, as the channel driver told them on
    the debug log ("SHMIO: SHM9 enters sleep")."""
    path = os.path.join(res.folder, "wince", "debug.log")
    text = open(path).read() if os.path.exists(path) else ""
    return re.findall(r"SHMIO: (SH.\d+) (enters|leaves) sleep", text)


def sleep_order(res):
    c = [x for x in codes(res) if x in (0x1A1A, 0x1A1B, 0x1A1C)]
    expect(c == [0x1A1B, 0x1A1A, 0x1A1C], f"sleep codes {[hex(x) for x in c]}")
    # Answers 1 then 2: the four channel devices enter sleep before korvid, then leave it after.
    devices = ["SHM9", "SHB9", "SHC9", "SHD9"]
    got = channel_sleep(res)
    want = [(d, "enters") for d in devices] + [(d, "leaves") for d in devices]
    expect(got == want, f"channel sleep requests {got}")
    out = res.stdout.decode()
    expect("ioctl call" not in out and "CreateFile failed" not in out, "every channel device opened and answered")


def sleep_busy_device(res):
    # shmiopeer holds one end of the formatter link's channel 9: "SHM9" takes the other, so
    # "SHB9" (the same link) cannot open and is sent nothing.
    got = channel_sleep(res)
    want = [(d, "enters") for d in ("SHM9", "SHC9", "SHD9")]
    expect(got == want, f"channel sleep requests {got}")
    out = res.stdout.decode()
    expect(out.count("CreateFile failed for \\$device\\SHB9") == 1, "the busy device refused once")
    expect("ioctl call" not in out, "the devices that opened answered")


def warmboot_fails(res):
    c = [x for x in codes(res) if x in (0x1A1A, 0x1A1C)]
    expect(c == [0x1A1A, 0x1A1C], f"codes {c}")
    expect(b"Error: could not set warmboot off!\n" in res.log, "warm-boot line")


def gpio(res):
    g = requests(res, 0x1A17)
    expect([w[:4] for w in g] == [[1, 0, 3, 0], [1, 5, 4, 1], [1, 0, 4, 1]], f"GPIO requests {g}")


def pcie(res):
    w = requests(res, 0x1A19)
    expect(w == [[0, 0, 0, 0x3C, 0x1234]], f"config write {w}")


def mem_setup(res):
    expect(requests(res, 0x1A0D) == [[0, 64, 0, 1], [0, 64, 0, 1]], "set-up requests")
    expect(requests(res, 0x1A0E) == [[0, 0, 64 << 20]], f"zeroing {requests(res, 0x1A0E)}")


def cpu_test(res):
    a = accesses(res)
    writes = [(w[3], w[4]) for w in a if w[2] == 0]
    expect(writes[:4] == [(0, 0), (4, 4), (8, 8), (12, 12)], f"type 2 writes {writes[:4]}")
    expect(writes[4:] == [(0, 0xAA), (4, 0xAA), (8, 0xAA), (12, 0xAA)], f"type 7 writes {writes[4:]}")
    expect(len(a) == 16, f"{len(a)} accesses: size 3 sends none")


def cb_pattern(res):
    expect(requests(res, 0x1A16) == [[0, 1, 0x100, 0x40, 3, 1, 0xFFFFFFFF]], f"{requests(res, 0x1A16)}")


def target_dump(res):
    a = accesses(res)
    expect([(w[1], w[2], w[3]) for w in a] == [(2, 3, 0x1000), (2, 4, 0x10)], f"units {a}")


def hsm(res):
    a = accesses(res)
    expect(all(w[0] == 0 for w in a), "the loop reads ASIC 0")
    expect(res.log.count(b"loop 0\n") == 1, "one pass before the console's end")


def hsm_key(res):
    expect(b"loop 2\n" in res.log and res.log.endswith(b"99 - exit\n\nEnter choice -> \n"), "the loop ended on a key")


def disabled(res):
    expect(res.log.count(b"Couldnt open \\$device\\ASC1") == 1, "the menu ran once")
    expect(b" 5 - Korvid operations -  disabled!" in res.log, "the entry shows disabled")


def giving_up(res):
    expect(res.log.count(b"offset 0x") == 11 and b"giving up\n" in res.log, "eleven words then giving up")
    expect(b"-  disabled!" not in res.log, "the menu stays enabled")


def caskel_dump(res):
    text = res.log.decode()
    expect("retrieving ..........done\n" in text, "ten dots")
    expect(re.search(r" Transferred 67108864 bytes in \d+\.\d{3} seconds\n Rate: +\d+\.\d\d \( *\d+\.\d\d [ KMG]B/sec\)\n",
                     text), "time and rate lines")
    blocks = [w for w in accesses(res) if w[2] == 6]
    expect(len(blocks) == 65 and all(w[7] == 1048576 and w[1] == 2 for w in blocks[:64]), "64 chunks")
    expect(blocks[64][1] == 3 and blocks[64][7] == 65536, "the .tcm request")
    expect(os.path.getsize(os.path.join(res.folder, "ce", "img")) == 64 << 20, "image size")
    tcm = open(os.path.join(res.folder, "ce", "img.tcm"), "rb").read()
    expect(tcm == bytes([0x7E]) * 65536, "the .tcm file")


def st_image(res):
    data = open(os.path.join(res.folder, "ce", "st1"), "rb").read()
    expect(data == bytes([0x5A]), f"one byte {data!r}")
    expect(not os.path.exists(os.path.join(res.folder, "ce", "nothing")), "no file for an invalid choice")
    blocks = [w for w in accesses(res) if w[2] == 6]
    expect([(w[3], w[7], w[8]) for w in blocks] == [(0x100, 1, 1)], f"blocks {blocks}")


def compare(res):
    text = res.log.decode()
    expect(text.count("offset 0x") == 1 and "offset 0x104: expected 0x44434241 read 0x5A5A5A5A\n" in text, text[-400:])
    reads = [w[3] for w in accesses(res)]
    expect(reads == [0x100, 0x104], f"reads {reads}")


def spd_twice(res):
    expect(res.log.count(b"SPD addr") == 256 and b"SPD addr 01 : 08 (0x08)\n" in res.log, "two SPD dumps")
    spd = [w for w in requests(res, 0x1A12) if w[0] == 1]
    expect(len(spd) == 256, f"{len(spd)} SPD requests")


PATTERN_BOARD = asic(0x2900) + regions() + "word 2 0x100 0x04030201\n"
HSM_BOARD = asic(0x2900) + regions() + "word 1 0x2410 0x1000\nword 1 0x2414 0x40\n"
ALL_ONES = asic(0x2900) + "region 1 0x10000\nword 1 0x2410 0x0\nword 1 0x2414 0x100\nregion 2 0x1000 fill 0xFF\n"
CASKEL = asic(0x1131, mb=64) + "region 1 0x1000\nregion 2 0x4000000 fill 0x11\nregion 3 0x10000 fill 0x7E\n"
PLOMA = asic(0x2800) + regions() + "word 1 0x2470 0x04000100\nword 1 0x2474 0x04000100\n"
EEPROM_BOARDS = {
    "blank": asic(0x2900) + "eeprom 0 0xFF\n",
    "spd": asic(0x2900) + "eeprom 0 1 2 3 4 0xFF 6 7 8\neeprom-stops 7\nspd 0 0x80 0x08\n",
}

RUNSTRING += [
    RunCase("korvid-list-invalid-choices", ["-llog", "-i5$1$1$0$17$100$99$99"], golden="asic-korvid-list.log",
            files={BOARD: TWO}),
    RunCase("korvid-no-asics", ["-llog", "-i5$1$99$99"], golden="asic-korvid-none.log", files={BOARD: "# none\n"}),
    RunCase("korvid-sleep", ["-llog", "-i5$3$99$3$0$3$5$3$1$3$2$99$99"], golden="asic-korvid-sleep.log",
            files={BOARD: ONE}, stdout_is_log=False, check=sleep_order),
    RunCase("korvid-sleep-busy-device", ["-llog", "-i5$3$1$99$99"], files={BOARD: ONE}, stdout_is_log=False,
            peers=[Peer("shmiopeer", ["shmiob", "9", "sink"], ready="open")], check=sleep_busy_device),
    RunCase("korvid-warmboot-fails", ["-llog", "-i5$3$2$99$99"], golden="asic-korvid-warmboot.log",
            files={BOARD: ONE + "fail 0x1A1A\n"}, stdout_is_log=False, check=warmboot_fails),
    RunCase("korvid-gpio", ["-llog", "-i5$1$11$0$3$11$5$4$1$11$0$4$99$99"], golden="asic-korvid-gpio.log",
            files={BOARD: TWO + "gpio 3 0\n"}, check=gpio),
    RunCase("korvid-pcie", ["-llog", "-i5$14$0$0$0$0x3C$0x1234$12$0$0$0$99$99"], golden="asic-korvid-pcie.log",
            files={BOARD: ONE + "pci bus.pci\n", "../wince/bus.pci": pci_text()}, check=pcie),
    RunCase("korvid-eeprom-blank", ["-llog", "-i5$4$2$99$99$99"], golden="asic-korvid-eeprom-blank.log",
            files={BOARD: EEPROM_BOARDS["blank"]}),
    RunCase("korvid-eeprom-spd", ["-llog", "-i5$4$2$0$3$2$5$99$99$99"], golden="asic-korvid-eeprom-spd.log",
            files={BOARD: EEPROM_BOARDS["spd"]}, check=spd_twice),
    RunCase("korvid-eeprom-erase-write", ["-llog", "-i5$4$3$0$5$1$5$77$0$5$99$99$99"],
            golden="asic-korvid-eeprom-erase.log", files={BOARD: EEPROM_BOARDS["spd"]}),
    RunCase("korvid-mem-setup", ["-llog", "-i5$5$1$5$0$99$99"], golden="asic-korvid-mem-setup.log",
            files={BOARD: asic(0x2900) + "region 2 0x4000000\n"}, check=mem_setup),
    RunCase("korvid-mem-setup-fails", ["-llog", "-i5$5$1$99$99"], golden="asic-korvid-mem-setup-fails.log",
            files={BOARD: ONE + "fail 0x1A0D\n"}, stdout_is_log=False),
    RunCase("korvid-cb-test", ["-llog", "-i5$6$0x1000$1$6$0x1000$9$99$99"], golden="asic-korvid-cb-test.log",
            files={BOARD: ONE}),
    RunCase("korvid-cpu-test", ["-llog", "-i5$7$0x10$2$7$0x3$1$0x1$7$0x10$7$0xAA$99$99"],
            golden="asic-korvid-cpu-test.log", files={BOARD: ONE}, check=cpu_test),
    RunCase("korvid-cpu-test-fails", ["-llog", "-i5$7$0x10$2$99$99"], golden="asic-korvid-cpu-fails.log",
            files={BOARD: asic(0x2900) + "region 2 0x8\n"}, stdout_is_log=False),
    RunCase("korvid-cb-pattern", ["-llog", "-i5$8$2$1$3$0x100$0x40$3$2$-1$99$99"], golden="asic-korvid-cb-pattern.log",
            files={BOARD: ONE}, check=cb_pattern),
    RunCase("korvid-target-dump", ["-llog", "-i5$9$0x1002$4$3$9$0x11$1$2$99$99"], golden="asic-korvid-dump.log",
            files={BOARD: ONE}, check=target_dump),
    RunCase("korvid-hsm-console-end", ["-llog", "-i5$10$99$99"], golden="asic-korvid-hsm.log", stdin="closed",
            files={BOARD: HSM_BOARD}, check=hsm),
    RunCase("korvid-hsm-key", ["-llog", "-i5$10$99$99"], files={BOARD: HSM_BOARD}, feed=[("loop 2\n", "\n")],
            check=hsm_key),
    RunCase("korvid-no-driver-disables", ["-llog", "-i5$5$99"], golden="asic-korvid-no-driver.log",
            stdout_is_log=False, check=disabled),
    RunCase("korvid-hsm-gives-up", ["-llog", "-i5$10$99"], golden="asic-korvid-hsm-gives-up.log",
            files={BOARD: ALL_ONES}, check=giving_up),
    RunCase("korvid-caskel-dump", ["-llog", "-i5$15$img$99$99"], files={BOARD: CASKEL}, check=caskel_dump,
            timeout=120),
    RunCase("korvid-st-images", ["-llog", "-i5$15$3$15$-1$15$1$st1$99$99"], golden="asic-korvid-st.log",
            files={BOARD: PLOMA}, check=st_image),
    RunCase("korvid-compare", ["-llog", "-i5$16$ten.bin$0x100$16$three.bin$0x0$16$missing$0x0$99$5$99$99"],
            golden="asic-korvid-compare.log", stdout_is_log=False,
            files={BOARD: PATTERN_BOARD, "ten.bin": b"\x01\x02\x03\x04ABCDxy", "three.bin": b"abc"}, check=compare),
]


# The program without the shared-memory channel driver (its own binary): no history sections.
NO_SHMIO = [RunCase("report-no-shmio", ["-llog", "-d"], golden="asic-report-no-shmio.log", files={BOARD: REPORT_BOARD})]
if os.environ.get("MEMPROBE_NO_SHMIO"):
    RUNSTRING = NO_SHMIO
