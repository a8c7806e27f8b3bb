#!/usr/bin/env python3
"""LPD printing as users print: starts zvkhost as `./run printer` does in the card's network
namespace and prints from a second namespace over a veth pair with the real `rlpr`, `rlpq` and
`rlprm` (package rlpr) to port 515. Each job must land in the run folder's spool holding exactly
the queue's bytes: the data, the text prefix, the queue's strings, the banner page. Then eight
job connections fill the slots, a ninth gets 0xFF, the queue state lists them, `rlprm` removes
a waiting job (only from the job's own host) and the waiting jobs start in turn. Runs under
tools/netns-run --pair; every wait has a deadline.

With --far it is the helper on the far side that holds raw job connections: lines on stdin
("open QUEUE", "send N HEX", "close N", "peek N") and one answer line each on stdout."""
import os
import re
import select
import socket
import subprocess
import sys
import time

CARD_ADDR = "10.77.0.1"
UEL = b"\x1b%-12345X"
TEXT_PREFIX = UEL + b"\x1b&k2G"  # the printer's backplane type is neither 2 nor 6


def far_helper(host):
    """Holds job connections to the card for the test on the card's side."""
    conns = []
    for line in sys.stdin:
        words = line.split()
        answer = "?"
        if words[0] == "open":
            s = socket.create_connection((host, 515), timeout=10)
            s.sendall(b"\x02" + words[1].encode() + b"\n")
            conns.append(s)
            answer = "%d %s" % (len(conns) - 1, first_byte(s, 1.0))
        elif words[0] == "send":
            c = conns[int(words[1])]
            c.sendall(bytes.fromhex(words[2]))
            answer = first_byte(c, 5.0)
        elif words[0] == "raw":
            s = socket.create_connection((host, 515), timeout=10)
            s.sendall(bytes.fromhex(words[1]))
            conns.append(s)
            answer = first_byte(s, 5.0)
        elif words[0] == "peek":
            answer = first_byte(conns[int(words[1])], 0.5)
        elif words[0] == "close":
            conns[int(words[1])].close()
            answer = "closed"
        print(answer, flush=True)


def first_byte(s, seconds):
    """The next byte from the card as two hex digits; "none" when nothing came; "end" when the
    card closed or reset the connection."""
    ready, _, _ = select.select([s], [], [], seconds)
    if not ready:
        return "none"
    try:
        b = s.recv(1)
    except OSError:
        return "end"
    return b.hex() if b else "end"


def fail(text):
    sys.exit("FAIL: " + text)


def far(*command, data=None, deadline=30):
    return subprocess.run([os.environ["ZVK_NETNS_RUN"], "--far", *command], input=data, capture_output=True,
                          timeout=deadline)


class Spool:
    """The run folder's spool: each job the printer printed, in order."""

    def __init__(self, printer, root):
        self.printer, self.root, self.count = printer, root, 0

    def next_job(self, deadline=60):
        self.count += 1
        path = os.path.join(self.root, "spool", "job-%05d.prn" % self.count)
        self.printer.wait_line("printed in %s (" % path, deadline)
        with open(path, "rb") as f:
            return f.read()

    def nothing_more(self):
        self.printer.pump(1.0)
        path = os.path.join(self.root, "spool", "job-%05d.prn" % (self.count + 1))
        if any(path in l for l in self.printer.lines):
            fail("an unexpected job was printed: " + path)


def rlpr(queue, path, *options):
    r = far("rlpr", "-H", CARD_ADDR, "-P", queue, *options, path)
    if r.returncode != 0:
        fail("rlpr to %s failed: %r" % (queue, r.stderr))


def rlpq(queue, *options, side=far, host=CARD_ADDR):
    r = side("rlpq", "-H", host, "-P", queue, *options)
    if r.returncode != 0:
        fail("rlpq %s failed: %r" % (queue, r.stderr))
    return r.stdout


def here(*command, data=None, deadline=30):
    return subprocess.run(command, input=data, capture_output=True, timeout=deadline)


def banner(user, host, cls, job):
    """The banner page of a control file with those fields (each with its line feed)."""
    page = UEL + b"@PJL ENTER LANGUAGE=PCL\r\n" + b"\r"
    for label, value in ((b" User: ", user), (b" Host: ", host), (b" Class: ", cls), (b" Job: ", job)):
        page += label + (value + b"\n\r" if value else b"\r\n")
    return page + b"\f" + UEL


