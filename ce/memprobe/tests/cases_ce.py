"""Run-string and keyboard cases of the formatter build of memprobe (harness --ce)."""

import os
import re
import subprocess

from memprobe_harness import HarnessError, KeyboardCase, RunCase, expect_status

HELLO20 = "hello\nworld\x01\x7fABCDEFG"  # 20 bytes: a second line at offset 20 (octal)


def dump_lines(log: bytes):
    """The hexdump lines after each "Enter the file name": (offset, bytes) pairs."""
    text = log.decode("latin-1")
    part = text.split("Enter the file name\n")
    for p in part[1:]:
        lines = p.split("\n")
        # The value line end comes first, then the dump.
        rows = []
        for line in lines[1:]:
            m = re.match(r"^([0-7]+) ((?:[ 0-9a-f]{4} ){7}[ 0-9a-f]{4})    ", line)
            if not m:
                break
            groups = [m.group(2)[i * 5:i * 5 + 4] for i in range(8)]
            data = [int(g[j * 2:j * 2 + 2].strip(), 16) for g in groups for j in range(2)]
            rows.append((int(m.group(1), 8), data))
        yield rows


def against_od(res):
    """Offsets and bytes of each dump against od -A o -t x1z of the same file."""
    names = ["hello.txt", "twenty.bin", "empty"]
    dumps = list(dump_lines(res.log))
    for name, rows in zip(names, dumps):
        path = os.path.join(res.folder, "ce", name)
        od = subprocess.run(["od", "-A", "o", "-t", "x1z", "-v", path], capture_output=True, text=True, check=True)
        want = []
        for line in od.stdout.splitlines():
            fields = line.split(">")[0].split("<")[0].split()
            if len(fields) > 1:
                want.append((int(fields[0], 8), [int(b, 16) for b in fields[1:]]))
        got = [(off, data[:len(w[1])]) for (off, data), w in zip(rows, want)]
        if got != want or len(rows) != len(want):
            raise HarnessError(f"{name}: dump {rows} against od {want}")
        for (off, data), (_, wbytes) in zip(rows, want):
            if any(data[len(wbytes):]):
                raise HarnessError(f"{name}: positions past the end not 0 at offset {off}")


def console_only_newlines(res):
    # The heap loop's line ends are on the console only.
    if b"Loop 0 Loop 1 Loop 2 " not in res.log:
        raise HarnessError("loop lines not joined in the log")
    if b"Loop 0 \nLoop 1 \nLoop 2 \n" not in res.stdout:
        raise HarnessError("loop lines not ended on the console")


def made_the_word(res):
    if b"Word at address 0x" not in res.log or b"is 0xA1B2C3D4" not in res.log:
        raise HarnessError("stored word not read back")




def thread_counts(want):
    def check(res):
        text = res.log.decode()
        for line, n in want.items():
            if text.count(line + "\n") != n:
                raise HarnessError(f"{line!r} {text.count(line)} times, wanted {n}:\n{text[-1500:]}")
    return check


def copy_refused_on_console(res):
    line = b"Error: ioctl call 3471 failed:, error="
    if res.stdout.count(line) != 2 or line in res.log:
        raise HarnessError("the copy request's error line is not on the console only")


EEPROM = bytes([0xA5, 0x5A]) + bytes(62)


def eeprom_after(res):
    image = open(os.path.join(res.folder, "ce", "tmp", "i2c0"), "rb").read()
    if b"First 4 bytes of EEPROM 0x0=A5:5A\n" not in res.log:
        raise HarnessError("read line wrong")
    if image[2:6] != bytes([0xF0, 0x0D, 0xCA, 0xFE]):
        raise HarnessError(f"writes landed as {image[:8].hex()}")
    if image[0x20:0x40] != bytes(range(99, 67, -1)) or image[0x10] != 0 or len(image) != 64:
        raise HarnessError(f"self-tests left {image.hex()}")


