"""The locally administered address end to end: the printer with its own Ethernet driver on the
MAC model (zvkhost --netdev card0 --umac) takes a lease from dnsmasq on the far side of a veth;
with the set community typed on the telnet console, snmpset of ifPhysAddress.1 from the far side
gives it a new LAA. The system manager takes the managers down, the driver restarts after its
countdown on the card's clock, the managers come up: arping from the far side then sees the new
MAC at the card's address, and the card answers snmpget there. Writing all FF brings the factory
address back."""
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


def seen_mac(address):
    """The MAC that answers arping for the address on the far side (None: none or several)."""
    r = subprocess.run([RUN, "--far", "arping", "-c", "2", "-w", "4", "-I", FAR_DEV, address], capture_output=True,
                       text=True)
    macs = {m.lower() for m in re.findall(r"\[([0-9A-Fa-f:]{17})\]", r.stdout)}
    return macs.pop() if len(macs) == 1 else None


def restarted(printer, count):
    """Waits (the card's clock running four times as fast) until the driver's restart number
    count after its countdown is done and its link up."""
    def done(lines):
        ends = [k for k, l in enumerate(lines) if "fpLAARestart: scount(29)" in l]
        return len(ends) >= count and any("umacLinkDetect: Link is up" in l for l in lines[ends[count - 1]:])

    printer.wait_until(done, 60)


def changed_to(printer, address, community, value, expected, count):
    status, out = snmp("snmpset", address, IF_PHYS, "x", value.replace(":", ""), community=community)
    if status != 0 or "Hex-STRING" not in out:
        nd.fail("snmpset of ifPhysAddress.1 to %s: %r" % (value, out))
    restarted(printer, count)
    nd.eventually(lambda: seen_mac(address) == expected,
                  "arping of %s does not see %s (it sees %s)" % (address, expected, seen_mac(address)), 60)
    nd.eventually(lambda: "STRING" in snmp("snmpget", address, "1.3.6.1.2.1.1.1.0")[1],
                  "no snmpget answer at %s after the change" % address, 60)
    if ue.leased()[:1] != [address]:
        nd.fail("the card moved from %s: %r" % (address, ue.leased()))


def main():
    host = sys.argv[1]
    with run_folder("laa-e2e") as work:
        root = os.path.join(work, "card")
        leases = os.path.join(work, "leases")
        dnsmasq = printer = None
        try:
            # the veth under the MAC model answers no ARP of its own: only the card does
            subprocess.run(["ip", "link", "set", "dev", DEV, "arp", "off"], check=True)
            dnsmasq = ue.far("dnsmasq", "--no-daemon", "--port=0", "--interface=" + FAR_DEV, "--bind-interfaces",
                             "--dhcp-authoritative", "--no-ping", "--dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,3600",
                             "--dhcp-leasefile=" + leases, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            nd.eventually(lambda: os.path.exists(leases), "dnsmasq did not start", 20)
            printer = nd.CardPrinter(host, root, "--netdev", DEV, "--umac", "--clock-rate", "4", "--clock-control")
            printer.wait_line("Finished with Netvora Startup", 120)
            clock = printer.control_clock()
            clock.hold()
            if clock.step_until(lambda: ue.leased(), 120 * 1000, 100, 0.005) is None:
                nd.fail("no leased address on %s within 120 s of the card's clock" % ue.CARD_IF)
            clock.run()
            address = ue.leased()[0]
            factory = ue.mac_of(ue.CARD_IF).hex(":")
            if seen_mac(address) != factory:
                nd.fail("arping of %s before the change sees %s, not %s" % (address, seen_mac(address), factory))
            console = nd.Console()
            console.command("set-cmnty-name " + SET_COMMUNITY)
            console.save()
            changed_to(printer, address, SET_COMMUNITY, LAA, LAA, 1)
            print("the card answers as %s at %s" % (LAA, address))
            changed_to(printer, address, SET_COMMUNITY, "ff:ff:ff:ff:ff:ff", factory, 2)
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
