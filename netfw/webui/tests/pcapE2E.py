#!/usr/bin/env python3
"""The packet capture page as an administrator uses it: the printer with its own Ethernet
driver (--umac) leased by dnsmasq on the far side of a veth, curl with a cookie jar (and the
form's CSRFToken) on the far side. The page and its form target are not found in the card's
default execution mode; debug execution mode 2 set at the debug console opens them. Export
before any capture answers "PCAP file not present." on the page, no download. A capture of the
active interface filtered on port 161 started on the page, then numbered datagrams to 161
among as many to 427 from the far side (and the page's own HTTPS traffic), stopped on the page:
the download "ZVK.pcap" is the card's capture file byte for byte, capinfos reads Ethernet and
tshark -r finds the datagrams to 161 and nothing off the port. Once "passwd" is set a browser
without the password gets neither the page nor the download. Runs in the two namespaces of
`netns-run --pair`; every wait has a deadline.

    pcapE2E.py ZVKHOST"""
import os
import re
import subprocess
import sys
import time

import netdevE2E as nd
import umacE2E as um
from captureE2E import tool
from telnetConsole import PROMPT, Telnet
from webuiE2E import PASSWORD, token
from zvkPrinter import run_folder

RUN = nd.RUN
PORT, OTHER, COUNT = 161, 427, 24
DEBUG_EXEC_MODE = 0x88090040
REFUSED = 0xFFFFFFFF  # dmSetUint32 gives -1 when it refuses
DOWNLOAD = "ZVK.pcap"
SENDER = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for n in range(1, int(sys.argv[4]) + 1):
    for port in (int(sys.argv[2]), int(sys.argv[3])):
        s.sendto(b"pcap-e2e %d %04d" % (port, n), (sys.argv[1], port))
"""


class Browser:
    """curl on the far side with a cookie jar of its own, over HTTPS to the card. A connection
    the card refuses (exit 7: nothing was sent) is tried again, as a user reloads."""

    def __init__(self, address, jar):
        self.base, self.jar = "https://" + address, jar

    def request(self, path, *args, output=None, deadline=60):
        """Status code, header text and body (bytes; in the file output when given)."""
        heads = self.jar + ".head"
        end = time.time() + deadline
        while True:
            for stale in (heads, output):
                if stale is not None and os.path.exists(stale):
                    os.remove(stale)
            r = subprocess.run([RUN, "--far", "curl", "-s", "-k", "-m", "60", "-c", self.jar, "-b", self.jar, "-D",
                                heads, "-o", output or "-", "-w", "\n%{http_code}", *args, self.base + path],
                               capture_output=True, timeout=120)
            if r.returncode != 7 or time.time() > end:
                break
            time.sleep(0.5)
        body, _, code = r.stdout.rpartition(b"\n")
        if output is not None:
            body = open(output, "rb").read() if os.path.exists(output) else b""
        return int(code or 0), nd.read(heads), body

    def get(self, path):
        code, heads, body = self.request(path)
        return code, body.decode(errors="replace")

    def post(self, fields, output=None):
        """The form's fields posted to the page's form target."""
        data = []
        for k, v in fields:
            data += ["--data-urlencode", "%s=%s" % (k, v)]
        return self.request("/pcap.htm/config", *data, output=output)


def settings(filter_on, port):
    return [("PCAPInterface", "All_network_interfaces"), ("PCAP_Packet_Size", "1540"),
            ("PCAP_Number_Of_Packets", "1000"), ("PCAP_Ring_Buffer", "RingBuffOff"),
            ("PCAP_Filter", "FilterOn" if filter_on else "FilterOff"), ("PCAP_Filter_port", str(port)),
            ("PCAP_Filter_ip_addr", "0.0.0.0"), ("PCAP_Filter_mac_addr", "00:00:00:00:00:00")]


def press(browser, button, fields=(), output=None):
    """The page, then its form posted with the button: status code, header text, body."""
    code, page = browser.get("/pcap.htm")
    if code != 200 or token(page) is None:
        nd.fail("/pcap.htm gave %d before %s:\n%s" % (code, button, page[:3000]))
    return browser.post([*fields, (button, button), ("CSRFToken", token(page))], output=output)


def ipv6_up():
    """The card's IPv6 is up: its link-local address passed DAD and its web server, which opens
    its listeners again then, listens on the IPv6 wildcard's 443."""
    out = subprocess.run(["ip", "-6", "-o", "addr", "show", "dev", um.CARD_IF], capture_output=True, text=True).stdout
    local = any("fe80:" in l and "tentative" not in l for l in out.splitlines())
    ss = subprocess.run(["ss", "-Hltn", "sport = :443"], capture_output=True, text=True).stdout
    return local and re.search(r"\[::\]:443|\*:443", ss) is not None


def set_password():
    t = Telnet(30, "127.0.0.1")
    t.expect(PROMPT)
    t.command("passwd %s %s" % (PASSWORD, PASSWORD))
    t.type("save")
    t.expect("Settings will be saved.")
    t.close()


