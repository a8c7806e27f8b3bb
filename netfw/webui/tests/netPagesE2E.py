#!/usr/bin/env python3
"""The networking tab's settings pages as an administrator uses them: zvkhost on a fresh run
folder in a network namespace of its own, curl with a cookie jar (and the form's CSRFToken) from
a second address posting each form back as the browser would (the page's own values, some of
them changed), headless chromium rendering every page over HTTPS and plain HTTP, and the card's
other faces as witnesses: the telnet console's listing (host name, DNS server, contact, syslog
server, the domain name as the precedence lets it through, the LPD queue, the raw port),
snmpget (contact and location), socat on UDP (the card's syslog at the page's port), rlpr (a job
to the new queue lands in the spool with the queue's strings) and nc (a raw port prints once
added and is refused once removed); the capture page is blocked in the default execution mode.
A bad value gets the page's message and leaves the listing as it was; once "passwd" is set each page and post is refused to a browser without the
administrator's role (the home page shows it no Networking tab), and the administrator signed in
with Basic authentication gets the services page and adds a raw port that prints.

    netPagesE2E.py ZVKHOST"""
import os
import re
import subprocess
import sys
import time

from pageShot import pages_colours
from webuiE2E import (ADMIN, CARD, CURRENT, PASSWORD, curl as page_request, fail, fields_of, form_data, listening,
                      listing, save, set_password, token, wait)
from telnetConsole import PROMPT, Telnet
from zvkPrinter import Printer, run_folder

DONE = "The settings were applied."
HELD = "some values are set by a configuration method of higher precedence"
SYSLOG_PORT = 5514
RAW_PORT = 8999
PAGES = ["/network_id.htm", "/tcp_param.htm", "/config_pro.htm", "/usb_param.htm", "/lpd_queues.htm",
         "/application_param.htm"]


def curl(path, jar, *args):
    return page_request(path, jar, *args, limit=60)  # the sanitizer suite beside, a page may take long


def post(path, jar, changes, button="Apply", drop=(), *args):
    """The page, then its form posted back with the changes (name to value; None leaves a field
    out)."""
    code, page = curl(path, jar, *args)
    if code != 200 or token(page) is None:
        return code, page
    fields = [(k, v) for k, v in fields_of(page) if k not in changes and k not in drop]
    fields += [(k, v) for k, v in changes.items() if v is not None]
    fields += [(button, button), ("CSRFToken", token(page))]
    return curl(path + "/config", jar, *form_data(fields), *args)


def precedence(jar, changes, button, order):
    """The precedence page posted with the button; its list then reads order."""
    code, body = post("/config_pro.htm", jar, changes, button)
    if DONE not in body:
        fail("the precedence page's %s gave %d:\n%s" % (button, code, body))
    code, page = curl("/config_pro.htm", jar)
    listed = "".join(re.findall(r"<OPTION value=\"(\d)\"", page, re.I))
    if listed != order:
        fail("after %s the precedence list reads %r, not %r" % (button, listed, order))


def console_save():
    """A "save" on the telnet console (the card logs it to its syslog server)."""
    t = Telnet(30, CARD, ADMIN)
    t.expect(PROMPT)
    t.type("save")
    t.closed()


def snmp_get(oid):
    r = subprocess.run(["snmpget", "-m", "", "-On", "-Oqv", "-r0", "-t2", "-v2c", "-c", "public",
                        "--clientaddr=" + ADMIN, CARD, oid], capture_output=True, text=True, timeout=60)
    return r.stdout.strip().strip('"') if r.returncode == 0 else None


def raw_print(port, data):
    """Sends data to a raw port with nc -N; its exit status."""
    r = subprocess.run(["nc", "-N", "-w", "5", "-s", ADMIN, CARD, str(port)], input=data, capture_output=True,
                       timeout=30)
    return r.returncode


def spooled(printer, root, before, wanted, deadline=60):
    """Waits for a new job in the spool holding every byte string of wanted."""
    spool = os.path.join(root, "spool")
    end = time.time() + deadline
    while time.time() < end:
        jobs = sorted(set(os.listdir(spool)) - before) if os.path.isdir(spool) else []
        for j in jobs:
            with open(os.path.join(spool, j), "rb") as f:
                data = f.read()
            if all(w in data for w in wanted):
                return j
        printer.pump(0.3)
    fail("no job in the spool holds %r" % (wanted,))


