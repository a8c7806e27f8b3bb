#!/usr/bin/env python3
"""SerProbe as a program over the serial line.

Usage: serProbeLine.py SERPROBE CETOOL GOLDEN_DIR

1. python3 is the engine at the far end of a pty (the key's "Line"): the frames the driver
   sends are the vectors' command frames (sequence bit 0, then 1; CRC 0x4E88 goes out as
   0x88 0xA8), the vectors' reply and push frames it receives are read back by the harness.
2. The driver's own engine model in line-test mode: the run of the golden commands, its
   console text equal to the golden (build stamps, handles and addresses masked); the high
   rate each board gives; a dropped third attempt of a bulk run.
"""
import os
import re
import select
import subprocess
import sys
import tempfile
import threading

serprobe, cetool, golden_dir = sys.argv[1:4]
KEY = r"Drivers\QV\Print\EngSerial"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def frame(flag, data):
    raw = bytes([flag]) + bytes(data)
    c = crc16(raw)
    raw += bytes([c >> 8, c & 0xFF])
    out = bytearray([0x89])
    for b in raw:
        out += bytes([0x88, b ^ 0x20]) if b == 0x88 else bytes([b])
    return bytes(out + b"\x8a")


def hexbytes(text):
    return bytes(int(x, 16) for x in text.split())


VECTORS = [
    (hexbytes("00 00 a1"), hexbytes("89 00 00 a1 a5 cb 8a")),
    (hexbytes("02 01 c0"), hexbytes("89 02 01 c0 84 1d 8a")),
    (hexbytes("01 00 c8 00 02"), hexbytes("89 01 00 c8 00 02 05 45 8a")),
    (hexbytes("80 00 02 00 07 00 20"), hexbytes("89 80 00 02 00 07 00 20 4e 88 a8 8a")),
]
for packet, wire in VECTORS:
    check(frame(packet[0], packet[1:]) == wire, "the test's own coding of %s" % wire.hex())


def decode(wire):
    body, i = bytearray(), 1
    while i < len(wire) - 1:
        if wire[i] == 0x88:
            i += 1
            body.append(wire[i] ^ 0x20)
        else:
            body.append(wire[i])
        i += 1
    assert crc16(body[:-2]) == (body[-2] << 8 | body[-1]), wire.hex()
    return body[0], bytes(body[1:-2])


class Engine(threading.Thread):
    """The engine at the pty's master: answers each command frame with reply(words)."""

    def __init__(self, master, reply, after=None):
        super().__init__(daemon=True)
        self.master, self.reply, self.after = master, reply, after
        self.frames, self.stop = [], False

    def run(self):
        buf = b""
        while not self.stop:
            r, _, _ = select.select([self.master], [], [], 0.05)
            if not r:
                continue
            try:
                buf += os.read(self.master, 256)
            except OSError:
                return
            while b"\x8a" in buf:
                end = buf.index(b"\x8a") + 1
                wire, buf = buf[:end], buf[end:]
                self.frames.append(wire)
                flag, data = decode(wire)
                os.write(self.master, frame(0x02 | (flag & 0x80), self.reply(data)))
                if self.after:
                    self.after(self, data)


