#!/usr/bin/env python3
"""The card takes its address by DHCP, as on a LAN: the printer process on a fresh run folder
with --netdev (its clock held once it has started, and stepped until the lease is on the device;
four times faster than real time otherwise), dnsmasq on the far side of a veth (router, DNS, domain, a search
list and the vendor options 144 and 150 forced), tshark watching. The leased address is on the
device, the telnet listing shows the lease's values, dnsmasq's lease file names the card, the DISCOVER
and REQUEST carry the card's options, a job sent with `nc -N` from the far side is spooled
byte for byte, the web page answers, and a restart asks for the same address and gets it.
Runs in the two namespaces of `netns-run --pair`; every wait has a deadline."""
import os
import re
import subprocess
import sys
import time

import netdevE2E as nd
from zvkPrinter import run_folder

DEV, RUN = nd.DEV, nd.RUN
FAR = os.environ.get("ZVK_NETNS_FAR_ADDR", "10.77.0.2")
REQUESTED = "1,3,44,6,7,12,15,22,54,58,59,69,18,43,119,81,153,154,144"


def far(*command, **options):
    return subprocess.Popen([RUN, "--far", *command], start_new_session=True, **options)


FIELDS = ["dhcp.option.dhcp", "dhcp.option.type", "dhcp.option.request_list_item", "dhcp.option.vendor_class_id",
          "dhcp.option.requested_ip_address", "dhcp.option.dhcp_server_id", "dhcp.ip.client"]


def tshark_fields(path):
    """The DHCP messages tshark saw: their type, options, request list, vendor class, the
    requested address, the server and the client's address (ciaddr), in order."""
    seen = []
    for line in nd.read(path).splitlines():
        kind, types, requests, vendor, asked, server, client = (line.split("|") + [""] * 7)[:7]
        seen.append({"type": kind, "options": types.split(","), "requests": requests, "vendor": vendor,
                     "asked": asked, "server": server, "client": client})
    return seen


def answering(seen, address):
    """The REQUESTs that answer an OFFER or ask for an address again (no client address). One
    with the card's address in it (ciaddr) checks the lease it holds, as a name update after the
    lease does (its domain name came with it): the leased address, the server, no address asked."""
    requests = []
    for m in seen:
        if m["type"] != "3":
            continue
        if m["client"] in ("", "0.0.0.0"):
            requests.append(m)
        elif m["client"] != address or "54" not in m["options"] or "50" in m["options"]:
            nd.fail("a REQUEST checking the lease is not the lease's: %r" % m)
    return requests


def listing(console, deadline=60):
    """The console's "/" listing, page after page."""
    os.write(console.fd, b"/\r")
    text, end = "", time.time() + deadline
    while True:
        if not console.wait_for(r"Press RETURN to continue:|\n> $", max(1, end - time.time())):
            nd.fail("the listing did not end; it printed:\n" + text + console.text)
        m = re.search(r"Press RETURN to continue:|\n> $", console.text)
        text += console.text[:m.start()]
        more = m.group(0).startswith("Press")
        console.text = console.text[m.end():]
        if not more:
            return text
        os.write(console.fd, b"\r")


def leased():
    return [a.split("/")[0] for a in nd.addresses() if a.startswith("10.77.0.")]


def start(host, root):
    """The printer started and its clock stepped until the card has its lease (the DHCP
    client's waits, back-offs and address check run on the card's clock, dnsmasq answers in
    real time); then its clock runs again. The printer and the address."""
    printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4", "--clock-control")
    printer.wait_line("Finished with Netvora Startup", 120)
    clock = printer.control_clock()
    clock.hold()
    took = clock.step_until(lambda: leased(), 120 * 1000, 100, 0.005)
    if took is None:
        nd.fail("no leased address on %s within 120 s of the card's clock: %r" % (DEV, nd.addresses()))
    clock.run()
    print("leased %s after %d ms of the card's clock" % (leased()[0], took))
    return printer, leased()[0]


