#!/usr/bin/env python3
"""The offload's system-information requests in a running printer (zvkhost --netdev
--xip-control), the test as the printer on "xip.sock", dnsmasq on the far side of the veth as
the LAN's DHCP server and DNS (A, AAAA and PTR of printer.lan, a TXT record, a missing name):
the address lookup, the name lookup, DNS queries (A, AAAA, PTR and TXT answers equal dnsmasq's
own reply to the same question byte for byte but the id; a missing name refused), host by name
and by address, the DNS server and proxy settings, the port status of the card's 9100, the web
server's 443 and a closed port; a DNS query while dnsmasq is stopped holds only the worker (the
card's clock held, so that it waits until the test lets it time out): meanwhile nc's connection
through a printer listener and socat's datagrams through the command endpoint's own socket go
both ways; then IPv4 sets with bad addresses refused with nothing written, and a new IPv4
address set through the request, which ping from the far side reaches. Runs in the two
namespaces of `netns-run --pair`, in a mount namespace of its own where the host's resolver (the
card's stand-in) asks dnsmasq; every wait has a deadline."""
import os
import random
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import time

if os.environ.get("XIP_SYSINFO_MOUNTS") != "1":
    os.environ["XIP_SYSINFO_MOUNTS"] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv)

from zvkPrinter import Printer, Xip, run_folder  # noqa: E402
from xipRoad import bind, ends, in_thread, ipv4, open_stream, release, send_stream  # noqa: E402

DEV = os.environ.get("ZVK_NETNS_CARD_DEV", "card0")
RUN = os.environ.get("ZVK_NETNS_RUN", "netns-run")
FAR = "10.77.0.2"
MOVED = "10.77.0.77"
OWNER = 0xC00
STREAM = 0x34
LISTENER = 9200


def fail(text, printer=None):
    if printer is not None:
        printer.pump(0.5)
        text += "\nthe printer printed:\n" + "\n".join(printer.lines[-60:])
    sys.exit("FAIL: " + text)


def far(*command, **options):
    return subprocess.Popen([RUN, "--far", *command], start_new_session=True, **options)


def dig(*args):
    return subprocess.run([RUN, "--far", "dig", "@" + FAR, "+short", "+time=2", "+tries=2", *args],
                          capture_output=True, text=True, timeout=30).stdout.split()


def eventually(check, what, deadline=60, printer=None):
    end = time.time() + deadline
    while True:
        value = check()
        if value:
            return value
        if time.time() > end:
            fail(what, printer)
        time.sleep(0.2)


def card_addresses():
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", DEV], capture_output=True, text=True).stdout
    return [w.split("/")[0] for w in out.split() if w.startswith("10.77.0.")]


def z(text, size=0):
    b = text.encode() + b"\0"
    return b + b"\0" * max(0, size - len(b))


def words(*values):
    return b"".join(struct.pack(">I", v) for v in values)


class SysInfo:
    def __init__(self, xip, printer):
        self.xip, self.printer = xip, printer

    def get(self, info, data=b"", op=1):
        """(status, data) of a request of operation op for the id."""
        self.xip.send(Xip.message(0x27, OWNER, 0, [op, 0, info, len(data)], tail=data))
        m = self.xip.take(60)
        while m[0] == 0x10:  # the network state changed meanwhile (an address set): acknowledged
            self.xip.ack_state(m)
            m = self.xip.take(60)
        if m[0] != 0x26:
            fail("id %d answered by 0x%x" % (info, m[0]), self.printer)
        raw = m[6]
        if m[1] != 0 or len(raw) < 28:
            fail("id %d answered error %d: %r" % (info, m[1], raw), self.printer)
        status, length = struct.unpack(">I", raw[16:20])[0], struct.unpack(">I", raw[24:28])[0]
        if 28 + length != len(raw):
            fail("id %d: data length %d in a message of %d bytes" % (info, length, len(raw)), self.printer)
        return status, raw[28:]


def addrinfo(node, family=0, flags=0):
    head = words(len(node) + 1, 0, flags, family, 1, 0, 0).ljust(56, b"\0")
    return head + z(node)


def records(data):
    """(family, address) of each address-lookup record."""
    out, at = [], 0
    while at + 48 <= len(data):
        family, canon = struct.unpack(">I", data[at + 4:at + 8])[0], struct.unpack(">I", data[at + 16:at + 20])[0]
        a = data[at + 20:at + 48]
        out.append((family, ".".join(str(b) for b in a[4:8]) if family == 2 else a[8:24].hex()))
        at += 48 + ((canon + 3) & ~3)
    return out


