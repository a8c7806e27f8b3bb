#!/usr/bin/env python3
"""The offload's system-information requests in a running printer (zvkhost --netdev
--xip-control), the test as the printer on "xip.sock", dnsmasq on the far side of the veth as the
LAN's DHCP server and DNS (A, AAAA and PTR of printer.lan, a TXT record, a missing name): the
address lookup, the name lookup, a DNS query (its answer's records equal dig's against the same
dnsmasq), host by name and by address, the DNS server and proxy settings, the port status of a
listening and a closed port; a DNS query while dnsmasq is stopped holds only the worker (a
datagram endpoint's bind is answered meanwhile); then a new IPv4 address set through the
request, which ping from the far side reaches. Runs in the two namespaces of `netns-run --pair`,
in a mount namespace of its own where the host's resolver (the card's stand-in) asks dnsmasq;
every wait has a deadline."""
import os
import shlex
import signal
import struct
import subprocess
import sys
import time

if os.environ.get("XIP_SYSINFO_MOUNTS") != "1":
    os.environ["XIP_SYSINFO_MOUNTS"] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv)

from zvkPrinter import Printer, Xip, run_folder  # noqa: E402

DEV = os.environ.get("ZVK_NETNS_CARD_DEV", "card0")
RUN = os.environ.get("ZVK_NETNS_RUN", "netns-run")
FAR = "10.77.0.2"
MOVED = "10.77.0.77"
OWNER = 0xC00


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


def txt_of(answer):
    """The TXT strings of a DNS answer (one question, uncompressed or pointer names)."""
    def skip(at):
        while answer[at] != 0:
            if answer[at] & 0xC0:
                return at + 2
            at += answer[at] + 1
        return at + 1
    count = struct.unpack(">H", answer[6:8])[0]
    at = skip(12) + 4
    texts = []
    for _ in range(count):
        at = skip(at)
        rtype, _, _, length = struct.unpack(">HHIH", answer[at:at + 10])
        at += 10
        if rtype == 16:
            end, p = at + length, at
            while p < end:
                texts.append(answer[p + 1:p + 1 + answer[p]].decode())
                p += 1 + answer[p]
        at += length
    return texts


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
            # The DNS query: the answer follows its length at byte 268.
            query = z("info.lan", 256) + words(1, 16, 1024)
            status, data = info.get(51, query)
            if status != 0 or len(data) < 268 + 12:
                fail("DNS query: %d %r" % (status, data[:300]), printer)
            answer = data[268:268 + struct.unpack(">I", data[264:268])[0]]
            want = shlex.split(" ".join(dig("TXT", "info.lan")))
            if txt_of(answer) != want:
                fail("TXT %r, dig says %r" % (txt_of(answer), want), printer)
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
            for port in (9100, 9999):
                status, data = info.get(32, struct.pack(">HH", 0, port))
                if status != 0 or data not in (words(0), words(1)):
                    fail("port status of %d: %d %r" % (port, status, data), printer)

            # dnsmasq stopped: the query waits on the worker, the control channel goes on.
            # (netns-run and nsenter exec dnsmasq in place: the helper's pid is dnsmasq's.)
            os.kill(dnsmasq.pid, signal.SIGSTOP)
            xip.map(0x20, 1500, 8)
            xip.send(Xip.message(0x27, OWNER, 0, [1, 0, 51, len(query)], tail=query))
            opened = xip.ask(0x22, OWNER + 1, 0, [17, 2, 0x20 << 16])
            if opened[1] != 0:
                fail("a datagram endpoint's open answered %d while the lookup waits" % opened[1], printer)
            slow = xip.take(60)
            if slow[0] != 0x26 or struct.unpack(">I", slow[6][16:20])[0] != 5:
                fail("the query to a silent server answered %r" % (slow,), printer)
            os.kill(dnsmasq.pid, signal.SIGCONT)
            xip.ask(0x17, OWNER + 1, opened[4])

            # A new IPv4 address set by the printer, reached from the far side.
            status, _ = info.get(25, bytes([10, 77, 0, 77, 255, 255, 255, 0, 10, 77, 0, 1]) + words(0xFFFFFFFF,
                                 0xFFFFFFFF, 3), op=2)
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
