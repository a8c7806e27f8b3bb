#!/usr/bin/env python3
"""The IPv4 address page as an administrator uses it: zvkhost on a fresh run folder in a
network namespace of its own, curl with a cookie jar from a second address. The page comes
with its form and token (over HTTP and HTTPS); posting Manual 192.0.2.10/255.255.255.0/192.0.2.1 with the token
answers the result page with the success message, its "OK" leads back to the page, the
telnet console's listing shows the new address and method, and socat on UDP 514 receives the
security event 58 with the client's address. A bad address gives its message and changes
nothing; a post without the token changes nothing; while the console holds the configuration
the page says it is busy and changes nothing; once "passwd" is set on the console, a
GET or a post without the administrator password is refused and changes nothing. Every wait
has a deadline. On the IPv6 page, prefix length 129 and the network address 2001:db8:: are
refused with their messages. Headless chromium draws the two address pages (over HTTPS, and
over plain HTTP, which redirects) and the result pages in more than one colour.

    tcpipE2E.py ZVKHOST"""
import os
import re
import subprocess
import sys
import time

from pageShot import pages_colours
from zvkPrinter import Printer, run_folder
from telnetConsole import PROMPT, Telnet
from webuiE2E import ADMIN, BASE, CARD, CURRENT, PASSWORD, curl, fail, form_data, listening, listing, token, wait

SYSLOG = "10.9.9.4"
SHOTS = ["https://%s%s" % (CARD, path) for path in
         ("/tcpipv4.htm", "/tcpipv6.htm", "/success_result.htm", "/error_result.htm", "/error_back.htm",
          "/results.html", "/sec_results.html", "/airprintsuccess_result.htm")]
SHOTS += ["http://%s%s" % (CARD, path) for path in ("/tcpipv4.htm", "/tcpipv6.htm")]


def post(path, jar, fields, *args, base=BASE):
    return curl(path, jar, *form_data(fields), *args, base=base)


def manual(address, mask, gateway, csrf):
    fields = [("ipv4config_type", "Manual"), ("IPv4_InternetAddress", address), ("IPv4_NetMask", mask),
              ("IPv4_DefaultRouter", gateway), ("Apply", "Apply")]
    return fields + ([("CSRFToken", csrf)] if csrf is not None else [])


def listing_when(done, password=None, deadline=60):
    """The listing once done(listing) holds; a visit that the card's reconfiguration ends, or
    that comes before the change is applied, comes again."""
    end, last = time.time() + deadline, ""
    while time.time() < end:
        try:
            last = listing(password)
            if done(last):
                return last
        except SystemExit:
            pass
        time.sleep(0.5)
    fail("the listing never held what was asked:\n" + last)


def addressing(text):
    """The IPv4 lines of a listing: address, mask, gateway and method."""
    return [l.strip() for l in text.splitlines()
            if re.search(r"(?i)ip address|ip-config|ipv4 config|subnet|gateway|config by", l)]