def server_answer(name, qtype):
    """dnsmasq's own reply to the question (class 1, recursion desired, as the card asks it),
    sent by the test over UDP: the DNS message as it came."""
    qid = random.getrandbits(16)
    question = b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(5)
        s.sendto(struct.pack(">HHHHHH", qid, 0x0100, 1, 0, 0, 0) + question + struct.pack(">HH", qtype, 1), (FAR, 53))
        while True:
            reply = s.recv(4096)
            if reply[:2] == struct.pack(">H", qid):
                return reply


def ip_set(address, mask):
    """An IPv4 set, manual (message 3): address, mask, gateway 10.77.0.1; the fourth address
    and the idle time left as they are."""
    return words(ipv4(address), ipv4(mask), ipv4("10.77.0.1"), 0xFFFFFFFF, 0xFFFFFFFF, 3)


def pattern(size, seed):
    return bytes((i * 131 + seed * 7 + i // 977) & 0xFF for i in range(size))


def relay_a_connection(xip, printer, card):
    """nc from the far side through a printer listener on 9200: its bytes to the printer and
    the printer's back, compared; both release, the card ends its data; the listener closed."""
    owner = OWNER + 2
    xip.map(STREAM, 8192, 4)
    mid = open_stream(xip, owner, STREAM, printer)
    bound = bind(xip, owner, mid, LISTENER, 1)
    if bound[1] != 0 or bound[5][3] & 0xFFFF != LISTENER:
        fail("the bind to %d answered %d" % (LISTENER, bound[1]), printer)
    sent, back = pattern(64 * 1024, 1), pattern(48 * 1024, 2)
    base = len(xip.stream(STREAM)[0])
    nc = subprocess.Popen([RUN, "--far", "nc", "-N", "-w", "30", card, str(LISTENER)], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    t, out = in_thread(lambda: nc.communicate(sent, timeout=120))
    ind = xip.take()
    if ind[0] != 0x1A or ind[5][3] != ipv4(FAR):
        fail("no connection indication from %s: %r" % (FAR, ind[:6]), printer)
    if xip.ask(0x13, owner, mid, [ind[5][0], mid])[1] != 0:
        fail("the accept was refused", printer)
    got = xip.wait(lambda _: (lambda b: b if len(b) >= len(sent) else None)(xip.stream(STREAM)[0][base:]), 60,
                   "nc's %d bytes" % len(sent))
    if got != sent:
        fail("the printer got %d bytes, not nc's %d" % (len(got), len(sent)), printer)
    released = xip.take()
    if released[0] != 0x23:
        fail("nc's release was not indicated: %r" % (released[:6],), printer)
    send_stream(xip, STREAM, back, 4000)
    release(xip, owner, mid, STREAM, released[5][0], printer)
    t.join(120)
    if t.is_alive() or nc.returncode != 0 or out["value"][0] != back:
        fail("nc did not get the printer's %d bytes: %r" % (len(back), out.get("value", (b"",))[0][:64]), printer)
    xip.wait(lambda _: ends(xip, STREAM) > 0 or None, 30, "the card's end of data")
    if xip.ask(0x29, owner, mid)[1] != 0 or xip.ask(0x17, owner, mid)[1] != 0:
        fail("the listener's unbind or close was refused", printer)


def carry_datagrams(xip, printer, card):
    """The command endpoint's own datagram socket: socat's datagram from the far side comes as
    unit data on the control channel, the printer's answer in two pieces reaches socat as one."""
    owner = OWNER + 1
    opened = xip.ask(0x22, owner, 0, [17, 0])
    if opened[1] != 0:
        fail("the command endpoint's socket was refused (%d)" % opened[1], printer)
    mid = opened[4]
    bound = xip.ask(0x15, owner, mid, [0xBEEF, 0, 16, 2 << 16, 0, 0, 0])
    port = bound[5][3] & 0xFFFF
    if bound[1] != 0 or port == 0:
        fail("the command endpoint's socket was not bound (%d)" % bound[1], printer)
    # socat -v tells each datagram it takes from the card on stderr ("< date time length=N ...",
    # each after the bytes before it).
    socat = subprocess.Popen([RUN, "--far", "socat", "-v", "-t", "30", "-T", "30", "-", "UDP:%s:%d" % (card, port)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        socat.stdin.write(b"from socat")
        socat.stdin.flush()
        unit = xip.take()
        w = unit[5]
        if unit[0] != 0x2A or unit[3:5] != (owner, mid) or w[:4] != [0xBEEF, 0, 16, 10] or w[5] != ipv4(FAR) \
                or unit[6][44:54] != b"from socat":
            fail("socat's datagram came as %r" % (unit[:6],), printer)
        for piece, more in ((b"back to ", 1), (b"socat", 0)):
            xip.send(Xip.message(0x2B, owner, mid, [0, more, 16, len(piece), w[4], ipv4(FAR), 0, 0], tail=piece))
        got = {socat.stdout: b"", socat.stderr: b""}
        lengths = lambda: [int(n) for n in re.findall(rb"< \d{4}/\d\d/\d\d \S+ +length=(\d+)", got[socat.stderr])]
        end = time.time() + 30
        while (sum(lengths()) < 13 or len(got[socat.stdout]) < 13) and time.time() < end:
            for f in select.select(list(got), [], [], max(0, end - time.time()))[0]:
                got[f] += os.read(f.fileno(), 4096)
        if got[socat.stdout] != b"back to socat" or lengths() != [13]:
            fail("socat got %r in datagrams of %r bytes" % (got[socat.stdout], lengths()), printer)
    finally:
        socat.terminate()
        socat.wait(10)
    if xip.ask(0x17, owner, mid)[1] != 0:
        fail("the command endpoint's socket was not closed", printer)


def main():
    host = sys.argv[1]
    with run_folder("xip-sysinfo") as work:
        root = os.path.join(work, "card")
        os.mkdir(root)
        # The host's resolver, on which the card's lookups stand, asks dnsmasq.
        resolv = os.path.join(work, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver %s\noptions timeout:2 attempts:1\n" % FAR)
        subprocess.run(["mount", "--bind", resolv, "/etc/resolv.conf"], check=True)
        leases = os.path.join(work, "leases")
        dnsmasq_args = ["dnsmasq", "--no-daemon", "--interface=far0", "--bind-interfaces", "--no-resolv", "--no-hosts",
                        "--local=/lan/", "--dhcp-authoritative", "--no-ping",
                        "--dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,3600", "--dhcp-option=3,10.77.0.1",
                        "--dhcp-option=6," + FAR, "--host-record=printer.lan,10.77.0.99,fd00::99",
                        "--txt-record=info.lan,hello offload,second", "--dhcp-leasefile=" + leases]
        dnsmasq = far(*dnsmasq_args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        printer = None
        try:
            eventually(lambda: dig("printer.lan") == ["10.77.0.99"], "dnsmasq does not answer")
            printer = Printer(host, root, "--netdev", DEV, "--clock-rate", "4", "--clock-control", "--xip-control")
            printer.wait_line("Finished with Netvora Startup", 120)
            clock = printer.control_clock()
            clock.hold()
            if clock.step_until(lambda: card_addresses(), 120 * 1000, 100, 0.005) is None:
                fail("no leased address within 120 s of the card's clock", printer)
            clock.run()
            xip = printer.control_xip()
            xip.bring_up()
            info = SysInfo(xip, printer)

            # Lookups through dnsmasq by the card's resolver: IPv6 records before IPv4 ones.
            status, data = info.get(43, addrinfo("printer.lan"))
            ipv4 = [(2, "10.77.0.99")]
            if status != 0 or records(data) not in (ipv4, [(28, "fd000000000000000000000000000099")] + ipv4):
                fail("address lookup: %d %r" % (status, records(data)), printer)
            status, data = info.get(43, addrinfo("nothere.lan"))
            if status < 7 or status > 21 or data:
                fail("a missing name answered %d %r" % (status, data), printer)
            sockaddr = struct.pack(">HH", 2, 0) + bytes([10, 77, 0, 99]) + b"\0" * 8
            status, data = info.get(44, struct.pack(">HHI", 64, 0, 4) + sockaddr)
            host_length = struct.unpack(">I", data[:4])[0] if len(data) >= 8 else 0
            name = data[8:8 + host_length].rstrip(b"\0").decode() if host_length else ""
            if status != 0 or name + "." != dig("-x", "10.77.0.99")[0]:
                fail("name lookup: %d %r" % (status, data), printer)
            status, data = info.get(33, z("printer.lan"))
            if status != 0 or ".".join(str(b) for b in data) != dig("printer.lan")[0]:
                fail("host by name: %d %r" % (status, data), printer)
            if info.get(33, z("nothere.lan"))[0] != 5:
                fail("host by name of a missing name is not refused", printer)
            status, data = info.get(34, bytes([10, 77, 0, 99]))
            if status != 0 or data != z("printer.lan"):
                fail("host by address: %d %r" % (status, data), printer)
            # DNS queries: the card copies the server's reply from byte 268, its length at 264.
            # Each reply equals, byte for byte from the flags on, dnsmasq's own reply to the same
            # question asked by the test (only the 16-bit id differs: each asker draws its own).
            # dnsmasq gives its own records TTL 0, so the card's TXT cache keeps none: every TXT
            # question reaches dnsmasq, none is answered from the cache.
            # A missing name is a failure (5, no data) where dnsmasq says no such name.
            for name, qtype, missing in (("printer.lan", 1, False), ("printer.lan", 28, False),
                                         ("99.0.77.10.in-addr.arpa", 12, False), ("info.lan", 16, False),
                                         ("nothere.lan", 1, True), ("nothere.lan", 16, True)):
                status, data = info.get(51, z(name, 256) + words(1, qtype, 1024))
                server = server_answer(name, qtype)
                if (server[3] & 0x0F == 3) != missing:
                    fail("dnsmasq answers %s type %d with code %d" % (name, qtype, server[3] & 0x0F), printer)
                if missing:
                    if status != 5 or data:
                        fail("DNS query of missing %s type %d: %d %r" % (name, qtype, status, data[:300]), printer)
                    continue
                answer = data[268:]
                if status != 0 or len(data) < 268 + 12 or struct.unpack(">I", data[264:268])[0] != len(answer):
                    fail("DNS query of %s type %d: %d %r" % (name, qtype, status, data[:300]), printer)
                if answer[2:] != server[2:]:
                    fail("DNS query of %s type %d answered\n  %s\ndnsmasq answers\n  %s"
                         % (name, qtype, answer.hex(), server.hex()), printer)
            query = z("info.lan", 256) + words(1, 16, 1024)
            # Settings: the name server the lease named, the proxy (none set).
            status, data = info.get(5)
            if status != 0 or data != b"\0\x02\0\0" + bytes([10, 77, 0, 2]) + b"\0" * 8:
                fail("DNS server: %d %r" % (status, data), printer)
            status, data = info.get(35)
            if status != 0 or data != b"\0":
                fail("proxy server: %d %r" % (status, data), printer)
            status, data = info.get(36)
            if status != 0 or len(data) != 4:
                fail("proxy port: %d %r" % (status, data), printer)
            # Port status: 0 only where the port's release key exists and is 0 (the web server's
            # 443); the card's 9100 (its key 1) and a port without a key answer 1.
            for port, want in ((9100, 1), (443, 0), (9999, 1)):
                status, data = info.get(32, struct.pack(">HH", 0, port))
                if status != 0 or data != words(want):
                    fail("port status of %d: %d %r, not %d" % (port, status, data, want), printer)

            # dnsmasq stopped: the query waits on the worker, the control channel and the relays
            # go on. The resolver's time-out runs on the card's clock: held, the query waits
            # until the test runs the clock again. Any answer to the query before then fails an
            # ask or a take below. (netns-run and nsenter exec dnsmasq in place: the helper's
            # pid is dnsmasq's.)
            card = card_addresses()[0]
            os.kill(dnsmasq.pid, signal.SIGSTOP)
            clock.hold()
            xip.send(Xip.message(0x27, OWNER, 0, [1, 0, 51, len(query)], tail=query))
            relay_a_connection(xip, printer, card)
            carry_datagrams(xip, printer, card)
            clock.run()
            slow = xip.take(60)
            if slow[0] != 0x26 or slow[3] != OWNER or struct.unpack(">I", slow[6][16:20])[0] != 5:
                fail("the query to a silent server answered %r" % (slow,), printer)
            os.kill(dnsmasq.pid, signal.SIGCONT)

            # IPv4 sets the validators refuse (two as each value is set, one at the commit): each
            # answers 3, the address, mask and method stay.
            kept = [info.get(k)[1] for k in (6, 14, 23)]
            for what, address, mask in (("a multicast address", "224.0.0.5", "255.255.255.0"),
                                        ("a mask with a gap", MOVED, "255.0.255.0"),
                                        ("a link-local address outside 255.255.0.0", "169.254.7.7", "255.255.255.0")):
                status, _ = info.get(25, ip_set(address, mask), op=2)
                if status != 3:
                    fail("the IPv4 set of %s answered %d" % (what, status), printer)
                if [info.get(k)[1] for k in (6, 14, 23)] != kept:
                    fail("the IPv4 set of %s was written" % what, printer)

            # A new IPv4 address set by the printer, reached from the far side.
            status, _ = info.get(25, ip_set(MOVED, "255.255.255.0"), op=2)
            if status != 0:
                fail("the IPv4 set answered %d" % status, printer)
            eventually(lambda: subprocess.run([RUN, "--far", "ping", "-c", "1", "-W", "1", MOVED],
                                              capture_output=True).returncode == 0,
                       "ping from the far side does not reach %s (%r)" % (MOVED, card_addresses()), 60, printer)
            eventually(lambda: info.get(6)[1] == bytes([10, 77, 0, 77]),
                       "the card's address does not read back as set", 30, printer)
            printer.stop()
        finally:
            if printer is not None:
                printer.stop()
            os.kill(dnsmasq.pid, signal.SIGCONT)
            dnsmasq.terminate()
            dnsmasq.wait(10)
    print("PASS")


if __name__ == "__main__":
    main()
