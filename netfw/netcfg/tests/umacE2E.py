"""The card's traffic through its own Ethernet driver and the host's MAC model (zvkhost --netdev
card0 --umac): dnsmasq on the far side of a veth leases the card its address on "umac0", then
from the far side ping, a 48 KiB raw job with nc -N (byte for byte in the spool) and snmpget of
sysDescr; raw frames from a packet socket on the far side: a unicast frame passes up, a frame
to a multicast group the card has not joined and a frame whose 802.3 length field is wrong do
not (a capture on umac0 sees only the first, and ifInErrors over SNMP counts each bad length
field); the card's short frames leave padded to 60
bytes and the kernel's side of the wire answers no ARP; with a trap destination on the far side
set at the console, the far end taken down and up gives the driver's link down and up, the MAC
reprogrammed (ping, a unicast frame passes up and the group's frame still does not) and the
linkUp trap reaches snmptrapd."""
import os
import re
import socket
import struct
import subprocess
import sys

import netdevE2E as nd
from telnetConsole import PROMPT, Telnet
from zvkPrinter import run_folder

DEV, RUN = nd.DEV, nd.RUN
CARD_IF = "umac0"
MARK = 0x88B5  # a local experimental EtherType
FAR_DEV = os.environ.get("ZVK_NETNS_FAR_DEV", "far0")


def far(*command, **options):
    return subprocess.Popen([RUN, "--far", *command], start_new_session=True, **options)


def leased():
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", CARD_IF], capture_output=True, text=True).stdout
    return [w.split("/")[0] for w in out.split() if w.startswith("10.77.0.")]


def mac_of(device, far_side=False):
    command = ["ip", "-o", "link", "show", "dev", device]
    if far_side:
        command = [RUN, "--far", *command]
    out = subprocess.run(command, capture_output=True, text=True).stdout
    return bytes.fromhex(out.split("link/ether ")[1].split()[0].replace(":", ""))


def group_hash(address):
    """The MAC's 64-bin multicast hash of a group address."""
    crc = 0xFFFFFFFF
    for byte in address:
        for b in range(8):
            top = crc >> 31
            crc = (crc << 1) & 0xFFFFFFFF
            if top ^ ((byte >> b) & 1):
                crc ^= 0x04C11DB7
    return sum(1 << (5 - b) for b in range(6) if crc & (1 << b))


def unjoined_group():
    """A group address whose hash bin no group the card's stack has joined uses: the filter
    passes every frame of a used bin, as the hardware does."""
    out = subprocess.run(["ip", "maddr", "show", "dev", CARD_IF], capture_output=True, text=True).stdout
    used = {group_hash(bytes.fromhex(w[1].replace(":", ""))) for w in (l.split() for l in out.splitlines())
            if len(w) > 1 and w[0] == "link"}
    for last in range(0x42, 0x100):
        candidate = bytes([0x01, 0x00, 0x5E, 0x7F, 0x00, last])
        if group_hash(candidate) not in used:
            return candidate
    nd.fail("every hash bin of %s is in use: %s" % (CARD_IF, out))


SENDER = r"""
import socket, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
for hexframe in sys.argv[2:]:
    s.send(bytes.fromhex(hexframe))
"""


def send_raw(frames):
    subprocess.run([RUN, "--far", sys.executable, "-c", SENDER, FAR_DEV, *[f.hex() for f in frames]], check=True,
                   timeout=30)


def in_errors(address):
    """ifInErrors of the card's interface, by snmpget from the far side."""
    oid = "1.3.6.1.2.1.2.2.1.14.%d" % socket.if_nametoindex(CARD_IF)
    r = subprocess.run([RUN, "--far", "snmpget", "-v1", "-c", "public", "-t", "2", "-r", "3", "-Oqv", address, oid],
                       capture_output=True, text=True)
    if not r.stdout.strip().isdigit():
        nd.fail("snmpget ifInErrors of %s: %r" % (CARD_IF, r.stdout + r.stderr))
    return int(r.stdout.strip())


def flap(printer):
    """The far end down and up: waits for the driver's link down and up (lines after those
    already printed)."""
    said = lambda text: sum(text in l for l in printer.lines)
    downs, ups = said("umacLinkDetect: Link is down"), said("umacLinkDetect: Link is up")
    subprocess.run([RUN, "--far", "ip", "link", "set", FAR_DEV, "down"], check=True)
    printer.wait_until(lambda lines: said("umacLinkDetect: Link is down") > downs, 30)
    subprocess.run([RUN, "--far", "ip", "link", "set", FAR_DEV, "up"], check=True)
    printer.wait_until(lambda lines: said("umacLinkDetect: Link is up") > ups, 30)