def differs(got, want):
    at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
    return "%d bytes, %d wanted, first difference at %d: %r / %r" % (len(got), len(want), at, got[at:at + 24],
                                                                     want[at:at + 24])


class Holder:
    """The far helper's job connections."""

    def __init__(self):
        self.p = subprocess.Popen([os.environ["ZVK_NETNS_RUN"], "--far", sys.executable, os.path.abspath(__file__),
                                   "--far", CARD_ADDR], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, line, deadline=20):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        ready, _, _ = select.select([self.p.stdout], [], [], deadline)
        if not ready:
            fail("the far helper did not answer %r" % line)
        return self.p.stdout.readline().strip()

    def open(self, queue):
        index, byte = self.ask("open " + queue).split()
        return int(index), byte

    def stop(self):
        self.p.stdin.close()
        self.p.wait(timeout=10)


def print_jobs(printer, spool, work):
    """Each queue's bytes around the data, with rlpr from the far side."""
    from telnetConsole import PROMPT, Telnet
    t = Telnet(30)
    t.expect(re.escape('or "?" for help, or "/" for current settings.'))
    t.expect(PROMPT)
    for line in ["addstring reset \\1BE", "addstring tail \\0CEND", "addq Letters reset tail TEXT"]:
        got = t.command(line)
        if "Invalid" in got or "try again" in got:
            fail("%r was refused: %r" % (line, got))
    t.type("save")
    t.expect("Settings will be saved.")
    t.close()
    # The console's changes take effect a moment after "save": the new TEXT queue answers.
    end = time.time() + 30
    while b"no jobs queued on the port Text" not in rlpq("Letters"):
        if time.time() > end:
            fail("the queue added with the console never took effect")
        time.sleep(0.2)

    text = b"first line\nsecond line\n" * 2000
    binary = bytes(range(256)) * 1200 + os.urandom(200000)
    plain = ["-h"]  # no banner page
    cases = [  # queue, data, rlpr options, the bytes the printer must get
        ("RAW", binary, plain, binary),
        ("raw", binary[:5000], plain + ["--send-data-first"], binary[:5000]),
        ("TEXT", text, plain, TEXT_PREFIX + text),
        ("AUTO", text, plain, TEXT_PREFIX + text),
        ("AUTO", binary, plain, binary),
        ("Letters", text, plain, TEXT_PREFIX + b"\x1bE" + text + b"\x0cEND"),
        ("nosuch", text, plain, TEXT_PREFIX + text),  # the default queue, AUTO
        ("RAW", b"with a banner\n", ["-C", "cls", "-J", "report", "-U", "alice", "--hostname=far"],
         banner(b"alice", b"far", b"cls", b"report") + b"with a banner\n"),
    ]
    for queue, data, options, want in cases:
        path = os.path.join(work, "job")
        with open(path, "wb") as f:
            f.write(data)
        rlpr(queue, path, *options)
        got = spool.next_job()
        if got != want:
            fail("queue %s, options %s: %s" % (queue, options, differs(got, want)))


def wait_for_server(deadline=60):
    """The server listens a moment after the start-up's last line."""
    end = time.time() + deadline
    while far("rlpq", "-H", CARD_ADDR, "-P", "RAW").returncode != 0:
        if time.time() > end:
            fail("the LPD server did not come up")
        time.sleep(0.2)


def queue_states():
    cases = [("RAW", "Netvora lpd: no jobs queued on the port Raw\n"),
             ("TEXT", "Netvora lpd: no jobs queued on the port Text\n"),
             ("BINPS", "Netvora lpd: no jobs queued on the port BINPS\n"),
             ("nosuch", "Netvora lpd: no jobs queued on the port Auto\n")]
    for queue, want in cases:
        for options in ([], ["-l"]):
            got = rlpq(queue, *options)
            if want.encode() not in got:
                fail("rlpq %s %s answered %r, not %r" % (queue, options, got, want))