def run_serprobe(root, args, env_extra=None):
    env = dict(os.environ, WINCE_RUN_DIR=root)
    env.update(env_extra or {})
    p = subprocess.run([serprobe] + args, env=env, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("latin-1")


def reg(root, *args):
    subprocess.run([cetool, "--root", root] + list(args), check=True, capture_output=True)


with tempfile.TemporaryDirectory() as root:
    master, slave = os.openpty()
    line = os.ttyname(slave)
    reg(root, "reg", "set", KEY, "BoardId", "dword", "772")
    reg(root, "reg", "set", KEY, "Line", "sz", line)

    # The first packet: vector 1 out, vector 2's reply frame in.
    eng = Engine(master, lambda data: VECTORS[1][0][1:])
    eng.start()
    code, out = run_serprobe(root, ["Open", "cs", "a1"])
    eng.stop = True
    eng.join()
    check(eng.frames == [VECTORS[0][1]], "first frame %s" % [f.hex() for f in eng.frames])
    check("c=00a1 s=01c0\r\n" in out and code == 1, "cs a1 read the reply frame: %r" % out)

    # The second packet of a run carries sequence bit 1: vector 4, its CRC's 0x88 escaped.
    eng = Engine(master, lambda data: bytes(len(data)))
    eng.start()
    code, out = run_serprobe(root, ["Open", "DeepSleep", "cs", "2", "7", "20"])
    eng.stop = True
    eng.join()
    check(len(eng.frames) == 2 and eng.frames[1] == VECTORS[3][1], "second frame %s" % [f.hex() for f in eng.frames])
    check("c=0002 s=0000\r\nc=0007 s=0000\r\nc=0020 s=0000\r\n" in out and code == 1, "cs 2 7 20: %r" % out)

    # Vector 3 as the engine's push: the message thread reads it and asks for the status list.
    def push_after_eec54(engine, data):
        if data == b"\x24\xfe":
            os.write(engine.master, VECTORS[2][1])

    eng = Engine(master, lambda data: bytes(len(data)), push_after_eec54)
    eng.start()
    code, out = run_serprobe(root, ["Open", "MsgQueues"])
    eng.stop = True
    eng.join()
    check(re.search(r"Push Packet: c=00c8 s=0002 Timestamp: \d+\r\n", out) is not None, "push read: %r" % out)
    words = [decode(f)[1] for f in eng.frames]
    check(words[:3] == [b"\x23\xff", b"\x24\xfe", b"\x00\x04"], "EEC53, EEC54, then SR2: %r" % words)
    check("Message Thread got Stop signal\r\n" in out and code == 1, "thread stopped: %r" % out)
    os.close(master)
    os.close(slave)

with tempfile.TemporaryDirectory() as root:
    # The driver's own engine model, in line-test mode, board 772.
    os.makedirs(os.path.join(root, "wince"))
    with open(os.path.join(root, "wince", "engine.script"), "w") as f:
        f.write("linetest on\n")
    reg(root, "reg", "set", KEY, "BoardId", "dword", "772")
    args = "Hello Open Frame Packet SendReturn SendMultiPacket100_5 PushPacket MsgQueues BoardId".split()
    code, out = run_serprobe(root, args)
    masked = re.sub(r"  File: .*\r\n", "  File: FILE\r\n", out)
    masked = re.sub(r"  Timestamp: .*\r\n", "  Timestamp: STAMP\r\n", masked)
    masked = re.sub(r"(Handle = |handle: |handle = |eng=)[0-9a-f]{8}", r"\1HHHHHHHH", masked)
    golden = open(os.path.join(golden_dir, "serprobe-run.txt"), newline="").read()
    check(masked == golden, "golden run differs:\n%s" % masked)
    check(code == 1, "exit code %d" % code)

    # The board chooses the high rate; Baudrate asks for 230000 on every board.
    for board, args, want in [
        ("772", ["BaudrateReset"], "Engine at 250000, Formatter at 9600\r\n<== Pass"),
        ("773", ["BaudrateReset"], "Engine at 250000, Formatter at 9600\r\n<== Pass"),
        ("0", ["BaudrateReset"], "Engine at 230000, Formatter at 9600\r\n<== Pass"),
        ("528", ["BaudrateReset"], "Engine at 230000, Formatter at 9600\r\n<== Pass"),
        ("772", ["Baudrate"], "Test baudrate 230000. Expect success.\r\nTest::SetBaudrate success.\r\n  target 230000,"),
    ]:
        reg(root, "reg", "set", KEY, "BoardId", "dword", board)
        code, out = run_serprobe(root, ["Open"] + args)
        check(want in out and code == 1, "board %s %s: %r" % (board, args[0], out))
    reg(root, "reg", "set", KEY, "BoardId", "dword", "772")

    # A third attempt the engine drops: the run passes on its last attempt.
    with open(os.path.join(root, "wince", "engine.script"), "w") as f:
        f.write("drop 3\n")
    code, out = run_serprobe(root, ["Open", "SendMultiPacket10_1"], {"WINCE_CLOCK_RATE": "4"})
    check("Send Return Error. Attempt=2 err = 0204010d\r\nQV Driver Error 0004010d: SendReturn Timeout \r\n" in out,
          "third attempt failed: %r" % out)
    check(out.count("Send Return Error") == 1 and "Test Success\r\n" in out and code == 1, "run passed: %r" % out)

if failures:
    sys.exit("%d failures" % len(failures))
print("serProbeLine: all passed")