def start_dnsmasq(leases):
    """dnsmasq on the far side, leasing 10.77.0.50 to .60; started."""
    dnsmasq = far("dnsmasq", "--no-daemon", "--port=0", "--interface=" + FAR_DEV, "--bind-interfaces",
                  "--dhcp-authoritative", "--no-ping", "--dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,3600",
                  "--dhcp-leasefile=" + leases, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    nd.eventually(lambda: os.path.exists(leases), "dnsmasq did not start", 20)
    return dnsmasq


def leased_printer(host, root, *options, **keywords):
    """The printer with its own driver on the MAC model (its clock four times as fast, under the
    test's control), with further options, once it holds a lease on the card's interface: the
    printer and the address."""
    printer = nd.CardPrinter(host, root, "--netdev", DEV, "--umac", "--clock-rate", "4", "--clock-control", *options,
                             **keywords)
    try:
        printer.wait_line("Finished with Netvora Startup", 120)
        clock = printer.control_clock()
        clock.hold()
        if clock.step_until(lambda: leased(), 120 * 1000, 100, 0.005) is None:
            nd.fail("no leased address on %s within 120 s of the card's clock" % CARD_IF)
        clock.run()
    except BaseException:
        printer.stop()
        raise
    return printer, leased()[0]


def main():
    host = sys.argv[1]
    with run_folder("umac-e2e") as work:
        root = os.path.join(work, "card")
        leases = os.path.join(work, "leases")
        dnsmasq = printer = None
        try:
            dnsmasq = start_dnsmasq(leases)
            printer, address = leased_printer(host, root)
            print("leased %s on %s" % (address, CARD_IF))

            r = subprocess.run([RUN, "--far", "ping", "-c", "3", "-W", "2", address], capture_output=True, text=True)
            if r.returncode != 0:
                nd.fail("ping %s: %s" % (address, r.stdout + r.stderr))

            job = os.urandom(48 * 1024)
            nd.print_from_far_side(address, job)
            nd.printed(printer, root, 1, job)

            r = subprocess.run([RUN, "--far", "snmpget", "-v1", "-c", "public", "-t", "2", "-r", "3", address,
                                "1.3.6.1.2.1.1.1.0"], capture_output=True, text=True)
            if "STRING" not in r.stdout:
                nd.fail("snmpget of sysDescr from %s: %r" % (address, r.stdout + r.stderr))

            # raw frames from the far side, seen (or not) by a capture on the card's interface
            card, source = mac_of(CARD_IF), mac_of(FAR_DEV, True)
            payload = b"umac-e2e" + bytes(80)
            good = card + source + struct.pack("!H", MARK) + b"good" + payload
            group = unjoined_group() + source + struct.pack("!H", MARK) + b"grup" + payload
            bad_length = card + source + struct.pack("!H", 46) + b"\xaa\xaa\x03" + b"blen" + payload
            errors = in_errors(address)

            def first_up(frames, when):
                """The frames sent from the far side in order: the first to reach the card's
                interface is the last of them (those before it were not passed up)."""
                listener = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(MARK))
                listener.bind((CARD_IF, MARK))
                listener.settimeout(20)
                send_raw(frames)
                try:
                    first = listener.recv(2048)
                except socket.timeout:
                    nd.fail("the unicast frame did not reach %s %s" % (CARD_IF, when))
                listener.close()
                if first[14:18] != frames[-1][14:18]:
                    nd.fail("before the unicast frame %s got %r %s" % (CARD_IF, first[:32], when))

            first_up([group, bad_length, good], "at first")
            raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
            raw.bind((CARD_IF, 0x0003))
            raw.settimeout(3)
            send_raw([bad_length, good])
            got = []
            try:
                while not any(b"good" in f for f in got):
                    got.append(raw.recv(2048))
            except socket.timeout:
                nd.fail("the second unicast frame did not reach %s" % CARD_IF)
            raw.close()
            if any(b"blen" in f for f in got):
                nd.fail("the frame with a bad length field reached %s" % CARD_IF)
            # the driver counts both frames with a bad length field; SNMP reads its counter
            nd.eventually(lambda: in_errors(address) == errors + 2,
                          lambda: "ifInErrors reads %d, not %d" % (in_errors(address), errors + 2), 20)
            card_text = ":".join("%02x" % b for b in card)

            # the card's ARP frames (42 bytes from its stack) leave padded to 60
            wire_path = os.path.join(work, "far.txt")
            ftlog = open(os.path.join(work, "far-tshark.log"), "w")
            ftshark = far("tshark", "-i", FAR_DEV, "-l", "-n", "-f", "arp", "-T", "fields", "-e", "eth.src", "-e",
                          "frame.len", stdout=open(wire_path, "w"), stderr=ftlog)
            nd.eventually(lambda: "Capturing on" in nd.read(ftlog.name), "the far side's tshark did not start", 30)
            from_card = lambda: [l.split("\t")[1] for l in nd.read(wire_path).splitlines()
                                 if l.startswith(card_text + "\t")]
            for attempt in range(3):
                # both caches emptied, the far side's ping makes the two stacks ask again
                subprocess.run(["ip", "neigh", "flush", "dev", CARD_IF])
                subprocess.run([RUN, "--far", "ip", "neigh", "flush", "dev", FAR_DEV])
                ping = subprocess.run([RUN, "--far", "ping", "-c", "1", "-w", "30", address], capture_output=True,
                                      text=True)
                if nd.within(from_card, 10):
                    break
            else:
                neighbours = subprocess.run([RUN, "--far", "ip", "neigh", "show", "dev", FAR_DEV],
                                            capture_output=True, text=True).stdout
                nd.fail("no ARP frame of the card (%s) on the wire; the wire had %r, the far side's ping %r, its "
                        "neighbours %r" % (card_text, nd.read(wire_path)[-400:], ping.stdout[-300:], neighbours))
            nd.end(ftshark)
            far_text = ":".join("%02x" % b for b in source)
            others = [l for l in nd.read(wire_path).splitlines() if l.split("\t")[0] not in (card_text, far_text)]
            if others:
                nd.fail("ARP frames of neither the card nor the far side (the kernel past the driver): %r" % others)
            if any(n != "60" for n in from_card()):
                nd.fail("the card's ARP frames on the wire: %r" % from_card())

            # a trap destination on the far side, where snmptrapd listens
            traps = os.path.join(work, "traps.log")
            with open(os.path.join(work, "snmptrapd.conf"), "w") as f:
                f.write("disableAuthorization yes\n")
            trapd = far("snmptrapd", "-f", "-m", "", "-C", "-c", os.path.join(work, "snmptrapd.conf"), "-Lf", traps,
                        "-n", "-On", "-F", "TRAP %N %w %q %b\n", "udp:10.77.0.2:162", stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
            nd.eventually(lambda: "NET-SNMP version" in nd.read(traps), "snmptrapd did not start", 20)
            console = Telnet(30, "127.0.0.1")
            console.expect(PROMPT)
            if "Invalid" in console.change("trap-dest 10.77.0.2 public 162"):
                nd.fail("the console refused the trap destination")
            console.type("save")
            console.expect("Settings will be saved.")
            console.close()
            trapped = lambda generic: re.findall(r"^TRAP \S+ %d 0 .*%s" % (generic, re.escape(address)),
                                                 nd.read(traps), re.M)
            # the destination is in effect once a refused community's authentication failure
            # reaches it
            nd.eventually(lambda: subprocess.run([RUN, "--far", "snmpget", "-v1", "-c", "not-public", "-t", "1", "-r",
                                                  "0", address, "1.3.6.1.2.1.1.1.0"], capture_output=True) and
                          nd.within(lambda: trapped(4), 2),
                          lambda: "no trap reached snmptrapd:\n" + nd.read(traps), 60)
            before = len(trapped(3))

            # the far end down and up: the driver's link down and up, the MAC reprogrammed: frames
            # to the card's address pass its filter again, a group it has not joined still not
            flap(printer)
            r = subprocess.run([RUN, "--far", "ping", "-c", "2", "-w", "20", address], capture_output=True, text=True)
            if r.returncode != 0:
                nd.fail("ping after the link came back: %s" % r.stdout)
            first_up([group, good], "after the link came back")
            nd.eventually(lambda: len(trapped(3)) > before,
                          lambda: "no linkUp trap reached snmptrapd:\n" + nd.read(traps), 30)
            nd.end(trapd)
            printer.stop()
            printer = None
            print("PASS")
        finally:
            if printer is not None:
                printer.stop()
            nd.end(dnsmasq)


if __name__ == "__main__":
    main()
