"""Cases of the board menu (main entry 6) and its LED menu over the board-support stand-in:
the information line from cpbsys.conf, GPIO and LED records as the stand-in traces them
(cpbsys.trace of the run folder)."""

import os

from memprobe_harness import HarnessError, KeyboardCase, RunCase, expect_status


def rs(*entries):
    return "-i" + "$".join(str(e) for e in entries)


def conf(board, asic, letter="A", rev=1, mem=0x8000000, contig=64):
    return {"cpbsys.conf": f"boardId={board}\nasicId={asic}\nrevLetter={letter}\nrevNumber={rev}\n"
                           f"installedMem={mem:#x}\ncontigMem={contig}\n"}


def trace(res):
    path = os.path.join(res.folder, "arm", "cpbsys.trace")
    return open(path).read().splitlines() if os.path.exists(path) else []


def flash_records(sync):
    lines = []
    for i in range(60):
        lines += [f"led 0 {i % 2}", f"led 1 {i % 2 if sync else 1 - i % 2}"]
    return lines


def want_trace(lines):
    def check(res):
        got = trace(res)
        if got != lines:
            raise HarnessError(f"trace {len(got)} records, wanted {len(lines)}: {got[:8]} ...")
    return check


# The information line over a table of boards: (name, cpbsys.conf, line).
INFO = [
    ("kelvar-legacy", conf(0, 6), "Board: Reserved/Legacy (0) ASIC: KELVAR vA.1 Mem: 128 MB total 64 MB contig\n"),
    ("tamber-vankel", conf(10, 11, "C", 2, 0x10000000, 96), "Board: Vankel (10) ASIC: TAMBER vC.2 Mem: 256 MB total 96 MB contig\n"),
    ("monodrevo-any", conf(7, 0x2700), "Board: Unknown (7) ASIC: MONODREVO vA.1 Mem: 128 MB total 64 MB contig\n"),
    ("ploma-unlisted", conf(4, 0x2800), "Board: Unknown (4) ASIC: PLOMA vA.1 Mem: 128 MB total 64 MB contig\n"),
    ("unknown-asic", conf(0, 7), "Board: Unknown ASIC! (0) ASIC: Unknown vA.1 Mem: 128 MB total 64 MB contig\n"),
    ("ploma-ulmo-4g", conf(21, 0x2800, "B", 0, 0xFFF00000, 0), "Board: Ulmo (21) ASIC: PLOMA vB.0 Mem: 4095 MB total 0 MB contig\n"),
]


def info_line(line):
    def check(res):
        if res.stdout.decode().count(line) != 1:
            raise HarnessError(f"no information line {line!r}")
    return check


RUNSTRING = [
    RunCase("board-info", ["-llog", rs(6, 1, 99, 99)], files=conf(5, 6), golden="board-info.log"),
    RunCase("board-gpio-and-leds", ["-llog", rs(6, 2, 17, 1, 2, -3, 0, 3, 1, 2, 3, 4, 77, 99, 5, 99, 99)],
            golden="board-gpio-and-leds.log",
            check=want_trace(["gpio 17 1", "gpio -3 0", "led 0 0", "led 0 1", "led 1 0", "led 1 1"])),
    RunCase("board-flash-back-to-back", ["-llog", rs(6, 3, 8, 99, 99, 99)], golden="board-flash.log",
            check=want_trace(flash_records(True))),
    RunCase("board-flash-nosync", ["-llog", rs(6, 3, 5, 99, 99, 99)], golden="board-flash-nosync.log",
            check=want_trace(flash_records(False)), timeout=60),
    RunCase("board-flash-05", ["-llog", rs(6, 3, 9, 99, 99, 99)], golden="board-flash-05.log",
            check=want_trace(flash_records(True))),
    RunCase("board-open-fails", ["-llog", rs(6, 1, 5, 6, 99)], files={"cpbsys.conf": "failOpen=1\n"},
            golden="board-open-fails.log"),
] + [RunCase(f"board-info-{name}", [rs(6, 1, 99, 99)], files=files, check=info_line(line), stdout_is_log=False)
     for name, files, line in INFO]


def keyboard_board(s):
    s.expect("\nEnter choice -> ")
    s.sendline("6")
    s.expect("3  - LED menu\n")
    s.expect("\nEnter choice -> ")
    s.sendline("1")
    s.expect("Board: Quillet (13) ASIC: KELVAR vA.1 Mem: 128 MB total 64 MB contig\n")
    s.expect("\nEnter choice -> ")
    s.sendline("3")
    s.expect("9 - Flash 60 times (  sync - .05 s delay)\n")
    s.expect("\nEnter choice -> ")
    s.sendline("8")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    s.expect("3  - LED menu\n")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    expect_status(s)


KEYBOARD = [KeyboardCase("board-menu", keyboard_board, files=conf(13, 6))]
