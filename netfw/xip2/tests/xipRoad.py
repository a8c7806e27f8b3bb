"""Shared steps of the offload's tests in a running printer (zvkhost --netdev --xip-control in the
two namespaces of `netns-run --pair`), with the test as the printer on the run folder's
"xip.sock": the card's address set on its console, the printer's bring-up, the endpoint requests
and a stream channel's bytes counted and hashed as they come (not kept)."""
import hashlib
import os
import struct
import subprocess
import sys
import threading

from zvkPrinter import Printer, Xip
from telnetConsole import PROMPT, Telnet

DEV = os.environ.get("ZVK_NETNS_CARD_DEV", "card0")
RUN = os.environ.get("ZVK_NETNS_RUN", "netns-run")
FAR = os.environ.get("ZVK_NETNS_FAR_ADDR", "10.77.0.2")
CARD, MASK = "10.77.0.10", "255.255.255.0"


def ipv4(text):
    return struct.unpack(">I", bytes(int(p) for p in text.split(".")))[0]


def inet(port, address=0):
    """An IPv4 address in the offload's relay form (16 bytes) as body words."""
    return [(2 << 16) | port, address, 0, 0]


def fail(text, printer):
    printer.pump(0.5)
    sys.exit("FAIL: " + text + "\nthe printer printed:\n" + "\n".join(printer.lines[-60:]))


def start(host, root):
    """The card on the namespace's device with its fixed address, the offload's control
    channel up to TCP over IPv4: (printer, xip)."""
    printer = Printer(host, root)
    printer.wait_line("Finished with Netvora Startup", 120)
    console = Telnet(host="127.0.0.1")
    console.expect(PROMPT)  # the greeting, so that each answer is its own line's
    for line in ["ip-config manual", "ip " + CARD, "subnet-mask " + MASK]:
        console.command(line)
    console.type("save")
    console.closed()
    printer.stop()
    printer = Printer(host, root, "--netdev", DEV, "--xip-control")
    xip = printer.control_xip()
    if os.stat(os.path.join(root, "xip.sock")).st_mode & 0o777 != 0o600:
        fail("xip.sock is not private to its owner", printer)
    try:
        xip.bring_up()
    except SystemExit as e:
        # What the card printed says how far its start had come.
        fail(str(e.code).removeprefix("FAIL: "), printer)
    return printer, xip


class Streams:
    """What the card sends on stream channels, counted and hashed as it comes: per channel the
    byte count, the sha256 and the first bytes (up to keep); the records stay in xip.got
    without their bytes."""

    def __init__(self, xip, keep=4096):
        self.xip, self.keep = xip, keep
        self.count, self.hash, self.head, self.job = {}, {}, {}, {}
        xip.sink = self._take

    def _take(self, channel, kind, condition, job, data):
        if kind != Xip.PIECE or channel not in self.count:
            return False
        self.count[channel] += len(data)
        self.hash[channel].update(data)
        if len(self.head[channel]) < self.keep:
            self.head[channel] += data[:self.keep - len(self.head[channel])]
        if data:
            self.job[channel] = job
        return True

    def reset(self, channel):
        """Counts the channel afresh from here (called before its bytes can come)."""
        with self.xip.seen:
            self.count[channel], self.hash[channel], self.head[channel] = 0, hashlib.sha256(), b""

    def wait(self, channel, size, deadline, what):
        try:
            return self.xip.wait(lambda _: True if self.count[channel] >= size else None, deadline,
                                 "%s (%d bytes)" % (what, size))
        finally:
            if self.count[channel] < size:
                print("the card had sent %d bytes of %d on channel 0x%x" % (self.count[channel], size, channel),
                      flush=True)

    def digest(self, channel):
        with self.xip.seen:
            return self.hash[channel].digest()


def send_stream(xip, channel, data, piece=16000):
    """The printer's bytes on a stream channel, in pieces (bytes or a file object)."""
    if isinstance(data, (bytes, bytearray)):
        for at in range(0, len(data), piece):
            xip.piece(channel, bytes(data[at:at + piece]))
        return
    while True:
        b = data.read(piece)
        if not b:
            return
        xip.piece(channel, b)


def release(xip, owner, mid, channel, job, printer):
    """The printer's end of data (job) and its release, answered 0."""
    xip.piece(channel, b"", 5, job)
    ack = xip.ask(0x25, owner, mid, [job], deadline=120)
    if ack[1] != 0:
        fail("the printer's release answered %d" % ack[1], printer)


def open_stream(xip, owner, channel, printer):
    opened = xip.ask(0x22, owner, 0, [6, 2, channel << 16])
    if opened[1] != 0:
        fail("the open on channel 0x%x answered %d" % (channel, opened[1]), printer)
    return opened[4]


def bind(xip, owner, mid, port, queue, address=0):
    """The bind's answer (code, error, ..., words)."""
    return xip.ask(0x15, owner, mid, [0, queue, 16] + inet(port, address))


def ends(xip, channel):
    """How many ends of data the card sent on a stream channel."""
    return sum(1 for r in xip.records(channel, Xip.PIECE) if r[2] == 2)


def far(*command, stdin=None, stdout=subprocess.PIPE):
    """A command on the far side of the veth."""
    return subprocess.Popen([RUN, "--far"] + list(command), stdin=stdin, stdout=stdout,
                            stderr=subprocess.PIPE)


def in_thread(function):
    out = {}

    def run():
        out["value"] = function()

    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t, out


def random_file(path, size):
    """size random bytes in path; their sha256."""
    h = hashlib.sha256()
    with open(path, "wb") as f:
        for at in range(0, size, 1 << 20):
            b = os.urandom(min(1 << 20, size - at))
            f.write(b)
            h.update(b)
    return h.digest()
