#!/usr/bin/env python3
"""A WS-Discovery client on the standard library, for the card's end-to-end test.

  wsdPeer.py listen SECONDS           join 239.255.255.250 and print each message's action,
                                      sender and MessageNumber, one a line
  wsdPeer.py probe ADDRESS [options]  send a Probe and print each reply ("reply ACTION relates
                                      ID vendor 0|1 xaddrs ..."), then "replies N"
  wsdPeer.py resolve ADDRESS EPR      the same for a Resolve of the endpoint EPR
  wsdPeer.py soak ADDRESS SECONDS     random, cut and oversized datagrams and floods to 3702
  wsdPeer.py httpsoak ADDRESS SECONDS random, cut, mutated and oversized requests to the web
                                      server's bridge path and floods of connections cut
                                      short; then "requests N" and the statuses seen

Probe options: --types TEXT (none: no Types element), --id ID (the MessageID), --to TEXT,
--action TEXT, --no-id, --count N (the same datagram N times), --timeout S, --port P (the
local port), --scopes TEXT."""
import argparse
import os
import random
import re
import socket
import struct
import sys
import time
import uuid

GROUP = "239.255.255.250"
LOCAL = os.environ.get("ZVK_NETNS_FAR_ADDR", "10.77.0.2")
PORT = 3702
WSD = "http://schemas.xmlsoap.org/ws/2005/04/discovery"
WSA = "http://schemas.xmlsoap.org/ws/2004/08/addressing"
TO = "urn:schemas-xmlsoap-org:ws:2005:04:discovery"


def envelope(action, message_id, to, body):
    header = ""
    if to is not None:
        header += "<wsa:To>%s</wsa:To>" % to
    if action is not None:
        header += "<wsa:Action>%s</wsa:Action>" % action
    if message_id is not None:
        header += "<wsa:MessageID>%s</wsa:MessageID>" % message_id
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope" xmlns:wsa="%s" xmlns:wsd="%s" '
            'xmlns:wsdp="http://schemas.xmlsoap.org/ws/2006/02/devprof">'
            '<soap:Header>%s</soap:Header><soap:Body>%s</soap:Body></soap:Envelope>' % (WSA, WSD, header, body))


def probe_body(types, scopes):
    inner = ""
    if types is not None:
        inner += "<wsd:Types>%s</wsd:Types>" % types
    if scopes is not None:
        inner += "<wsd:Scopes>%s</wsd:Scopes>" % scopes
    return "<wsd:Probe>%s</wsd:Probe>" % inner


def field(text, name):
    m = re.search(r"<(?:[\w-]+:)?%s\b[^>]*>(.*?)</(?:[\w-]+:)?%s>" % (name, name), text, re.S)
    return m.group(1).strip() if m else ""


def describe(text):
    return "reply %s relates %s vendor %d number %s xaddrs %s" % (
        field(text, "Action").rsplit("/", 1)[-1], field(text, "RelatesTo") or "-",
        1 if "VendorExtension" in text else 0,
        (re.search(r'MessageNumber="(\d+)"', text) or [None, "-"])[1], field(text, "XAddrs").replace(" ", "|"))


def exchange(address, datagram, count, timeout, port):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", port))
    if family == socket.AF_INET and address.startswith("239."):
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 4)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(LOCAL))
    for _ in range(count):
        s.sendto(datagram.encode(), (address, PORT))
    s.settimeout(0.2)
    end = time.time() + timeout
    replies = []
    while time.time() < end:
        try:
            data, who = s.recvfrom(65536)
        except socket.timeout:
            continue
        text = data.decode("utf-8", "replace")
        replies.append(text)
        print(describe(text) + " from %s" % who[0], flush=True)
        if os.environ.get("WSD_PEER_DUMP"):
            print(text, flush=True)
    print("replies %d" % len(replies), flush=True)


def listen(seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", PORT))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, struct.pack("4s4s", socket.inet_aton(GROUP),
                                                                          socket.inet_aton(LOCAL)))
    s.settimeout(0.2)
    print("listening", flush=True)
    end = time.time() + seconds
    while time.time() < end:
        try:
            data, who = s.recvfrom(65536)
        except socket.timeout:
            continue
        text = data.decode("utf-8", "replace")
        print("%s from %s instance %s" % (describe(text), who[0],
                                          (re.search(r'InstanceId="(\d+)"', text) or [None, "-"])[1]), flush=True)