def bad_input(spool):
    """Bad commands and subcommands get the negative reply (or a reset), and the server goes on."""
    h = Holder()
    try:
        commands = [  # command-connection bytes, the card's answer
            (b"\x02" + b"R" * 300, "end"),  # longer than 288 bytes: reset
            (b"\x09RAW\n", "ff"),  # unknown command
        ]
        for data, want in commands:
            got = h.ask("raw " + data.hex())
            if got != want:
                fail("command %r answered %s, not %s" % (data[:16], got, want))
        subcommands = [  # bytes on an acknowledged job connection, the card's answer
            (b"\x03" + b"9" * 1100, "ff"),  # a subcommand line longer than 1024 bytes
            (b"\x03123456789012 dfA\n", "end"),  # a count past 32 bits: the job ends, no reply
            (b"\x02123456789012 cfA\n", "ff"),  # the same for a control file: negative reply
            (b"\x03" + b"0 dfA\n", "ff"),  # a data file of count 0 before any control file
            (b"\x05dfA\n", "ff"),  # a data file of unknown length before any control file
            (b"\x02" + b"0 cfA\n", "ff"),  # an empty control file
            (b"\x07junk\n", "ff"),  # unknown subcommand
        ]
        for data, want in subcommands:
            index, byte = h.open("RAW")
            if byte != "00":
                fail("the job connection was not acknowledged: %s" % byte)
            got = h.ask("send %d %s" % (index, data.hex()))
            if got != want:
                fail("subcommand %r answered %s, not %s" % (data[:16], got, want))
            h.ask("close %d" % index)
    finally:
        h.stop()
    spool.nothing_more()
    # The server still prints.
    rlpq("RAW")


def slots(spool):
    """Eight job connections fill the slots; a ninth is refused with 0xFF."""
    h = Holder()
    try:
        index, byte = h.open("RAW")
        if byte != "00":
            fail("the first job connection was not acknowledged: %s" % byte)
        for _ in range(7):
            index, byte = h.open("TEXT")
            if byte != "none":
                fail("a waiting job connection got %s" % byte)
        _, byte = h.open("TEXT")
        if byte != "ff":
            fail("the ninth job connection got %s, not ff" % byte)
        label = "10.77.0.2 lpd Service"
        want = "\rActive connection from  " + label + ("Waiting connection from  " + label) * 7
        got = rlpq("RAW").decode(errors="replace")
        if want not in got:
            fail("the queue state is %r, not %r" % (got, want))
        # Another host cannot remove the far host's job; the far host removes its first waiting one.
        r = here("rlprm", "-H", "127.0.0.1", "-P", "TEXT", "1")
        if h.ask("peek 1") != "none":
            fail("a job was removed by another host")
        r = far("rlprm", "-H", CARD_ADDR, "-P", "TEXT", "1")
        if r.returncode != 0:
            fail("rlprm failed: %r" % r.stderr)
        if h.ask("peek 1") != "end":
            fail("rlprm did not remove the first waiting job")
        got = rlpq("RAW").decode(errors="replace")
        if got.count("Waiting connection from") != 6:
            fail("after rlprm the queue state is %r" % got)
        # The current job: a control file and a data file, then the connection closes.
        ctl = b"Hfar\nPbob\nJheld\nldfA001far\n"
        if h.ask("send 0 " + (b"\x02%d cfA001far\n" % len(ctl)).hex()) != "00":
            fail("the control-file subcommand was not acknowledged")
        if h.ask("send 0 " + (ctl + b"\0").hex()) != "00":
            fail("the control file was not acknowledged")
        data = b"held job data"
        if h.ask("send 0 " + (b"\x03%d dfA001far\n" % len(data)).hex()) != "00":
            fail("the data-file subcommand was not acknowledged")
        if h.ask("send 0 " + (data + b"\0").hex()) != "00":
            fail("the data file was not acknowledged")
        h.ask("close 0")
        got = spool.next_job()
        if got != data:
            fail("the held job: %s" % differs(got, data))
        # The waiting jobs start in turn: the next one is acknowledged now.
        if h.ask("peek 2", 10) != "00":
            fail("the next waiting job was not started")
        for i in range(2, 8):
            h.ask("close %d" % i)
    finally:
        h.stop()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--far":
        far_helper(sys.argv[2])
        return
    from zvkPrinter import Printer, run_folder
    from telnetConsole import CARD
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    subprocess.run(["ip", "addr", "add", CARD_ADDR + "/24", "dev", os.environ["ZVK_NETNS_CARD_DEV"]], check=True)
    with run_folder("lpdprint") as root, run_folder("lpdprint-jobs") as work:
        os.chmod(work, 0o755)
        printer = Printer(host, root)
        try:
            printer.wait_line("Finished with Netvora Startup")
            spool = Spool(printer, root)
            wait_for_server()
            queue_states()
            print_jobs(printer, spool, work)
            bad_input(spool)
            slots(spool)
            spool.nothing_more()
        finally:
            printer.stop()
    print("LPD printing: ok")


if __name__ == "__main__":
    main()