def raw_ports(text):
    """The raw print ports of a listing."""
    return re.findall(r"Raw print port\[\d\]\s*:\s*(\d+)", text)


def raw_port_round(printer, root, jar, job, password, *args):
    """The services page adds the raw port, the listing shows it and a job sent to it lands in
    the spool; the page removes it, the listing drops it and nc is refused."""
    code, body = post("/application_param.htm", jar, {"Raw_port1": str(RAW_PORT), "Raw_port2": ""}, "Apply", (), *args)
    if DONE not in body:
        fail("the services page gave %d:\n%s" % (code, body))
    wait(lambda: listening(RAW_PORT), "raw port %d does not listen" % RAW_PORT, 60)
    text = listing(password)
    if raw_ports(text) != [str(RAW_PORT)]:
        fail("the listing does not show raw port %d alone:\n%s" % (RAW_PORT, text))
    before = jobs(root)
    if raw_print(RAW_PORT, job + b"\n") != 0:
        fail("nc to %d failed" % RAW_PORT)
    spooled(printer, root, before, [job])
    code, body = post("/application_param.htm", jar, {"Raw_port1": "", "Raw_port2": ""}, "Apply", (), *args)
    if DONE not in body:
        fail("removing the raw port gave:\n" + body)
    wait(lambda: not listening(RAW_PORT), "raw port %d still listens" % RAW_PORT, 60)
    if raw_print(RAW_PORT, job + b"\n") == 0:
        fail("nc to the removed raw port %d was not refused" % RAW_PORT)
    text = listing(password)
    if raw_ports(text):
        fail("the listing still shows a raw port:\n" + text)


def jobs(root):
    spool = os.path.join(root, "spool")
    return set(os.listdir(spool)) if os.path.isdir(spool) else set()


