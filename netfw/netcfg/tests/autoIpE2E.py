#!/usr/bin/env python3
"""With no server on the link the card chooses a link-local address: a scapy peer on the far
side of the veth claims the first address the card probes for, the card gives it up and probes
another three times, announces it and puts it on its device; `arping` from the far side finds
it at the card's MAC address. Restarted, the card probes the address it claimed first, and gives
it up for another when a second host announces it; switched to DHCP on the console it drops
the link-local address for dnsmasq's lease; set to the legacy kind, it falls back from DHCP to
192.0.0.192. Runs in
the two namespaces of `netns-run --pair`; every wait has a deadline."""
import json
import os
import subprocess
import sys
import time

import netdevE2E as nd
from zvkPrinter import run_folder

DEV, RUN = nd.DEV, nd.RUN
PEER_MAC = "02:00:00:77:00:99"

# Watches the card's ARP requests; claims the first address probed for once (when asked),
# writes every request of the card as a JSON line: target, sender, time.
PEER = r"""
import json, sys, time
from scapy.all import ARP, Ether, sendp, sniff
mac, out, claim = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
log = open(out, "w", buffering=1)
claimed = []
def seen(p):
    a = p[ARP]
    log.write(json.dumps({"op": a.op, "psrc": a.psrc, "pdst": a.pdst, "t": time.time()}) + "\n")
    if claim and not claimed and a.op == 1 and a.psrc == "0.0.0.0":
        claimed.append(a.pdst)
        sendp(Ether(src=sys.argv[4], dst="ff:ff:ff:ff:ff:ff") /
              ARP(op=2, hwsrc=sys.argv[4], psrc=a.pdst, hwdst=mac, pdst=a.pdst), iface="far0", verbose=False)
        log.write(json.dumps({"claimed": a.pdst}) + "\n")
    return a.op == 1 and a.psrc != "0.0.0.0" and a.psrc == a.pdst and (not claim or a.pdst not in claimed)
sniff(iface="far0", timeout=240, store=False, stop_filter=lambda p: ARP in p and p[ARP].hwsrc == mac and seen(p),
      lfilter=lambda p: ARP in p)
"""


# Another host's gratuitous ARP for an address: its MAC, the address.
GRATUITOUS = r"""
import sys
from scapy.all import ARP, Ether, sendp
sendp(Ether(src=sys.argv[1], dst="ff:ff:ff:ff:ff:ff") /
      ARP(op=2, hwsrc=sys.argv[1], psrc=sys.argv[2], hwdst="ff:ff:ff:ff:ff:ff", pdst=sys.argv[2]),
      iface="far0", verbose=False)
"""


def far(*command, **options):
    return subprocess.Popen([RUN, "--far", *command], start_new_session=True, **options)


def events(path):
    lines = nd.read(path).splitlines()
    return [json.loads(line) for line in lines if line.startswith("{")]


def link_local():
    return [a.split("/")[0] for a in nd.addresses() if a.startswith("169.254.")]


def run_card(host, root, work, mac, name, claim):
    """Starts the card with the peer watching; the requests seen and the address taken."""
    out = os.path.join(work, name + ".jsonl")
    peer = far("/usr/bin/python3", os.path.join(work, "peer.py"), mac, out, "1" if claim else "0", PEER_MAC,
               stderr=open(os.path.join(work, name + ".log"), "w"))
    printer = None
    try:
        printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4")
        # The address as first seen: under load a second look has found the device without it
        # for a moment (the announcement below still has to name it).
        taken = []
        nd.eventually(lambda: taken.extend(link_local()) or taken, "no link-local address on %s: %r\n%s" % (
            DEV, nd.addresses(), nd.read(os.path.join(work, name + ".log"))), 150)
        address = taken[0]
        announced = lambda: any(e.get("psrc") == address and e.get("pdst") == address for e in events(out))
        nd.eventually(announced, "no announcement of %s seen: %r" % (address, events(out)), 20)
        return printer, events(out), address
    except BaseException:
        if printer is not None:
            printer.stop()
        raise
    finally:
        nd.end(peer)


