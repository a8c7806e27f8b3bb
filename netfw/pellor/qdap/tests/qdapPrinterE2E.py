#!/usr/bin/env python3
"""The announcement agent of the running printer: `./run printer` with the card on a network of
its own (`netns-run --hosts FILE --pair`, FILE giving the management server's well-known name
the far side's address), the test's management server (qdapServer.py) and dnsmasq, the card's
name server answering from that hosts file, on the far side. In host mode the real `telnet`
client gives the card its address and name server; restarted on its own device with the
printer's roles, the card announces itself, and again once the console has moved it to
another IPv4 address. Each request is checked by the server and comes from the card's address
of the moment; the configuration page's line, walked with `snmpwalk` from the far side, reads
"Announcement Agent: Success" after each. Every wait has a deadline.

    qdapPrinterE2E.py ZVKHOST SERVER_NAME"""
import os
import re
import subprocess
import sys
import time

import netdevE2E as nd
from zvkPrinter import give_printer_roles, run_folder

DEV, RUN = nd.DEV, nd.RUN
FAR = os.environ.get("ZVK_NETNS_FAR_ADDR", "10.77.0.2")
FIRST, MOVED, MASK = "10.77.0.10", "10.77.0.20", "255.255.255.0"
# The status-page table: the configuration page's lines, one a row.
STATUS_PAGE_TABLE = "1.3.6.1.4.1.32473.2.4.3.1.12.1.2"
SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "qdapServer.py")


def certificates(folder, name):
    """A CA of the test's own and the server's certificate for its well-known name."""
    def openssl(*args):
        r = subprocess.run(["openssl", *args], cwd=folder, capture_output=True, text=True)
        if r.returncode != 0:
            nd.fail("openssl %s: %s" % (" ".join(args), r.stderr))

    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=DNS:%s\n" % name)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-subj",
            "/CN=QdapTestCA", "-days", "2")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=" + name)
    openssl("x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
            "srv.pem", "-days", "2", "-extfile", "san.ext")


def requests(folder):
    return nd.read(os.path.join(folder, "requests")).splitlines()


def announced_from(folder, address):
    """The requests the server took well from the card at the address."""
    return [l for l in requests(folder) if l.startswith(FAR + " ok ") and ",0402=%s," % address in l]


def agent_line(card):
    """The configuration page's announcement-agent line as snmpwalk reads it from the far side
    (blanks folded), or None."""
    r = subprocess.run([RUN, "--far", "snmpwalk", "-v2c", "-c", "public", "-t", "5", "-Oqv", card, STATUS_PAGE_TABLE],
                       capture_output=True, text=True, timeout=120)
    for line in r.stdout.splitlines():
        text = re.sub(r"\s+", " ", line.strip().strip('"')).strip()
        if text.startswith("Announcement Agent:"):
            return text
    return None


def announced(folder, card, count):
    nd.eventually(lambda: len(announced_from(folder, card)) >= count,
                  lambda: "no announcement from %s; the server took:\n%s" % (card, "\n".join(requests(folder))), 180)
    nd.eventually(lambda: agent_line(card) == "Announcement Agent: Success",
                  lambda: "the page's line at %s: %r" % (card, agent_line(card)), 60)


def main():
    host, name = sys.argv[1], sys.argv[2]
    with run_folder("qdap-printer") as work:
        root = os.path.join(work, "card")
        certificates(work, name)
        server = dnsmasq = printer = None
        try:
            # Host mode: the card's address on its own network, set at the console.
            printer = nd.CardPrinter(host, root)
            printer.wait_line("Finished with Netvora Startup", 120)
            console = nd.Console()
            for line in ("ip-config manual", "ip " + FIRST, "subnet-mask " + MASK, "dns-svr " + FAR):
                console.change(line)
            saved = time.time()
            console.save()
            nd.settled(os.path.join(root, "flash.bin"), saved)
            printer.stop()

            dns_log = os.path.join(work, "dnsmasq.log")
            dnsmasq = subprocess.Popen([RUN, "--far", "dnsmasq", "--no-daemon", "--listen-address=" + FAR,
                                        "--bind-interfaces", "--no-resolv", "--log-queries",
                                        "--log-facility=" + dns_log], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            nd.eventually(lambda: "started" in nd.read(dns_log), "dnsmasq did not start", 30)
            server = subprocess.Popen([RUN, "--far", sys.executable, SERVER, "--address", FAR, "--cert", "srv.pem",
                                       "--key", "srv.key", "--dir", work], cwd=work)
            nd.eventually(lambda: os.path.exists(os.path.join(work, "ready." + FAR)), "the server did not start", 30)

            # The card on its own device, the printer's secondary server: it announces.
            give_printer_roles(root)
            printer = nd.CardPrinter(host, root, "--netdev", DEV)
            printer.wait_line("Finished with Netvora Startup", 120)
            announced(work, FIRST, 1)
            print("announced from %s: %s" % (FIRST, announced_from(work, FIRST)[0]))

            # Moved to another address, it announces again from there.
            console = nd.Console()
            console.change("ip " + MOVED)
            console.save()
            nd.eventually(lambda: nd.addresses() == [MOVED + "/24"], lambda: "the card did not move: %r" % nd.addresses())
            announced(work, MOVED, 1)
            print("announced again from %s" % MOVED)
        finally:
            if printer is not None:
                printer.stop()
            nd.end(server)
            nd.end(dnsmasq)
    print("announcement agent: announced at the start and after the address change, the page says Success")


if __name__ == "__main__":
    main()