def main():
    host = sys.argv[1]
    for address in (CARD, ADMIN, SYSLOG):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("webui-tcpip") as root:
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        syslog_file = os.path.join(root, "syslog.txt")
        socat = subprocess.Popen(["socat", "-u", "UDP-RECV:514,bind=" + SYSLOG, "OPEN:%s,creat,append" % syslog_file])
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            wait(lambda: listening(80), "port 80 does not listen", 120)
            printer.wait_console(60)
            t = Telnet(30, CARD, ADMIN)
            t.expect(PROMPT)
            got = t.command("syslog-svr " + SYSLOG)
            if "Invalid" in got:
                fail("syslog-svr refused: %r" % got)
            t.type("save")
            t.expect("Settings will be saved.")
            t.close()
            before = listing()

            jar = os.path.join(root, "jar")
            end = time.time() + 60
            while True:
                code, page = curl("/tcpipv4.htm", jar)
                if code == 200 or time.time() > end:
                    break
                time.sleep(1)
            csrf = token(page)
            if code != 200 or csrf is None or 'name="ipv4config_type"' not in page:
                fail("/tcpipv4.htm: %d without its form and token:\n%s" % (code, page))

            # A post without the token changes nothing.
            code, body = post("/tcpipv4.htm/config", jar, manual("192.0.2.10", "255.255.255.0", "192.0.2.1", None))
            if code == 200 and "The settings were applied." in body:
                fail("a post without the token was taken")
            # A bad address: its message, nothing written.
            code, body = post("/tcpipv4.htm/config", jar, manual("192.0.2.300", "255.255.255.0", "192.0.2.1", csrf))
            if code != 200 or "Invalid IP address." not in body or "The settings were applied." in body:
                fail("a bad address gave %d:\n%s" % (code, body))
            now = listing()
            if addressing(now) != addressing(before):
                fail("a refused post changed the settings:\n%s\n%s" % (before, now))

            # While the console holds the configuration (a setting typed, not saved), the page
            # says so and writes nothing.
            held = Telnet(30, CARD, ADMIN)
            held.expect(PROMPT)
            held.command("sys-contact busy")
            code, body = post("/tcpipv4.htm/config", jar, manual("192.0.2.10", "255.255.255.0", "192.0.2.1", csrf))
            if code != 200 or "Another application is configuring the card" not in body:
                fail("a post while the console holds the configuration gave %d:\n%s" % (code, body))
            held.leave("n")
            now = listing()
            if addressing(now) != addressing(before):
                fail("a post while the configuration was busy changed the settings:\n%s\n%s" % (before, now))

            # The manual address with the token.
            code, body = post("/tcpipv4.htm/config", jar, manual("192.0.2.10", "255.255.255.0", "192.0.2.1", csrf))
            if code != 200 or "The settings were applied." not in body or 'name="Hide" value="30"' not in body:
                fail("the manual address gave %d:\n%s" % (code, body))
            after = listing_when(lambda text: "192.0.2.10" in "".join(addressing(text)))
            if "192.0.2.10" not in "".join(addressing(after)) or not re.search(r"(?i)manual|user specified", after):
                fail("the console's listing does not show the new address and method:\n%s\n(before:\n%s)" % (after, before))

            code, back = post("/success_result.htm/config", jar, [("ok", "OK"), ("Hide", "30"), ("CSRFToken", token(body))])
            if code != 200 or 'name="IPv4_InternetAddress"' not in back or 'value="192.0.2.10"' not in back:
                fail("OK did not lead back to the IPv4 page with the address (%d):\n%s" % (code, back))
            wait(lambda: os.path.exists(syslog_file) and "WebUI" in open(syslog_file, errors="replace").read(),
                 "no security event reached the syslog server", 30)
            event = open(syslog_file, errors="replace").read()
            if "modified through the use of WebUI by " + ADMIN not in event:
                fail("the security event does not name the client: %r" % event)

            # Over HTTPS (a session of its own): the page with the address, a bad mask refused.
            wait(lambda: listening(443), "port 443 does not listen", 120)
            tls = os.path.join(root, "jar-tls")
            code, page = curl("/tcpipv4.htm", tls, base="https://" + CARD)
            if code != 200 or 'value="192.0.2.10"' not in page:
                fail("/tcpipv4.htm over HTTPS: %d\n%s" % (code, page))
            code, body = post("/tcpipv4.htm/config", tls, manual("192.0.2.10", "255.0.255.0", "192.0.2.1", token(page)),
                              base="https://" + CARD)
            if code != 200 or "Invalid subnet mask." not in body:
                fail("a bad mask over HTTPS gave %d:\n%s" % (code, body))

            # The IPv6 page: a prefix length past 128 and a network address are refused.
            code, page6 = curl("/tcpipv6.htm", jar)
            if code != 200 or 'name="Manual_Ipv6"' not in page6 or token(page6) is None:
                fail("/tcpipv6.htm: %d without its form:\n%s" % (code, page6))
            for address, prefix, message in (("2001:db8::5", "129", "Invalid prefix length."),
                                             ("2001:db8::", "64", "Invalid IPv6 address.")):
                fields = [("IP6_Enable", "on"), ("Ipv6_Manual", "on"), ("Manual_Ipv6", address),
                          ("Prefix_length", prefix), ("Apply", "Apply"), ("CSRFToken", token(page6))]
                code, body = post("/tcpipv6.htm/config", jar, fields)
                if code != 200 or message not in body or "The settings were applied." in body:
                    fail("%s/%s gave %d, not %r:\n%s" % (address, prefix, code, message, body))

            with run_folder("webui-tcpip-shot") as folder:
                for url, colours in zip(SHOTS, pages_colours(SHOTS, folder)):
                    if colours < 3:
                        fail("chromium's picture of %s has %d colours" % (url, colours))

            # The administrator's password: without it, neither the page nor a post.
            t = Telnet(30, CARD, ADMIN)
            t.expect(PROMPT)
            got = t.command("passwd %s %s" % (PASSWORD, PASSWORD))
            t.type("save")
            t.expect("Settings will be saved.")
            t.close()
            before = listing(PASSWORD)
            stranger = os.path.join(root, "jar2")
            code, body = curl("/tcpipv4.htm", stranger)
            if code == 200 and 'name="ipv4config_type"' in body:
                fail("the page was served without the password")
            code, body = post("/tcpipv4.htm/config", stranger, manual("192.0.2.20", "255.255.255.0", "192.0.2.1", csrf))
            if code == 200 and "The settings were applied." in body:
                fail("a post without the password was taken")
            if addressing(listing(PASSWORD)) != addressing(before):
                fail("a post without the password changed the settings")
            print("IPv4 address page end to end: ok")
        finally:
            socat.terminate()
            socat.wait(10)
            printer.stop()


main()