def main():
    host = sys.argv[1]
    for address in (CARD, ADMIN):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("webui-netpages") as root:
        syslog_file = os.path.join(root, "syslog.txt")
        socat = subprocess.Popen(["socat", "-u", "UDP-RECV:%d,bind=%s" % (SYSLOG_PORT, ADMIN),
                                  "OPEN:%s,creat,append" % syslog_file])
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            wait(lambda: listening(443), "port 443 does not listen", 120)
            printer.wait_console(60)
            jar = os.path.join(root, "jar")
            end = time.time() + 60
            while True:
                code, page = curl("/network_id.htm", jar)
                if code == 200 or time.time() > end:
                    break
                time.sleep(1)

            # Every page with its form; plain HTTP sends it to its HTTPS address.
            for path in PAGES:
                code, page = curl(path, jar)
                if code != 200 or token(page) is None:
                    fail("%s gave %d without its form:\n%s" % (path, code, page[:2000]))
                code, page = page_request(path, jar, base="http://" + CARD)
                if code != 301 or 'HREF="https://%s%s"' % (CARD, path) not in page:
                    fail("%s over plain HTTP gave %d:\n%s" % (path, code, page[:2000]))
            # The redirection off, plain HTTP serves each page itself; chromium draws every page
            # over both.
            save(["ssl-state 2"])
            plain = os.path.join(root, "plain-jar")
            for path in PAGES:
                code, page = page_request(path, plain, base="http://" + CARD)
                if code != 200 or token(page) is None:
                    fail("%s over plain HTTP gave %d without its form:\n%s" % (path, code, page[:2000]))
            urls = ["%s://%s%s" % (scheme, CARD, path) for scheme in ("https", "http") for path in PAGES]
            shots = os.path.join(root, "shots")
            os.makedirs(shots, exist_ok=True)
            drawn = pages_colours(urls, shots)
            blank = ["%s (%d)" % (u, c) for u, c in zip(urls, drawn) if c < 2]
            if blank:
                fail("chromium's pictures of one colour or none: " + ", ".join(blank))
            save(["ssl-state 1"])

            # Network identification: the host name and the DNS server on the listing.
            code, body = post("/network_id.htm", jar, {"IPv4_HostName": "e2e-host", "IPv4_DnsServerId": "192.0.2.53"})
            if DONE not in body:
                fail("the identification page gave %d:\n%s" % (code, body))
            text = listing()
            if not re.search(r"Host Name\s*:\s*e2e-host", text) or "192.0.2.53" not in text:
                fail("the listing lacks the host name or the DNS server:\n" + text)
            code, body = post("/network_id.htm", jar, {"IPv4_HostName": "other-host", "IPv4_DnsServerId": "300.1.1.1"})
            if "Invalid address" not in body or DONE in body:
                fail("a bad DNS server gave:\n" + body)
            text = listing()
            if not re.search(r"Host Name\s*:\s*e2e-host", text) or "192.0.2.53" not in text:
                fail("a refused post changed the listing:\n" + text)
            # A suffix added shows in the page's list, escaped.
            code, body = post("/network_id.htm", jar, {"DNSSuffix": "corp.example"}, button="Add")
            if code != 200 or not re.search(r'<OPTION value="\d+">corp\.example\b', body):
                fail("the added suffix is not listed:\n" + body[:3000])

            # TCP/IP parameters: contact and location over SNMP, the syslog server at its port.
            code, body = post("/tcp_param.htm", jar, {"IP_SysContact": "Ops desk", "IP_SysLocation": "Room 5",
                                                      "IP_SyslogServerId": ADMIN, "SyslogPort": str(SYSLOG_PORT),
                                                      "SyslogProto": "UDP"})
            if DONE not in body:
                fail("the TCP/IP parameters page gave %d:\n%s" % (code, body))
            text = listing()
            if not re.search(r"System Contact\s*:\s*Ops desk", text) or not re.search(
                    r"Syslog Server\s*:\s*%s" % re.escape(ADMIN), text):
                fail("the listing lacks the contact or the syslog server:\n" + text)
            wait(lambda: snmp_get(".1.3.6.1.2.1.1.4.0") == "Ops desk", "snmpget does not read the contact", 30)
            if snmp_get(".1.3.6.1.2.1.1.6.0") != "Room 5":
                fail("snmpget reads the location %r" % snmp_get(".1.3.6.1.2.1.1.6.0"))
            console_save()
            wait(lambda: os.path.exists(syslog_file) and os.path.getsize(syslog_file) > 0,
                 "socat on UDP %d received nothing from the card" % SYSLOG_PORT, 60)
            code, body = post("/tcp_param.htm", jar, {"IP_SysContact": "Changed", "IP_SLP": "abc"})
            if "Invalid SLP TTL" not in body or DONE in body:
                fail("a bad SLP TTL gave:\n" + body)
            if not re.search(r"System Contact\s*:\s*Ops desk", listing()):
                fail("a refused post changed the contact")
            code, page = curl("/tcp_param.htm", jar)
            if 'name="IP_SysContact" value="Ops desk"' not in page:
                fail("the page does not show the contact:\n" + page[:3000])

            # Configuration precedence.
            precedence(jar, {"sendde": "32145"}, "Apply", "32145")
            code, body = post("/config_pro.htm", jar, {"sendde": "11111"})
            if DONE in body:
                fail("a bad order was taken:\n" + body)
            # The defaults first: the domain name, never set, keeps its default; the listing stays.
            precedence(jar, {"sendde": "51234"}, "Apply", "51234")
            code, body = post("/network_id.htm", jar, {"IPv4_DomainName": "e2e.example"})
            if HELD not in body:
                fail("a domain name below the defaults gave:\n" + body)
            text = listing()
            if "e2e.example" in text:
                fail("a held domain name reached the listing:\n" + text)
            # Reset to default: the user's values above the defaults again, the domain name taken.
            precedence(jar, {}, "Reset_default", "12345")
            code, body = post("/network_id.htm", jar, {"IPv4_DomainName": "e2e.example"})
            if DONE not in body:
                fail("the domain name after the reset gave:\n" + body)
            text = listing()
            if not re.search(r"Domain Name\s*:\s*e2e\.example", text):
                fail("the listing lacks the domain name:\n" + text)

            # An LPD queue with a string before its jobs: rlpr's job lands with the string.
            lpd = {"1.0.6.qName5": "e2eq", "1.0.6.qPrependName5": "hello", "1.0.6.qAppendName5": "",
                   "1.0.6.qProcType5": "Raw", "2.0.8.String1": "hello", "2.0.8.Value1": "HELLO-STRING",
                   "DefaultQueue": "AUTO"}
            code, body = post("/lpd_queues.htm", jar, lpd)
            if DONE not in body:
                fail("the LPD page gave %d:\n%s" % (code, body))
            text = listing()
            if "e2eq" not in text:
                fail("the listing lacks the queue:\n" + text)
            before = jobs(root)
            job = os.path.join(root, "job.txt")
            with open(job, "wb") as f:
                f.write(b"LPD-PAGE-JOB\n")
            r = subprocess.run(["rlpr", "-H", CARD, "-P", "e2eq", job], capture_output=True, timeout=60)
            if r.returncode != 0:
                fail("rlpr failed: %r" % r.stderr)
            spooled(printer, root, before, [b"HELLO-STRING", b"LPD-PAGE-JOB"])
            code, body = post("/lpd_queues.htm", jar, dict(lpd, **{"1.0.6.qPrependName5": "nosuch"}))
            if DONE in body:
                fail("a queue with an unknown string was taken:\n" + body)

            # The network services page: a raw port prints once added, is refused once removed.
            raw_port_round(printer, root, jar, b"RAW-PORT-JOB", None)
            code, body = post("/application_param.htm", jar, {"xip2_streams": "9101,0,70000"})
            if "Invalid stream port" not in body or DONE in body:
                fail("bad filter ports gave:\n" + body)
            # 9101 is no raw port the card takes (3000 to 9000 and 9600): the page says so, the
            # listing shows none and nc is refused.
            code, body = post("/application_param.htm", jar, {"Raw_port1": "9101", "Raw_port2": ""})
            if "Invalid first raw port" not in body or DONE in body:
                fail("raw port 9101 gave:\n" + body)
            if raw_ports(listing()) or raw_print(9101, b"NOT-PRINTED\n") == 0:
                fail("the refused raw port 9101 was taken")

            # Packet capture: in the card's default execution mode the page and its form target
            # are blocked, the download with them.
            code, body = curl("/pcap.htm", jar)
            if code != 404:
                fail("/pcap.htm gave %d in the default execution mode" % code)
            code, page = curl("/network_id.htm", jar)
            code, body = curl("/pcap.htm/config", jar, *form_data([("PCAPInterface", "Loopback"), ("PCAP_Packet_Size", "100"),
                              ("PCAP_Number_Of_Packets", "10"), ("PCAP_Ring_Buffer", "RingBuffOff"),
                              ("PCAP_Filter", "FilterOff"), ("PCAP_Filter_port", ""), ("PCAP_Filter_ip_addr", ""),
                              ("PCAP_Filter_mac_addr", ""), ("Start", "Start"), ("CSRFToken", token(page))]))
            if code != 404:
                fail("/pcap.htm/config gave %d in the default execution mode:\n%s" % (code, body[:2000]))

            # The administrator's password: without it pages and posts are refused (sign-in is the
            # printer's, not forwarded yet).
            set_password(PASSWORD)
            listing(PASSWORD)
            stranger = os.path.join(root, "stranger")
            for path in PAGES:
                code, body = curl(path, stranger)
                if code == 200 and token(body) is not None:
                    fail("%s was served without the password" % path)
                code, body = curl(path + "/config", stranger, "--data-urlencode", "Apply=Apply")
                if code == 200 and DONE in body:
                    fail("a post to %s without the password was taken" % path)
            # The administrator signed in with Basic authentication: the services page (one of the
            # pages served under Basic authentication alone) shown, a raw port added with the
            # password and printed to, then removed; a browser without it sees no Networking tab.
            admin = os.path.join(root, "admin")
            basic = ("-u", "admin:" + PASSWORD)
            code, page = curl("/index.html", stranger)
            if "Networking tab" in page:
                fail("the home page shows the Networking tab without the password:\n" + page[:3000])
            code, page = curl("/application_param.htm", admin, *basic)
            if code != 200 or token(page) is None:
                fail("/application_param.htm with the password gave %d:\n%s" % (code, page[:3000]))
            raw_port_round(printer, root, admin, b"BASIC-ADMIN-JOB", PASSWORD, *basic)
            print("networking settings pages end to end: ok")
        finally:
            printer.stop()
            socat.terminate()
            socat.wait(10)


main()
