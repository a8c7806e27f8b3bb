"""Cases of program entry, the main menu and the dialogue (run by harness/memprobe_harness.py)."""

from memprobe_harness import HarnessError, KeyboardCase, RunCase, expect_status

LONG = "x" * 5000


def no_values_logged(res):
    # The run string's values never reach the log: only prompts and line ends.
    if b"Enter choice -> 1" in res.log or b"Enter choice -> 8" in res.log:
        raise HarnessError("a value was logged")


RUNSTRING = [
    RunCase("version-and-menu", ["-llog", "-i99"], golden="version-and-menu.log"),
    RunCase("chooser-8-returns-silently", ["-llog", "-i1$8$99"], golden="chooser-8.log", check=no_values_logged),
    RunCase("chooser-99-ends-the-run", ["-llog", "-i1$99$7"], golden="chooser-99.log"),
    RunCase("stdin-closed", ["-llog"], golden="stdin-closed.log", stdin="closed"),
    RunCase("stdin-closed-after-run-string", ["-llog", "-i7$8$9"], golden="stdin-closed-after-run-string.log",
            stdin="closed"),
    RunCase("bad-run-string-value", ["-llog", "-i1$x$99"], golden="bad-run-string-value.log"),
    RunCase("usage", ["-llog", "-z"], golden="usage.log"),
    RunCase("invalid-argument", ["-llog", "x"], golden="invalid-argument.log"),
    RunCase("size-too-large", ["-llog", "-m2048"], golden="size-too-large.log"),
    # With SIGPIPE at its default the first message would kill the program.
    RunCase("stdout-reader-gone", ["-llog", "-i99"], golden="version-and-menu.log", stdout="broken"),
    # Typed through a pipe: a bad 5000-character line, then 99.
    RunCase("long-line-from-a-pipe", ["-llog"], golden="long-line.log", feed=[("Enter choice -> ", LONG + "\n99\n")]),
]


def main_menu_abc(s):
    s.expect("\nEnter choice -> ")
    s.sendline("abc")
    s.expect("Bad input -- ignoring\n")
    s.expect("invalid value\n")
    s.expect("\nEnter choice -> ")
    if s.since().count("Bad input") != 0:
        raise HarnessError("more than one bad-input line")
    s.sendline("99")
    expect_status(s)
    if s.text().count("Bad input -- ignoring") != 1:
        raise HarnessError("bad-input line not shown once")


def long_lines(s):
    s.expect("\nEnter choice -> ")
    s.sendline("1")
    s.expect("Decimal -> ")
    s.sendline(LONG)  # the terminal passes its line length at most; the rest is dropped
    s.expect("Bad input -- ignoring\n")
    s.expect("value: 0\n")
    s.expect("\nEnter choice -> ")
    s.sendline("4")
    s.expect("Text -> ")
    s.sendline("  " + "abcdefghijklmnopqrstuvwxyz" * 10)
    s.expect("value: [abcdefghijklmno]\n")
    s.expect("\nEnter choice -> ")
    s.sendline("1")
    s.expect("Decimal -> ")
    s.sendline("-42")
    s.expect("value: -42\n")
    s.expect("\nEnter choice -> ")
    if "invalid value" in s.text() or s.text().count("Bad input") != 1:
        raise HarnessError("the dropped rest came back as input")
    s.sendline("99")
    expect_status(s)


def typed_hex(s):
    s.expect("\nEnter choice -> ")
    s.sendline("2")
    s.expect("Hexadecimal -> ")
    s.sendline(" 0x10")
    s.expect("value: 0x10\n")
    s.expect("\nEnter choice -> ")
    s.sendline("2")
    s.sendline("1000")
    s.expect("Bad input -- ignoring\n")
    s.expect("value: 0x10\n")
    s.sendline("99")
    expect_status(s)


KEYBOARD = [
    KeyboardCase("main-menu-abc", main_menu_abc),
    KeyboardCase("long-lines", long_lines, program="readprobe"),
    KeyboardCase("typed-hex", typed_hex, program="readprobe"),
]
