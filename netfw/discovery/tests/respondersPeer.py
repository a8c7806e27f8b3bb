#!/usr/bin/env python3
"""The far side of the responders' end-to-end test: an LLMNR client (dnspython), our own SLP
version 1 client (there is no SLPv1 tool packaged) and a bounded soak of hostile datagrams.

  respondersPeer.py llmnr NAME TYPE DEST [--flags N] [--dev far0]
  respondersPeer.py slp DEST [--pr LIST] [--url URL] [--scope S] [--tags T] [--version V]
  respondersPeer.py soak ADDRESS PORT SECONDS
  respondersPeer.py winsanswer FROM ID SECONDS
Each prints what came back ("no answer" when nothing did within the time-out); winsanswer
answers each WINS registration the card sends within SECONDS of its first (waited for up to
30 s) from FROM (an address of this side) with the request's id ("same") or another ("other"),
and counts the requests."""
import argparse
import random
import socket
import struct
import sys
import time

LOCAL = "10.77.0.2"


def udp(dest, dev):
    if ":" in dest:
        s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        return s, (dest, 0, 0, socket.if_nametoindex(dev))
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(LOCAL))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    return s, (dest,)


def llmnr(a):
    import dns.message
    import dns.rdatatype

    q = dns.message.make_query(a.name, a.type)
    q.flags = a.flags
    q.id = random.randrange(1, 65536)
    s, dest = udp(a.dest, a.dev)
    s.settimeout(a.timeout)
    s.sendto(q.to_wire(), (dest[0], 5355) + tuple(dest[2:]) if len(dest) > 1 else (dest[0], 5355))
    try:
        data, src = s.recvfrom(2048)
    except socket.timeout:
        print("no answer")
        return
    r = dns.message.from_wire(data)
    print("answer from %s id %s flags 0x%04x" % (src[0].split("%")[0], "same" if r.id == q.id else "other", r.flags))
    for rr in r.answer:
        for item in rr:
            print("record %s %s %d %s" % (rr.name, dns.rdatatype.to_text(rr.rdtype), rr.ttl, item.to_text()))


def slp_request(xid, pr, url, scope, tags, version=1):
    body = b"".join(struct.pack(">H", len(f)) + f for f in (pr, url, scope, tags))
    head = struct.pack(">BBHBB2sHH", version, 6, 12 + len(body), 0, 0, b"en", 3, xid)
    return head + body


def slp(a):
    """--count N sends N requests at once (xids 1 to N) and reports every reply within the
    time-out."""
    s, dest = udp(a.dest, "far0")
    s.bind(("", 0))
    first = random.randrange(1, 60000)
    xids = [first + i for i in range(a.count)]
    for xid in xids:
        s.sendto(slp_request(xid, a.pr.encode(), a.url.encode(), a.scope.encode(), a.tags.encode(), a.version),
                 (dest[0], 427))
    start = time.monotonic()
    replies = 0
    while True:
        left = a.timeout - (time.monotonic() - start)
        if left <= 0 or (a.count == 1 and replies == 1):
            break
        s.settimeout(left)
        try:
            data, src = s.recvfrom(2048)
        except socket.timeout:
            break
        replies += 1
        version, function, length, _, _, lang, enc, rxid, error, n = struct.unpack(">BBHBB2sHHHH", data[:16])
        which = "same" if rxid == xids[0] else ("request %d" % (xids.index(rxid) + 1) if rxid in xids else "other")
        print("reply from %s after %.1f s: version %d function %d length %d xid %s error %d" %
              (src[0], time.monotonic() - start, version, function, length, which, error))
        print("attributes " + data[16:16 + n].decode("latin-1"))
    if replies == 0:
        print("no answer")
    print("replies %d" % replies)


