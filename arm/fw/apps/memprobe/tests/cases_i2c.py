"""Cases of the I2C menu (main entry 10) over the I2C stand-in: the self-test codes as the
stand-in logs them (i2c0.log), the EEPROM line, the two writes (i2c0.eeprom)."""

import os

from memprobe_harness import HarnessError, KeyboardCase, RunCase, expect_status

EEPROM = bytes([0x12, 0x34]) + bytes(range(254))


def rs(*entries):
    return "-i" + "$".join(str(e) for e in entries)


def logged(lines, eeprom_head):
    def check(res):
        got = open(os.path.join(res.folder, "arm", "i2c0.log")).read().splitlines()
        if got != lines:
            raise HarnessError(f"driver log {got}, wanted {lines}")
        head = open(os.path.join(res.folder, "arm", "i2c0.eeprom"), "rb").read()[:2]
        if head != eeprom_head:
            raise HarnessError(f"EEPROM begins {head.hex()}")
    return check


RUNSTRING = [
    RunCase("i2c-tests-and-eeprom", ["-llog", rs(10, 0, 1, 2, 3, 4, 5, 6, 5, 7, 5, 9, -1, 8, 99, 99)],
            files={"i2c0.eeprom": EEPROM}, golden="i2c-tests-and-eeprom.log",
            check=logged(["ioctl 0", "ioctl 1", "ioctl 2", "ioctl 3", "ioctl 4", "write F0 0D", "write CA FE"],
                         b"\xca\xfe")),
    RunCase("i2c-open-fails", ["-llog", rs(10, 99)], files={"i2c0.conf": "fail open\n"}, golden="i2c-open-fails.log",
            stderr_text="opening i2cdrvr : No such device\n"),
]


def keyboard_i2c(s):
    s.expect("\nEnter choice -> ")
    s.sendline("10")
    s.expect("7  - write() 2 bytes (0xCAFE)\n")
    s.expect("\nEnter choice -> ")
    s.sendline("5")
    s.expect("First 2 bytes of EEPROM=12:34\n")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    s.expect("\nEnter choice -> ")
    s.sendline("99")
    expect_status(s)


KEYBOARD = [KeyboardCase("i2c-menu", keyboard_i2c, files={"i2c0.eeprom": EEPROM})]