RUNSTRING = [
    RunCase("version-and-menu", ["-llog", "-i99"], golden="ce-version-and-menu.log"),
    RunCase("slash-forms-any-case", ["/Llog", "/I99", "/B", "/e", "-A", "/c3", "-M1"], golden="ce-version-and-menu.log"),
    RunCase("channel-not-a-number-is-kept", ["-llog", "-cabc", "-i99"], golden="ce-version-and-menu.log"),
    RunCase("usage", ["-llog", "-z"], golden="ce-usage.log"),
    RunCase("invalid-argument", ["-llog", "x"], golden="ce-invalid-argument.log"),
    RunCase("channel-blank", ["-llog", "-c  "], golden="ce-channel-blank.log"),
    RunCase("size-blank", ["-llog", "-m"], golden="ce-size-blank.log"),
    RunCase("size-too-large", ["-llog", "-m2048"], golden="ce-size-blank.log"),
    RunCase("bad-run-string-value", ["-llog", "-i1$x$99"], golden="ce-bad-run-string-value.log"),
    RunCase("stdin-closed", ["-llog"], golden="ce-stdin-closed.log", stdin="closed"),
    RunCase("stdout-reader-gone", ["-llog", "-i99"], golden="ce-version-and-menu.log", stdout="broken"),
    # The memory submenu, the direct menu's items.
    RunCase("chooser", ["-llog", "-i1$2$1$99$99"], golden="ce-chooser.log"),
    RunCase("dump-bytes-of-a-typed-block", ["-llog", "-i1$1$8$0x1003$5$1$99$99"], golden="ce-bad-address.log"),
    RunCase("bad-address-write", ["-llog", "-i1$1$1$0x10$0x5$5$0x10$99$99"], golden="ce-bad-write.log"),
    RunCase("alloc-loop", ["-llog", "-i1$1$9$0x100$3$0$9$0x10$0$0$99$99"], golden="ce-alloc-loop.log",
            stdout_is_log=False, check=console_only_newlines),
    RunCase("invalid-choices", ["-llog", "-i1$1$0$10$100$99$99"], golden="ce-invalid-choices.log"),
    # The misc menu's hex dump.
    RunCase("hexdump", ["-llog", "-i7$1$hello.txt$1$twenty.bin$1$empty$1$missing$1$$99$99"],
            golden="ce-hexdump.log", stdout_is_log=False,
            files={"hello.txt": "hello", "twenty.bin": HELLO20, "empty": ""}, check=against_od),
    # Threads: the order of their lines is the scheduler's, so counts are checked.
    RunCase("threads-three-quick-wakes", ["-llog", "-i9$1$2$2$2$2$2$2$"],
            feed=[("thread 2 woke up", ""), ("thread 2 woke up", ""), ("thread 2 woke up", "99\n99\n")],
            check=thread_counts({"thread 2 woke up": 3, "thread 2 exiting": 0})),
    # Killed threads print nothing more; a thread told to exit says so; the output goes on.
    RunCase("threads-kill-then-wake", ["-llog", "-i9$1$4$3$2$3$4$0$3$0$3$1$"],
            feed=[("thread 1 exiting", "3\n4\n"), ("thread 4 exiting", "2\n4\n2\n3\n99\n99\n")],
            check=thread_counts({"thread 3 woke up": 0, "thread 0 woke up": 0, "thread 1 woke up": 1,
                                 "thread 1 exiting": 1, "thread 4 woke up": 1, "thread 4 exiting": 1})),
    # I2C: the read, both writes in order, the self-tests on the image; 8 is no choice.
    RunCase("i2c-on-an-image", ["-llog", "-i10$5$6$7$0$1$2$3$4$8$99$99"], golden="ce-i2c.log",
            files={"tmp/i2c0": EEPROM}, check=eeprom_after),
    RunCase("i2c-no-device", ["-llog", "-i10$99"], golden="ce-i2c-no-device.log", stdout_is_log=False),
    # The peer memory menu: with no channel device (the driver has channels 0 to 31) it is not
    # shown; over a channel whose far end is not open, whose copies are refused, the dump shows
    # the cleared buffer in the frame of the typed address (console-only error line), 2 is no
    # choice.
    RunCase("peer-memory-no-device", ["-llog", "-c40", "-i1$6$99"], golden="ce-peer-no-device.log",
            stdout_is_log=False),
    RunCase("peer-memory-dump", ["-llog", "-i1$6$1$0x403$6$1$1$0x400$64$3$2$99$99"], golden="ce-peer-dump.log",
            stdout_is_log=False, check=copy_refused_on_console),
    RunCase("threads-out-of-range", ["-llog", "-i9$2$5$4$-1$3$7$99$99"], golden="ce-threads-out-of-range.log"),
]


def bad_then_repeat(s):
    # A letter at the direct menu: "Bad input", then "invalid value" (the choice is still 0).
    s.expect("\nEnter choice -> ")
    s.sendline("1")
    s.expect("\nEnter choice -> ")
    s.sendline("1")
    s.expect("99 - return\n\nEnter choice -> ")
    s.sendline("q")
    s.expect("Bad input -- ignoring\n")
    s.expect("invalid value\n")
    s.expect("\nEnter choice -> ")
    s.sendline("1")
    s.expect("Enter address to write to (in hex) -> ")
    s.sendline("1000")  # a hex prompt: unreadable without 0x
    s.expect("Bad input -- ignoring\n")
    s.expect("Enter value to write (in hex) -> ")
    s.sendline("0x1")
    s.expect("Writing address 0x0 to 0x1\n")
    s.expect("Access to 0x0 faulted\n")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    expect_status(s)


def console_end(s):
    s.expect("\nEnter choice -> ")
    s.send("\x04")
    s.expect("Bad input -- exiting\n")
    expect_status(s)


KEYBOARD = [
    KeyboardCase("bad-choice-then-fault", bad_then_repeat, args=["-llog"]),
    KeyboardCase("console-end", console_end),
]