def main():
    host = sys.argv[1]
    with run_folder("webui-pcap") as work:
        root = os.path.join(work, "card")
        capture = os.path.join(root, "tmp", "zvk_wlan.pcap")
        dnsmasq = printer = None
        try:
            dnsmasq = um.start_dnsmasq(os.path.join(work, "leases"))
            printer, address = um.leased_printer(host, root, "--debug-console", console_input=True)
            nd.eventually(ipv6_up, lambda: "the card's IPv6 did not come up:\n" + subprocess.run(
                ["ss", "-ltn"], capture_output=True, text=True).stdout, 120)
            admin = Browser(address, os.path.join(work, "admin"))
            nd.eventually(lambda: admin.get("/index.html")[0] == 200, "the far side gets no home page", 60)

            # The card's default execution mode: the page and its form target are not found.
            code, page = admin.get("/pcap.htm")
            if code != 404:
                nd.fail("/pcap.htm gave %d in the default execution mode" % code)
            code, heads, body = admin.post([*settings(False, 0), ("Start", "Start")])
            if code != 404:
                nd.fail("/pcap.htm/config gave %d in the default execution mode:\n%s" % (code, body[:2000]))
            console = nd.DebugConsole(printer, root)
            if console.call("dmSetUint32 0x%08x 2 0" % DEBUG_EXEC_MODE) == REFUSED:
                nd.fail("the debug execution mode was refused")
            nd.eventually(lambda: admin.get("/pcap.htm")[0] == 200, "/pcap.htm is not served in debug mode 2", 60)

            # No capture file: the page's message, no download.
            if os.path.exists(capture):
                nd.fail("a capture file before any capture")
            code, heads, body = press(admin, "Export")
            if b"PCAP file not present." not in body or re.search(r"(?im)^content-disposition:", heads):
                nd.fail("Export without a capture file gave %d:\n%s\n%s" % (code, heads, body[:2000]))

            # The capture, filtered on the port; the far side's datagrams, then a ping that the
            # card answers once it has taken them (the driver passes frames up in order).
            code, heads, body = press(admin, "Start", settings(True, PORT))
            if b"Capture In Progress" not in admin.get("/pcap.htm")[1].encode():
                nd.fail("the capture did not start (%d):\n%s" % (code, body[:3000]))
            subprocess.run([RUN, "--far", sys.executable, "-c", SENDER, address, str(PORT), str(OTHER), str(COUNT)],
                           check=True, timeout=60)
            nd.eventually(lambda: subprocess.run([RUN, "--far", "ping", "-c", "1", "-W", "10", address],
                                                 capture_output=True).returncode == 0,
                          "the card did not answer a ping after the datagrams", 60)
            admin.get("/pcap.htm")  # more of the page's own traffic
            code, heads, body = press(admin, "Stop")
            if not os.path.exists(capture) or b"Not Capturing" not in admin.get("/pcap.htm")[1].encode():
                nd.fail("Stop did not end the capture and write its file (%d):\n%s" % (code, body[:3000]))

            # The download is the capture file, byte for byte.
            download = os.path.join(work, DOWNLOAD)
            code, heads, body = press(admin, "Export", output=download)
            wanted = open(capture, "rb").read()
            if code != 200 or not re.search(r'(?im)^content-disposition:.*filename="?%s' % re.escape(DOWNLOAD), heads):
                nd.fail("Export gave %d:\n%s" % (code, heads))
            if body != wanted:
                nd.fail("the download (%d bytes) is not the capture file (%d bytes)" % (len(body), len(wanted)))

            info = tool("capinfos", "-E", "-c", download)
            if "File encapsulation:  Ethernet" not in info:
                nd.fail("capinfos of the download:\n" + info)
            rows = tool("tshark", "-n", "-r", download, "-T", "fields", "-e", "udp.srcport", "-e", "udp.dstport",
                        "-e", "data.data").splitlines()
            off = [r for r in rows if str(PORT) not in r.split("\t")[:2]]
            if off:
                nd.fail("packets off port %d in the capture: %r" % (PORT, off))
            fields = tool("tshark", "-n", "-r", download, "-Y", "udp.dstport == %d" % PORT, "-T", "fields", "-e",
                          "data.data").split()
            got = [bytes.fromhex(h).decode(errors="replace") for h in fields]
            sent = ["pcap-e2e %d %04d" % (PORT, n) for n in range(1, COUNT + 1)]
            if got != sent:
                nd.fail("the datagrams to %d in the capture: %r" % (PORT, got))
            print("capture: %d packets, the %d datagrams to %d" % (len(rows), COUNT, PORT))

            # The administrator's password: a browser without it gets neither page nor download.
            form_token = token(admin.get("/pcap.htm")[1])
            set_password()
            stranger = Browser(address, os.path.join(work, "stranger"))
            got = []

            def refused():
                got[:] = stranger.get("/pcap.htm")
                return got[0] != 200 and "PCAP_Filter" not in got[1]

            nd.eventually(refused, lambda: "/pcap.htm was served without the password (%d):\n%s" % (got[0], got[1][:2000]),
                          30)
            # with a session of its own and a token as the page carried it (empty while the token
            # switch is off)
            stranger.get("/index.html")
            code, heads, body = stranger.post([("Export", "Export"), ("CSRFToken", form_token)])
            if code == 200 or body[:4] == wanted[:4] or re.search(r"(?im)^content-disposition:", heads):
                nd.fail("the download without the password gave %d:\n%s" % (code, heads))
            print("without the password: the page %d, the download %d" % (got[0], code))
        finally:
            if printer is not None:
                printer.stop()
            nd.end(dnsmasq)
    print("packet capture page: blocked in mode 1, filtered capture downloaded, password required: ok")


if __name__ == "__main__":
    main()
