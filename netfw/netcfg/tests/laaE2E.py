"""The locally administered address end to end: the printer with its own Ethernet driver on the
MAC model (zvkhost --netdev card0 --umac) takes a lease from dnsmasq on the far side of a veth;
with the set community typed on the telnet console, snmpset of ifPhysAddress.1 from the far side
gives it a new LAA. The system manager takes the managers down, the driver restarts after its
countdown on the card's clock, the managers come up: arping from the far side then sees the new
MAC at the card's address (kept as a manual one), and the card answers snmpget there; after a link
flap the MAC is programmed with the new address again (ping, arping). Writing all FF brings the
factory address back. With "dhcp" the address stays leased: after each change dnsmasq leases an
address to the new MAC, and the card answers there with it."""
import os
import re
import subprocess
import sys

import netdevE2E as nd
import umacE2E as ue
from zvkPrinter import run_folder

DEV, RUN, FAR_DEV = nd.DEV, nd.RUN, ue.FAR_DEV
SET_COMMUNITY = "laa-e2e-wr"
IF_PHYS = "1.3.6.1.2.1.2.2.1.6.1"
LAA = "02:11:22:33:44:55"


def snmp(tool, address, *args, community="public"):
    r = subprocess.run([RUN, "--far", tool, "-m", "", "-On", "-r3", "-t2", "-v2c", "-c", community, address, *args],
                       capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


LAST_ARPING = [""]  # the last arping's output


def seen_mac(address):
    """The MAC that answers arping for the address on the far side (None: none or several)."""
    r = subprocess.run([RUN, "--far", "arping", "-c", "2", "-w", "4", "-I", FAR_DEV, address], capture_output=True,
                       text=True)
    LAST_ARPING[0] = r.stdout + r.stderr
    macs = {m.lower() for m in re.findall(r"\[([0-9A-Fa-f:]{17})\]", r.stdout)}
    return macs.pop() if len(macs) == 1 else None


def restarted(printer, count):
    """Waits (the card's clock running four times as fast) until the driver's restart number
    count after its countdown is done and its link up."""
    def done(lines):
        ends = [k for k, l in enumerate(lines) if "fpLAARestart: scount(29)" in l]
        return len(ends) >= count and any("umacLinkDetect: Link is up" in l for l in lines[ends[count - 1]:])

    printer.wait_until(done, 60)


def lease_of(leases, mac):
    """The address dnsmasq's lease file gives the MAC (None: no lease)."""
    with open(leases) as f:
        for line in f:
            words = line.split()
            if len(words) >= 3 and words[1].lower() == mac:
                return words[2]
    return None


def changed_to(printer, address, community, value, expected, count, leases=None):
    """The MAC changed by snmpset at the address; the address the card answers at afterwards."""
    status, out = snmp("snmpset", address, IF_PHYS, "x", value.replace(":", ""), community=community)
    if status != 0 or "Hex-STRING" not in out:
        nd.fail("snmpset of ifPhysAddress.1 to %s: %r" % (value, out))
    restarted(printer, count)
    if leases is not None:
        # the lease the card takes with its new MAC, and holds
        held = lambda: lease_of(leases, expected) in ue.leased()
        nd.eventually(held, lambda: "no lease for %s that the card holds: %r, the card's addresses %r" %
                      (expected, open(leases).read(), ue.leased()), 90)
        address = lease_of(leases, expected)
    nd.eventually(lambda: seen_mac(address) == expected,
                  lambda: "arping of %s does not see %s: %r, the card's addresses %r, its MAC %s" %
                  (address, expected, LAST_ARPING[0], ue.leased(), ue.mac_of(ue.CARD_IF).hex(":")), 60)
    nd.eventually(lambda: "STRING" in snmp("snmpget", address, "1.3.6.1.2.1.1.1.0")[1],
                  "no snmpget answer at %s after the change" % address, 60)
    if ue.leased()[:1] != [address]:
        nd.fail("the card moved from %s: %r" % (address, ue.leased()))
    return address


def main():
    host = sys.argv[1]
    dhcp = sys.argv[2:] == ["dhcp"]
    with run_folder("laa-e2e") as work:
        root = os.path.join(work, "card")
        leases = os.path.join(work, "leases")
        dnsmasq = printer = None
        try:
            # the veth under the MAC model answers no ARP of its own: only the card does
            subprocess.run(["ip", "link", "set", "dev", DEV, "arp", "off"], check=True)
            dnsmasq = ue.start_dnsmasq(leases)
            printer, address = ue.leased_printer(host, root)
            factory = ue.mac_of(ue.CARD_IF).hex(":")
            if seen_mac(address) != factory:
                nd.fail("arping of %s before the change sees %s, not %s" % (address, seen_mac(address), factory))
            # the leased address kept as a manual one: the change is the driver's and the stack's
            console = nd.Console()
            lines = ["set-cmnty-name " + SET_COMMUNITY]
            if not dhcp:
                lines += ["ip-config manual", "ip " + address, "subnet-mask 255.255.255.0", "default-gw 10.77.0.2"]
            for line in lines:
                console.command(line)
            console.save()
            nd.eventually(lambda: seen_mac(address) == factory, "the card left %s: %r" % (address, ue.leased()))
            kept = leases if dhcp else None
            address = changed_to(printer, address, SET_COMMUNITY, LAA, LAA, 1, kept)
            print("the card answers as %s at %s" % (LAA, address))
            # a link flap reprograms the MAC with the address in force, not the factory one
            ue.flap(printer)
            r = subprocess.run([RUN, "--far", "ping", "-c", "2", "-w", "20", address], capture_output=True, text=True)
            if r.returncode != 0:
                nd.fail("ping of %s as %s after the link came back: %s" % (address, LAA, r.stdout))
            if seen_mac(address) != LAA:
                nd.fail("after the link came back arping sees %r: %r" % (seen_mac(address), LAST_ARPING[0]))
            changed_to(printer, address, SET_COMMUNITY, "ff:ff:ff:ff:ff:ff", factory, 2, kept)
            print("the factory address %s is back" % factory)
            printer.stop()
            printer = None
            print("PASS")
        finally:
            if printer is not None:
                printer.stop()
            nd.end(dnsmasq)


if __name__ == "__main__":
    main()
