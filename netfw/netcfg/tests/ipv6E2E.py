#!/usr/bin/env python3
"""The card's own IPv6 on its interface, with dnsmasq sending router advertisements on the far
side of a veth: the card's link-local address passes duplicate address detection, the card
raises its IPv6 state and accepts the advertisements, so that a stateless address of the
advertised prefix appears on the device; a job sent with `nc -N` to that address from the far
side is spooled byte for byte. Runs in the two namespaces of `netns-run --pair`; every wait
has a deadline."""
import os
import re
import subprocess
import sys
import time

import netdevE2E as nd
from zvkPrinter import run_folder

DEV, RUN = nd.DEV, nd.RUN
FAR_DEV = "far0"
PREFIX = "2001:db8:77:"


def far(*command, **options):
    return subprocess.Popen([RUN, "--far", *command], start_new_session=True, **options)


def addresses6():
    """The device's IPv6 addresses with their flags: {address: flags text}."""
    out = subprocess.run(["ip", "-6", "-o", "addr", "show", "dev", DEV], capture_output=True, text=True).stdout
    return {m.group(1): m.group(2) for m in re.finditer(r"inet6 (\S+) (.*)", out)}


def passed(prefix):
    """The device's addresses of that prefix that passed DAD."""
    return [a.split("/")[0] for a, flags in addresses6().items()
            if a.startswith(prefix) and "tentative" not in flags and "dadfailed" not in flags]


def eventually(check, what, log, deadline=60):
    """nd.eventually, the failure telling dnsmasq's log and the device's addresses then."""
    nd.eventually(check, lambda: "%s\ndnsmasq's log:\n%s\nthe device's addresses: %r" % (what, nd.read(log), addresses6()),
                  deadline)


def without_ipv6_of_its_own():
    """The device starts with no IPv6 of its own: what appears is the card's doing."""
    for name, value in [("accept_ra", "0"), ("addr_gen_mode", "1")]:
        with open("/proc/sys/net/ipv6/conf/%s/%s" % (DEV, name), "w") as f:
            f.write(value)
    subprocess.run(["ip", "-6", "addr", "flush", "dev", DEV], check=True)


