#!/usr/bin/env python3
"""Real clients through the socket offload of a running printer, with the test as the printer
on "xip.sock": a printer listener on 9200 takes nc, curl and socat from the far side of the
veth one after the other. nc and socat send and receive at once (XIP_E2E_MB, default 100, each
way); curl uploads its file in a request and downloads the printer's answer; a socat whose
child sleeps before reading makes the printer's side wait for room past 20 s. Every byte is
compared by sha256 in both directions; both sides release, the card ends its data and the
listener takes the next client. Runs in the two namespaces of `netns-run --pair`."""
import hashlib
import os
import sys

from zvkPrinter import Xip, run_folder
from xipRoad import (CARD, Streams, bind, ends, fail, far, in_thread, open_stream, random_file, release, send_stream,
                     start)

STREAM = 0x34
PORT = 9200
OWNER = 0xB10
PIECE = 32000
SIZE = int(os.environ.get("XIP_E2E_MB", "100")) << 20
SLOW = 32 << 20  # more than the card and both sockets hold (the start of the printer's file)
PAUSE = 25  # longer than a printer's wait for room ever was


def sha256_of(path, prefix=b""):
    h = hashlib.sha256(prefix)
    with open(path, "rb") as f:
        for b in iter(lambda: f.read(1 << 20), b""):
            h.update(b)
    return h.digest()


def first_difference(a, b):
    """The offset of the first byte where two files differ (the shorter one's size if one is a
    beginning of the other), or None."""
    at = 0
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                n = min(len(x), len(y))
                return at + next((i for i in range(n) if x[i] != y[i]), n)
            if not x:
                return None
            at += len(x)


def accept(xip, mid, printer, name):
    ind = xip.take(60)
    if ind[0] != 0x1A or ind[5][3] != 0x0A4D0002:
        fail("%s: no connection indication from 10.77.0.2: %r" % (name, ind[:5]), printer)
    if xip.ask(0x13, OWNER, mid, [ind[5][0], mid])[1] != 0:
        fail("%s: the accept was refused" % name, printer)


def both_ways(xip, streams, mid, printer, name, command, up, back, up_hash, back_hash, down):
    """A client that sends its file and reads the printer's at once, ending its side when its
    file has gone (nc -N, socat)."""
    streams.reset(STREAM)
    client = far("sh", "-c", command)
    accept(xip, mid, printer, name)
    with open(back, "rb") as f:
        sender, _ = in_thread(lambda: send_stream(xip, STREAM, f, PIECE))
        streams.wait(STREAM, SIZE, 120 + (SIZE >> 20), "%s's bytes" % name)
        sender.join(600)
    if streams.digest(STREAM) != up_hash or streams.count[STREAM] != SIZE:
        fail("%s: the printer got %d bytes, not the client's" % (name, streams.count[STREAM]), printer)
    released = xip.take(60)
    if released[0] != 0x23:
        fail("%s: the client's release was not indicated: %r" % (name, released[:5]), printer)
    release(xip, OWNER, mid, STREAM, released[5][0], printer)
    try:
        _, err = client.communicate(timeout=120)
    except Exception:
        client.kill()
        fail("%s did not end" % name, printer)
    if client.returncode != 0:
        fail("%s ended with %d: %s" % (name, client.returncode, err.decode(errors="replace")), printer)
    if os.path.getsize(down) != SIZE or sha256_of(down) != back_hash:
        fail("%s got %d bytes, not the printer's %d (the first difference at byte %s)" %
             (name, os.path.getsize(down), SIZE, first_difference(down, back)), printer)


def printer_ends_first(xip, mid, printer, job, client, name):
    """The printer's end of data and its release; the release's answer and the client's release
    (in either order); the client's output once it has ended."""
    xip.piece(STREAM, b"", 5, job)
    xip.send(xip.message(0x25, OWNER, mid, [job]))
    got = sorted((m[0], m[1]) for m in (xip.take(120), xip.take(120)))
    if got != [(0x23, 0), (0x24, 0)]:
        fail("%s: the release's answer and the client's release, not %r" % (name, got), printer)
    try:
        return client.communicate(timeout=120)
    except Exception:
        client.kill()
        fail("%s did not end" % name, printer)