def main():
    host = sys.argv[1]
    with run_folder("autoip-e2e") as work:
        root = os.path.join(work, "card")
        open(os.path.join(work, "peer.py"), "w").write(PEER)
        printer = None
        try:
            mac = nd.first_start_mac(host, root)

            printer, seen, address = run_card(host, root, work, mac, "first", True)
            claimed = [e["claimed"] for e in seen if "claimed" in e]
            if not claimed:
                nd.fail("the peer saw no probe: %r" % seen)
            if address == claimed[0]:
                nd.fail("the card took %s, which the peer claimed" % address)
            probes = [e for e in seen if e.get("op") == 1 and e["psrc"] == "0.0.0.0" and e["pdst"] == address]
            announced = [e for e in seen if e.get("op") == 1 and e["psrc"] == address and e["pdst"] == address]
            if len(probes) != 3 or not announced or announced[0]["t"] < probes[-1]["t"]:
                nd.fail("not three probes then an announcement for %s: %r" % (address, seen))

            subprocess.run([RUN, "--far", "ip", "addr", "add", "169.254.77.1/16", "dev", "far0"], check=True)
            arping = subprocess.run([RUN, "--far", "arping", "-c", "3", "-w", "10", "-I", "far0", address],
                                    capture_output=True, text=True, timeout=30)
            if mac.lower() not in arping.stdout.lower():
                nd.fail("arping found no reply from %s at %s:\n%s%s" % (address, mac, arping.stdout, arping.stderr))
            subprocess.run([RUN, "--far", "ip", "addr", "del", "169.254.77.1/16", "dev", "far0"], check=True)
            printer.stop()
            printer = None

            # The address claimed is kept and probed first the next time.
            printer, seen, again = run_card(host, root, work, mac, "second", False)
            first = [e for e in seen if e.get("op") == 1 and e["psrc"] == "0.0.0.0"]
            if not first or first[0]["pdst"] != address or again != address:
                nd.fail("restarted, the card did not claim %s first: %s, %r" % (address, again, seen))

            # Another host announces the card's address once it is in use: the card gives it up
            # and takes another. The host says so again every few seconds, as one using the
            # address does (a first announcement can come before the card, just restarted, reads
            # its link).
            moved, said = [], [0.0]

            def moved_on():
                if time.time() - said[0] >= 3:
                    subprocess.run([RUN, "--far", "/usr/bin/python3", "-c", GRATUITOUS, PEER_MAC, address], check=True,
                                   timeout=60)
                    said[0] = time.time()
                moved.extend(a for a in link_local() if a != address)
                return moved

            nd.eventually(moved_on, "the card kept %s after another host announced it: %r" % (address, nd.addresses()),
                          90)
            if address in link_local():
                nd.fail("the card holds %s beside %s" % (address, moved[0]))

            # Switched to DHCP on the console while on Auto IP: the link-local address goes at
            # once, with no server on the link; then dnsmasq on the far side leases an address.
            console = nd.Console()
            console.change("ip-config dhcp")
            console.save()
            nd.eventually(lambda: not nd.addresses(),
                          lambda: "ip-config dhcp on Auto IP kept %r on %s" % (nd.addresses(), DEV), 30)
            leases = os.path.join(work, "leases")
            dnsmasq = far("dnsmasq", "--no-daemon", "--port=0", "--interface=far0", "--bind-interfaces",
                          "--dhcp-authoritative", "--no-ping", "--dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,600",
                          "--dhcp-leasefile=" + leases, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                nd.eventually(lambda: any(a.startswith("10.77.0.") for a in nd.addresses()),
                              lambda: "no lease on %s after ip-config dhcp: %r" % (DEV, nd.addresses()), 90)
                if link_local():
                    nd.fail("a link-local address beside the lease: %r" % nd.addresses())
            finally:
                nd.end(dnsmasq)
            printer.stop()
            printer = None

            # The legacy kind, set in host mode: with no DHCP server the fall back is 192.0.0.192/24.
            printer = nd.CardPrinter(host, root)
            printer.wait_line("Finished with Netvora Startup")
            console = nd.Console()
            console.command("default-ip DEFAULT_IP")
            console.command("ip-config dhcp")
            saved = time.time()
            console.save()
            nd.settled(os.path.join(root, "flash.bin"), saved)
            printer.stop()
            printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4")
            nd.eventually(lambda: "192.0.0.192/24" in nd.addresses(),
                          "no legacy default address on %s: %r" % (DEV, nd.addresses()), 120)
        finally:
            if printer is not None:
                printer.stop()
    print("Auto IP: a claimed address given up, %s probed, announced and answered for, kept, given up "
          "when another host took it" % address)


if __name__ == "__main__":
    main()