def soak(a):
    """Random, truncated, oversized datagrams and floods at one port for a bounded time."""
    port = int(a.port)
    rnd = random.Random(port)
    goods = {
        5355: [bytes.fromhex("123400000001000000000000") + b"\x09zava1b2c3\x00\x00\x01\x00\x01"],
        427: [slp_request(7, b"", b"service:x-qvnp-discover:", b"", b"")],
        137: [bytes.fromhex("000700000001000000000000") + b"\x20CK" + b"A" * 30 + b"\x00\x00\x21\x00\x01"],
        3702: [b"<?xml version='1.0'?><s:Envelope xmlns:s='http://www.w3.org/2003/05/soap-envelope'/>"],
    }.get(port, [b"x"])
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setblocking(False)
    end = time.monotonic() + float(a.seconds)
    sent = 0
    while time.monotonic() < end:
        kind = rnd.randrange(4)
        if kind == 0:
            data = bytes(rnd.randrange(256) for _ in range(rnd.randrange(0, 64)))
        elif kind == 1:
            g = rnd.choice(goods)
            data = g[:rnd.randrange(0, len(g) + 1)]
        elif kind == 2:
            g = bytearray(rnd.choice(goods))
            for _ in range(rnd.randrange(1, 4)):
                if g:
                    g[rnd.randrange(len(g))] = rnd.randrange(256)
            data = bytes(g)
        else:
            data = bytes(rnd.randrange(256) for _ in range(rnd.choice((600, 1500, 4000))))
        try:
            s.sendto(data, (a.address, port))
            sent += 1
        except (BlockingIOError, OSError):
            time.sleep(0.001)
    print("soak %d: %d datagrams" % (port, sent))


def wins_answer(a):
    """The card's registrations as a raw socket on far0 sees them, each answered with a positive
    registration response of 2400 s from a.source, with the request's id or another."""
    raw = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
    raw.bind(("far0", 0))
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    out.bind((a.source, 0))
    print("listening", flush=True)
    # the time counts from the first request: the card is told of the server after this line
    end = time.monotonic() + 30
    seen = []
    while True:
        left = end - time.monotonic()
        if left <= 0:
            break
        raw.settimeout(left)
        try:
            ip = raw.recv(2048)
        except socket.timeout:
            break
        head = (ip[0] & 0xF) * 4
        if len(ip) < head + 8 + 68 or ip[9] != 17 or socket.inet_ntoa(ip[12:16]) != "10.77.0.10":
            continue
        sport, dport = struct.unpack(">HH", ip[head:head + 4])
        nb = ip[head + 8:]
        flags = struct.unpack(">H", nb[2:4])[0]
        if dport != 137 or flags & 0xF800 != 0x2800:
            continue
        xid = struct.unpack(">H", nb[:2])[0]
        if not seen:
            end = time.monotonic() + float(a.seconds)
        seen.append("%s 0x%04x" % (socket.inet_ntoa(ip[16:20]), flags))
        if a.id == "other":
            xid ^= 0x5A5A
        name = nb[12:46]
        reply = struct.pack(">HHHHHH", xid, 0xAD80, 0, 1, 0, 0) + name + struct.pack(">HHIHH", 0x20, 1, 2400, 6, 0)
        out.sendto(reply + nb[64:68], (socket.inet_ntoa(ip[12:16]), sport))
    print("requests %d: %s" % (len(seen), ", ".join(seen)))


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    q = sub.add_parser("llmnr")
    q.add_argument("name")
    q.add_argument("type")
    q.add_argument("dest")
    q.add_argument("--flags", type=lambda v: int(v, 0), default=0)
    q.add_argument("--dev", default="far0")
    q.add_argument("--timeout", type=float, default=2.0)
    r = sub.add_parser("slp")
    r.add_argument("dest")
    r.add_argument("--pr", default="")
    r.add_argument("--url", default="service:x-qvnp-discover:")
    r.add_argument("--scope", default="")
    r.add_argument("--tags", default="")
    r.add_argument("--version", type=int, default=1)
    r.add_argument("--timeout", type=float, default=3.0)
    r.add_argument("--count", type=int, default=1)
    k = sub.add_parser("soak")
    k.add_argument("address")
    k.add_argument("port")
    k.add_argument("seconds")
    w = sub.add_parser("winsanswer")
    w.add_argument("source")
    w.add_argument("id", choices=("same", "other"))
    w.add_argument("seconds")
    a = p.parse_args()
    {"llmnr": llmnr, "slp": slp, "soak": soak, "winsanswer": wins_answer}[a.cmd](a)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