def curl(xip, streams, mid, printer, up, back, up_hash, back_hash, down):
    """curl uploads its file (PUT) and saves the printer's answer."""
    streams.reset(STREAM)
    client = far("curl", "-sS", "--max-time", "600", "-H", "Expect:", "-T", up, "-o", down, "-w", "%{http_code}",
                 "http://%s:%d/upload" % (CARD, PORT))
    accept(xip, mid, printer, "curl")
    head = xip.wait(lambda _: streams.head[STREAM] if b"\r\n\r\n" in streams.head[STREAM] else None, 60,
                    "curl's request line and headers")
    headers = head[:head.index(b"\r\n\r\n") + 4]
    fields = dict(line.split(b":", 1) for line in headers.split(b"\r\n")[1:] if b":" in line)
    if not headers.startswith(b"PUT /upload HTTP/1.1\r\n") or int(fields.get(b"Content-Length", b"-1")) != SIZE:
        fail("curl's request is not the upload: %r" % headers, printer)
    streams.wait(STREAM, len(headers) + SIZE, 120 + (SIZE >> 20), "curl's upload")
    if streams.digest(STREAM) != sha256_of(up, headers) or streams.count[STREAM] != len(headers) + SIZE:
        fail("curl: the printer got %d bytes, not the request" % streams.count[STREAM], printer)
    xip.piece(STREAM, b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % SIZE)
    with open(back, "rb") as f:
        send_stream(xip, STREAM, f, PIECE)
    # curl closes once it has the answer's length, before or after the release's answer.
    out, err = printer_ends_first(xip, mid, printer, streams.job.get(STREAM, 0x1C0), client, "curl")
    if client.returncode != 0 or out != b"200":
        fail("curl ended with %d (%r): %s" % (client.returncode, out, err.decode(errors="replace")), printer)
    if os.path.getsize(down) != SIZE or sha256_of(down) != back_hash:
        fail("curl got %d bytes, not the printer's %d (the first difference at byte %s)" %
             (os.path.getsize(down), SIZE, first_difference(down, back)), printer)


def slow_reader(xip, streams, mid, printer, back, down):
    """A client that reads nothing for PAUSE seconds while the printer sends more than the card
    and the sockets hold (socat's child sleeps before its cat): the printer's pieces wait for
    room for as long as it takes, and none is lost."""
    streams.reset(STREAM)
    script = "printf hello; sleep %d; exec cat > %s" % (PAUSE, down)
    client = far("socat", "TCP:%s:%d,rcvbuf=65536" % (CARD, PORT), "SYSTEM:%s" % script)
    accept(xip, mid, printer, "the slow reader")
    streams.wait(STREAM, 5, 60, "the slow reader's greeting")
    job = streams.job[STREAM]
    refused = len(xip.records(STREAM, Xip.REFUSED))
    with open(back, "rb") as f:
        data = f.read(SLOW)
    send_stream(xip, STREAM, data, PIECE)
    _, err = printer_ends_first(xip, mid, printer, job, client, "the slow reader")
    if len(xip.records(STREAM, Xip.REFUSED)) != refused:
        fail("the slow reader: the printer's side refused a piece", printer)
    if client.returncode != 0:
        fail("the slow reader ended with %d: %s" % (client.returncode, err.decode(errors="replace")), printer)
    if os.path.getsize(down) != len(data) or sha256_of(down) != hashlib.sha256(data).digest():
        fail("the slow reader got %d bytes, not the printer's %d (the first difference at byte %s)" %
             (os.path.getsize(down), len(data), first_difference(down, back)), printer)


def main():
    host = sys.argv[1]
    with run_folder("xip-clients") as root:
        up, back, down = (os.path.join(root, n) for n in ("up.bin", "back.bin", "down.bin"))
        up_hash, back_hash = random_file(up, SIZE), random_file(back, SIZE)
        printer, xip = start(host, root)
        try:
            streams = Streams(xip)
            xip.map(STREAM, 32768, 8)
            mid = open_stream(xip, OWNER, STREAM, printer)
            bound = bind(xip, OWNER, mid, PORT, 1)
            if bound[1] != 0 or bound[5][3] & 0xFFFF != PORT:
                fail("the bind to %d answered %d" % (PORT, bound[1]), printer)
            clients = [
                ("nc", "exec nc -N -w 60 %s %d < %s > %s" % (CARD, PORT, up, down)),
                ("socat", "exec socat -b 65536 -t 120 - TCP:%s:%d < %s > %s" % (CARD, PORT, up, down)),
            ]
            for k, (name, command) in enumerate(clients):
                both_ways(xip, streams, mid, printer, name, command, up, back, up_hash, back_hash, down)
                xip.wait(lambda _: ends(xip, STREAM) > k or None, 60, "the card's end of data after " + name)
                print("%s: %d MiB each way" % (name, SIZE >> 20), flush=True)
            curl(xip, streams, mid, printer, up, back, up_hash, back_hash, down)
            xip.wait(lambda _: ends(xip, STREAM) > len(clients) or None, 60, "the card's end of data after curl")
            print("curl: %d MiB each way" % (SIZE >> 20), flush=True)
            slow_reader(xip, streams, mid, printer, back, os.path.join(root, "slow.bin"))
            xip.wait(lambda _: ends(xip, STREAM) > len(clients) + 1 or None, 60,
                     "the card's end of data after the slow reader")
            print("the slow reader: %d MiB after a pause of %d s" % (min(SLOW, SIZE) >> 20, PAUSE), flush=True)
            if xip.ask(0x29, OWNER, mid)[1] != 0 or xip.ask(0x17, OWNER, mid)[1] != 0:
                fail("unbind or close refused", printer)
            printer.stop()
        finally:
            printer.stop()
    print("PASS")


if __name__ == "__main__":
    main()