def dhcpv6(host, root):
    """No router answers the card's solicitations: with the default policy it runs DHCPv6;
    dnsmasq leases an address, the card programs it (DAD passed) and prints there, and renews
    it at T1 on its clock."""
    printer = server = None
    log = root + "/dnsmasq.log"
    try:
        subprocess.run([RUN, "--far", "ip", "-6", "addr", "add", PREFIX + ":2/64", "dev", FAR_DEV, "nodad"],
                       check=True)
        server = far("dnsmasq", "--no-daemon", "--port=0", "--interface=" + FAR_DEV, "--bind-interfaces",
                     "--dhcp-range=" + PREFIX + ":100," + PREFIX + ":1ff,64,2m",
                     "--dhcp-option=option6:dns-server,[" + PREFIX + ":53]", "--domain=lab.example",
                     "--log-dhcp", "--log-facility=" + log, "--pid-file=", "--conf-file=/dev/null",
                     "--dhcp-leasefile=" + root + "/leases6", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        without_ipv6_of_its_own()
        printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4")
        printer.wait_line("Finished with Netvora Startup", 120)
        leased = lambda: [a for a in passed(PREFIX) if a.startswith(PREFIX + ":1")]
        eventually(lambda: leased(), "no leased address on the device", log, 90)
        address = leased()[0]
        print("leased %s" % address)
        if "DHCPREPLY" not in nd.read(log):
            nd.fail("dnsmasq logged no reply:\n" + nd.read(log))
        job = b"\x1b%-12345X@PJL\r\nDHCPv6 job\r\n" + bytes(range(256)) * 16 + b"\x1b%-12345X"
        nd.print_from_far_side(address, job)
        nd.printed(printer, root, 1, job)
        eventually(lambda: "DHCPRENEW" in nd.read(log), "no renewal in dnsmasq's log", log, 60)
        if address not in passed(PREFIX):
            nd.fail("the address went with the renewal: %r" % addresses6())
        print("PASS")
    finally:
        if printer is not None:
            printer.stop()
        nd.end(server)


def decline(host, root):
    """The one address dnsmasq can lease is held on the far side: the card's DAD finds it, the
    card declines it (dnsmasq logs the Decline) and does not keep it on its device."""
    printer = server = holder = None
    log = root + "/dnsmasq.log"
    taken = PREFIX + ":150"
    try:
        subprocess.run([RUN, "--far", "ip", "-6", "addr", "add", PREFIX + ":2/64", "dev", FAR_DEV, "nodad"],
                       check=True)
        # The holder: a namespace of its own on the far side's link (a macvlan of far0).
        holder = far("unshare", "--net", "sleep", "600")
        inside = ["nsenter", "--net=/proc/%d/ns/net" % holder_pid(holder)]
        subprocess.run([RUN, "--far", "ip", "link", "add", "hold0", "link", FAR_DEV, "type", "macvlan", "mode",
                        "bridge"], check=True)
        subprocess.run([RUN, "--far", "ip", "link", "set", "hold0", "netns", str(holder_pid(holder))], check=True)
        subprocess.run(inside + ["ip", "link", "set", "hold0", "up"], check=True)
        subprocess.run(inside + ["ip", "-6", "addr", "add", taken + "/64", "dev", "hold0", "nodad"], check=True)
        server = far("dnsmasq", "--no-daemon", "--port=0", "--interface=" + FAR_DEV, "--bind-interfaces",
                     "--dhcp-range=" + taken + "," + taken + ",64,2m", "--domain=lab.example", "--log-dhcp", "--log-facility=" + log,
                     "--pid-file=", "--conf-file=/dev/null", "--dhcp-leasefile=" + root + "/leases6",
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        without_ipv6_of_its_own()
        printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4")
        printer.wait_line("Finished with Netvora Startup", 120)
        eventually(lambda: "DHCPDECLINE" in nd.read(log), "no Decline in dnsmasq's log", log, 90)
        nd.eventually(lambda: not any(a.startswith(taken + "/") for a in addresses6()),
                      "the duplicate stays on the device: %r" % addresses6(), 20)
        print("PASS")
    finally:
        if printer is not None:
            printer.stop()
        nd.end(server)
        nd.end(holder)


def holder_pid(process):
    """The pid of the holder's sleep (unshare execs it), once it runs in its namespace."""
    end = time.time() + 10
    while time.time() < end:
        try:
            if open("/proc/%d/ns/net" % process.pid) and os.readlink("/proc/%d/ns/net" % process.pid) != \
                    os.readlink("/proc/%s/ns/net" % os.environ["ZVK_NETNS_FAR_PID"]):
                return process.pid
        except OSError:
            pass
        time.sleep(0.05)
    nd.fail("the holder's namespace did not come up")


def main():
    host = sys.argv[1]
    if len(sys.argv) > 2 and sys.argv[2] == "decline":
        with run_folder("dhcpv6-decline") as root:
            decline(host, root)
        return
    if len(sys.argv) > 2 and sys.argv[2] == "dhcpv6":
        with run_folder("dhcpv6") as root:
            dhcpv6(host, root)
        return
    with run_folder("ipv6") as root:
        printer = radvd = None
        try:
            subprocess.run([RUN, "--far", "ip", "-6", "addr", "add", PREFIX + ":2/64", "dev", FAR_DEV, "nodad"],
                           check=True)
            radvd = far("dnsmasq", "--no-daemon", "--port=0", "--interface=" + FAR_DEV, "--bind-interfaces",
                        "--enable-ra", "--dhcp-range=" + PREFIX + ":,ra-only,64,1h", "--ra-param=" + FAR_DEV + ",4",
                        "--pid-file=", "--conf-file=/dev/null", "--dhcp-leasefile=" + root + "/leases",
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            without_ipv6_of_its_own()
            printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4")
            printer.wait_line("Finished with Netvora Startup", 120)
            nd.eventually(lambda: passed("fe80:"), "no link-local address passed DAD: %r" % addresses6())
            nd.eventually(lambda: passed(PREFIX), "no stateless address of the prefix: %r" % addresses6())
            slaac = passed(PREFIX)[0]
            print("link-local %s, stateless %s" % (passed("fe80:")[0], slaac))
            job = b"\x1b%-12345X@PJL\r\nIPv6 job\r\n" + bytes(range(256)) * 64 + b"\x1b%-12345X"
            nd.print_from_far_side(slaac, job)
            nd.printed(printer, root, 1, job)
            print("PASS")
        finally:
            if printer is not None:
                printer.stop()
            nd.end(radvd)


if __name__ == "__main__":
    main()