def main():
    host = sys.argv[1]
    with run_folder("dhcp-e2e") as work:
        root = os.path.join(work, "card")
        leases = os.path.join(work, "leases")
        capture = os.path.join(work, "dhcp.txt")
        dnsmasq = tshark = printer = None
        try:
            fields = [a for f in FIELDS for a in ("-e", f)]
            tlog = open(os.path.join(work, "tshark.log"), "w")
            tshark = far("tshark", "-i", os.environ.get("ZVK_NETNS_FAR_DEV", "far0"), "-l", "-n", "-f",
                         "udp port 67 or udp port 68", "-Y", "dhcp", "-T", "fields", "-E", "separator=|", *fields,
                         stdout=open(capture, "w"), stderr=tlog)
            nd.eventually(lambda: "Capturing on" in nd.read(tlog.name), "tshark did not start", 30)
            dnsmasq = far("dnsmasq", "--no-daemon", "--port=0", "--interface=far0", "--bind-interfaces",
                          "--dhcp-authoritative", "--no-ping", "--dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,3600",
                          "--dhcp-option=3,10.77.0.1", "--dhcp-option=6,10.77.0.2", "--dhcp-option=15,lab.test",
                          "--dhcp-option=119,lab.test,example.test", "--dhcp-option-force=144,card.cfg",
                          "--dhcp-option-force=150,10.77.0.2", "--dhcp-leasefile=" + leases,
                          "--log-facility=" + os.path.join(work, "dnsmasq.log"), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
            nd.eventually(lambda: os.path.exists(leases), "dnsmasq did not start", 20)

            printer, address = start(host, root)
            mac = open(os.path.join(root, "mfginfo.bin"), "rb").read()[1273:1279].hex(":")
            nd.eventually(lambda: mac in nd.read(leases) and ("01:" + mac) in nd.read(leases),
                          "dnsmasq's lease file lacks the card's MAC and client id:\n" + nd.read(leases), 20)

            job = os.urandom(128 * 1024)
            nd.print_from_far_side(address, job)
            nd.printed(printer, root, 1, job)

            console = nd.Console()
            shown = listing(console)
            for label, value in [("IP Address", address), ("Subnet Mask", "255.255.255.0"),
                                 ("Default Gateway", "10.77.0.1"), ("Pri DNS Server", "10.77.0.2"),
                                 ("Domain Name", "lab.test"), ("TFTP Filename", "card.cfg"),
                                 ("Config Server", "10.77.0.2"), ("TFTP Server", "10.77.0.2")]:
                if not re.search(r"%s\s*: %s\b" % (re.escape(label), re.escape(value)), shown):
                    nd.fail("the telnet listing lacks %s %s:\n%s" % (label, value, shown[-6000:]))
            console.close()

            r = subprocess.run([RUN, "--far", "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20",
                                "http://%s/" % address], capture_output=True, text=True)
            if r.stdout.strip() not in ("200", "301", "302", "401"):
                nd.fail("curl http://%s/ answered %r" % (address, r.stdout))

            # A restart asks for the same address and gets it.
            printer.stop()
            subprocess.run(["ip", "addr", "flush", "dev", DEV], check=True)
            printer, again = start(host, root)
            if again != address:
                nd.fail("the restart got %s, not %s" % (again, address))
            printer.stop()
            printer = None
            nd.CURRENT[:] = []
            # tshark writes each message as it sees it: the restart's REQUEST is the last one.
            nd.eventually(lambda: len(answering(tshark_fields(capture), address)) >= 2,
                          "tshark did not write the restart's REQUEST", 20)
            tshark.terminate()
            tshark.wait(10)
            tshark = None

            seen = tshark_fields(capture)
            discovers = [m for m in seen if m["type"] == "1"]
            requests = answering(seen, address)
            if not discovers or len(requests) < 2:
                nd.fail("tshark saw %d DISCOVERs and %d REQUESTs: %r" % (len(discovers), len(requests), seen))
            d = discovers[0]
            for option in ["53", "57", "55", "12", "51", "60", "61", "77", "81"]:
                if option not in d["options"]:
                    nd.fail("the DISCOVER lacks option %s: %r" % (option, d["options"]))
            if d["requests"] != REQUESTED:
                nd.fail("the DISCOVER asks for %s, not %s" % (d["requests"], REQUESTED))
            if d["vendor"] != "Varnoth Netvora":
                nd.fail("the vendor class is %r" % d["vendor"])
            for q in requests:
                if "50" not in q["options"] or "54" not in q["options"]:
                    nd.fail("a REQUEST lacks 50 or 54: %r" % q["options"])
            if discovers[-1]["asked"] != address or requests[-1]["asked"] != address:
                nd.fail("the restart asks for %r and %r, not %s"
                        % (discovers[-1]["asked"], requests[-1]["asked"], address))
        finally:
            for p in (printer,):
                if p is not None:
                    p.stop()
            for p in (tshark, dnsmasq):
                nd.end(p)
    print("DHCP: lease, listing, lease file, options on the wire, printing, the web page and a restart as expected")


if __name__ == "__main__":
    main()