def soak(address, seconds):
    rng = random.Random(1234)
    good = envelope(WSD + "/Probe", "urn:uuid:%s" % uuid.uuid4(), TO, probe_body("wsdp:Device", None))
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    end = time.time() + seconds
    n = 0
    while time.time() < end:
        kind = n % 4
        if kind == 0:
            data = bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 1400)))
        elif kind == 1:
            data = good.encode()[:rng.randint(0, len(good))]
        elif kind == 2:
            data = (good + " " * 4000).encode()
        else:
            data = envelope(WSD + "/Probe", "urn:uuid:%s" % uuid.uuid4(), TO,
                            "<wsd:Probe>" + "<x>" * rng.randint(1, 200) + "</wsd:Probe>").encode()
        try:
            s.sendto(data, (address, PORT))
        except OSError:
            pass
        n += 1
        if n % 50 == 0:
            time.sleep(0.01)
    print("datagrams %d" % n, flush=True)


BRIDGE = "/StableWSDiscoveryEndpoint/schemas-xmlsoap-org_ws_2005_04_discovery"


def http_post(body, length=None):
    head = ("POST %s HTTP/1.1\r\nHost: card\r\nContent-Type: application/soap+xml\r\nContent-Length: %d\r\n\r\n"
            % (BRIDGE, len(body) if length is None else length))
    return head.encode() + body


def httpsoak(address, seconds):
    """Hostile requests to the bridge path for a bounded time, each on a connection of its own
    closed after at most a second, and floods of connections cut short."""
    rng = random.Random(4321)
    good = envelope(WSD + "/Probe", "urn:uuid:%s" % uuid.uuid4(), TO, probe_body("wsdp:Device", None)).encode()
    end = time.time() + seconds
    n = 0
    statuses = {}
    while time.time() < end:
        kind = n % 6
        if kind == 5:
            # a flood: connections opened at once, each sent a little of a request, all closed
            flood = []
            for _ in range(20):
                try:
                    c = socket.create_connection((address, 80), timeout=1)
                    c.sendall(http_post(good)[:rng.randint(0, 200)])
                    flood.append(c)
                except OSError:
                    break
            for c in flood:
                c.close()
            n += 1
            continue
        if kind == 0:
            data = bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 1500)))
        elif kind == 1:
            data = http_post(good)[:rng.randint(0, len(good) + 150)]  # cut anywhere
        elif kind == 2:
            g = bytearray(good)
            for _ in range(rng.randint(1, 8)):
                g[rng.randrange(len(g))] = rng.getrandbits(8)
            data = http_post(bytes(g))
        elif kind == 3:
            data = http_post(bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 3000))))
        elif kind == 4:
            data = http_post(good, rng.choice((len(good) + 500, 999999999, 70000)))  # the length lies
        try:
            c = socket.create_connection((address, 80), timeout=1)
            c.sendall(data)
            try:
                answer = c.recv(64)
                code = answer[9:12].decode("latin-1") if answer.startswith(b"HTTP/1.") else "none"
            except OSError:
                code = "none"
            statuses[code] = statuses.get(code, 0) + 1
            c.close()
        except OSError:
            statuses["refused"] = statuses.get("refused", 0) + 1
        n += 1
    print("requests %d statuses %s" % (n, " ".join("%s:%d" % kv for kv in sorted(statuses.items()))), flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("what")
    p.add_argument("address", nargs="?")
    p.add_argument("extra", nargs="?")
    p.add_argument("--types")
    p.add_argument("--scopes")
    p.add_argument("--id")
    p.add_argument("--no-id", action="store_true")
    p.add_argument("--to", default=TO)
    p.add_argument("--action")
    p.add_argument("--count", type=int, default=1)
    p.add_argument("--timeout", type=float, default=2.5)
    p.add_argument("--port", type=int, default=0)
    a = p.parse_args()
    message_id = None if a.no_id else (a.id or "urn:uuid:%s" % uuid.uuid4())
    to = None if a.to == "-" else a.to
    if a.what == "listen":
        listen(float(a.address))
    elif a.what == "probe":
        body = probe_body(a.types, a.scopes)
        exchange(a.address, envelope(a.action or WSD + "/Probe", message_id, to, body), a.count, a.timeout, a.port)
    elif a.what == "resolve":
        body = "<wsd:Resolve><wsa:EndpointReference><wsa:Address>%s</wsa:Address></wsa:EndpointReference>" \
               "</wsd:Resolve>" % a.extra
        exchange(a.address, envelope(a.action or WSD + "/Resolve", message_id, to, body), a.count, a.timeout, a.port)
    elif a.what == "soak":
        soak(a.address, float(a.extra))
    elif a.what == "httpsoak":
        httpsoak(a.address, float(a.extra))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
