#!/usr/bin/env python3
"""Starts the virtual printer on a run folder as `./run printer` does and checks the card's
start: its lines in order through the end of start-up, the address file, the record it keeps
in the engine NVRAM; then a card with erased flash in a printer whose engine NVRAM holds a
record of 192.168.1.2 takes that address. Every wait has a deadline of seconds."""
import os
import sys

from zvkPrinter import Printer, run_folder

LINES = [
    "vslLaunch: Calling zvStartup()",
    "Starting up BSP Interface",
    "Starting up VxwDriver",
    "Starting up Log Manager ",
    "Starting up Notification Manager ",
    "zvStart: Starting up Data Manager",
    "zvStart: createSuObjects()",
    "zvStart: startKernelComponents(eSUOBJECTS)",
    "zvStart: startKernelComponents(eVUDE)",
    "zvStart: call BpInit",
    "zvStart: startKernelComponents()",
    "zvStart: waitBPInit()",
    "zvStart: After waitBPInit()",
    "RESET_COMPLETED complete",
    "zvStart: Create persistent objects",
    "Starting up the System Configuration Task",
    "Starting up TCP Transaction Mgr and IP Config Task",
    "calling vantor_cmInit ",
    "vantor_cmInit Successful ",
    "dot1x_peap_init entered",
    "Finished with Netvora Startup",
]
FINISHED = "Finished with Netvora Startup"


def check_byte(data):
    s = sum(data)
    return (s + s // 255) % 256


def run(host, root, until, deadline=30):
    """Runs the printer until until(lines, root) holds, then stops it with Ctrl-C."""
    printer = Printer(host, root)
    try:
        printer.wait_until(lambda lines: until(lines, root), deadline)
        if not printer.running():
            sys.exit("the printer stopped by itself")
    finally:
        printer.stop()
    return printer.lines, printer.stamps


def address(root):
    try:
        with open(os.path.join(root, "tmp", "myipzvk.txt")) as f:
            return f.read()
    except OSError:
        return None


def nvram(root):
    with open(os.path.join(root, "engine-nvram.bin"), "rb") as f:
        return f.read()


def record_valid(root):
    try:
        record = nvram(root)
    except OSError:
        return False
    return record[0:8] == b"ZVK\x01\x00\x00\x00\x08" and record[8:18] == b"DTA\x01\x00\x0a\x00\x00\x00\x74"


def started_with(want):
    return lambda lines, root: FINISHED in lines and address(root) == want


def saved_with(want, field):
    # The save task writes the record on its own once IPv4 is up, after the address file.
    def done(lines, root):
        return started_with(want)(lines, root) and record_valid(root) and nvram(root)[39:44] == field

    return done


def check_order(lines):
    at = 0
    for want in LINES:
        while at < len(lines) and lines[at] != want:
            at += 1
        if at == len(lines):
            sys.exit(f"missing or out of order: {want!r}\n" + "\n".join(lines))


def main():
    host = sys.argv[1]
    with run_folder("printer-startup") as root:
        # A new printer: no record yet; the card takes the loopback address and writes the
        # record once IPv4 is up.
        loopback = bytes([1, 0, 0, 127, check_byte([1, 0, 0, 127])])
        lines, stamps = run(host, root, saved_with("127.0.0.1", loopback), deadline=30)
        check_order(lines)
        print("start to end of start-up: %.2f s" % (stamps[FINISHED] - stamps[LINES[0]]))
        record = nvram(root)
        if not record_valid(root):
            sys.exit("no valid record in the engine NVRAM: %s" % record[:20].hex())
        if record[39:44] != bytes([1, 0, 0, 127, check_byte([1, 0, 0, 127])]):
            sys.exit("the address field does not hold 127.0.0.1: %s" % record[39:44].hex())
        # The address file holds exactly the address, also when the previous one was longer.
        with open(os.path.join(root, "tmp", "myipzvk.txt"), "w") as f:
            f.write("255.255.255.255\n")
        run(host, root, started_with("127.0.0.1"))

    with run_folder("printer-startup") as root:
        # A printer whose engine NVRAM holds 192.168.1.2, and a card with erased flash.
        record = bytearray(116)
        record[0:8] = b"ZVK\x01\x00\x00\x00\x08"
        record[8:18] = b"DTA\x01\x00\x0a\x00\x00\x00\x74"
        value = bytes([0x02, 0x01, 0xA8, 0xC0])
        record[39:43] = value
        record[43] = check_byte(value)
        if record[43] != 0x6C:
            sys.exit("check byte of 192.168.1.2 is 0x%02x" % record[43])
        with open(os.path.join(root, "engine-nvram.bin"), "wb") as f:
            f.write(record)
        run(host, root, started_with("192.168.1.2"))
        if nvram(root)[39:44] != bytes([0x02, 0x01, 0xA8, 0xC0, 0x6C]):
            sys.exit("the record lost the restored address")
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
