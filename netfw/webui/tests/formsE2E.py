#!/usr/bin/env python3
"""The SNMP, refresh and support pages as an administrator uses them: zvkhost on a fresh run
folder in a network namespace of its own, curl with a cookie jar (and the form's CSRFToken) from
a second address, net-snmp's tools and the telnet console's listing as the witnesses. The SNMP
page sets a get and a set community: snmpget reads with the one and snmpset writes with the
other, "public" is refused once the page turns it off, and the page never shows a community
(the placeholder keeps it). Confirmations that differ give their message and change nothing; the
refresh interval 60 is taken, "12a" and 30 are refused with their message and change nothing;
the support page's name and telephone show on the listing and its two links are kept. Once
"passwd" is set on the console the pages and their posts are refused without the administrator's
password. The security reset page lists what the reset leaves on; the reset brings "public"
back, ends the two communities and closes the console, which the protocol page opens again; once
the password is set a reset without it is refused.

    formsE2E.py ZVKHOST"""
import os
import re
import subprocess
import sys
import time

from webuiE2E import (ADMIN, CARD, CURRENT, PASSWORD, curl as page_request, fail, form_data, listening, listing,
                      set_password, token, wait)
from zvkPrinter import Printer, run_folder

PLACEHOLDER = "**********"
DONE = "The settings were applied."
SYS_CONTACT = ".1.3.6.1.2.1.1.4.0"


def curl(path, jar, *args):
    return page_request(path, jar, *args, limit=20)


def post(path, jar, fields, *args):
    """The page first (its token), then the post to its form target."""
    code, page = curl(path, jar, *args)
    if code != 200 or token(page) is None:
        return code, page
    return curl(path + "/config", jar, *form_data(fields + [("CSRFToken", token(page))]), *args)


def snmp(tool, community, *args):
    r = subprocess.run([tool, "-m", "", "-On", "-Oqv", "-r0", "-t2", "-v2c", "-c", community, "--clientaddr=" + ADMIN,
                        CARD, SYS_CONTACT, *args], capture_output=True, text=True, timeout=60)
    lines = [l for l in r.stdout.splitlines() if l]
    return lines[0] if r.returncode == 0 and lines else None


def communities(setc, getc, confirm_set=None, confirm_get=None, public=True):
    fields = [("snmpv1v2config", "SNMPV1_RW"), ("setcomm", setc), ("confsetcomm", confirm_set or setc),
              ("getcomm", getc), ("confgetcomm", confirm_get or getc)]
    if not public:
        fields.append(("dispublic", "on"))
    for f in ("username", "authPassphrase", "privacyPassphrase"):
        fields.append((f, ""))
    return fields + [("authPassphraseAlgorithm", "AuthPassphraseMD5"),
                     ("privacyPassphraseAlgorithm", "PrivPassphraseDES"), ("Apply", "Apply")]


def main():
    host = sys.argv[1]
    for address in (CARD, ADMIN):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("webui-forms") as root:
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            wait(lambda: listening(443), "port 443 does not listen", 120)
            printer.wait_console(60)
            jar = os.path.join(root, "jar")
            end = time.time() + 60
            while True:
                code, page = curl("/snmp_creds.html", jar)
                if code == 200 or time.time() > end:
                    break
                time.sleep(1)
            if code != 200 or 'name="setcomm"' not in page or token(page) is None:
                fail("/snmp_creds.html: %d without its form:\n%s" % (code, page))
            wait(lambda: snmp("snmpget", "public") is not None, "the agent does not answer \"public\"", 60)

            # Two communities, "public" refused.
            code, body = post("/snmp_creds.html", jar, communities("wr1te", "r3ad", public=False))
            if code != 200 or DONE not in body:
                fail("the communities gave %d:\n%s" % (code, body))
            wait(lambda: snmp("snmpget", "r3ad") is not None, "snmpget with the get community is not answered", 30)
            if snmp("snmpset", "wr1te", "s", "room 12") is None or "room 12" not in (snmp("snmpget", "r3ad") or ""):
                fail("snmpset with the set community did not write")
            if snmp("snmpget", "public") is not None:
                fail("\"public\" is still answered")
            code, page = curl("/snmp_creds.html", jar)
            if "wr1te" in page or "r3ad" in page or page.count('value="%s"' % PLACEHOLDER) < 4:
                fail("the page shows the communities, or not the placeholders:\n" + page)
            # The placeholders posted back keep the communities; differing confirmations change nothing.
            code, body = post("/snmp_creds.html", jar, communities(PLACEHOLDER, PLACEHOLDER, public=False))
            if DONE not in body or snmp("snmpget", "r3ad") is None:
                fail("the placeholders did not keep the communities:\n" + body)
            code, body = post("/snmp_creds.html", jar, communities("new1", "new2", confirm_set="new9",
                                                                   confirm_get="new8", public=False))
            if ("The set community names do not match." not in body or "The get community names do not match." not in body
                    or DONE in body):
                fail("differing confirmations gave:\n" + body)
            code, body = post("/snmp_creds.html", jar, communities("bad\x7fname", "r3ad", public=False))
            if "Invalid set community name." not in body or DONE in body:
                fail("a community with a control character gave:\n" + body)
            if snmp("snmpget", "r3ad") is None or snmp("snmpget", "new2") is not None:
                fail("a refused post changed the communities")

            # The refresh interval: 60 taken, "12a" and 30 refused.
            code, body = post("/refresh.htm", jar, [("Refresh_Interval", "60"), ("Apply", "Apply")])
            if DONE not in body:
                fail("refresh 60 gave %d:\n%s" % (code, body))
            for bad in ("12a", "30", "99999999999"):
                code, body = post("/refresh.htm", jar, [("Refresh_Interval", bad), ("Apply", "Apply")])
                if "Invalid refresh interval." not in body or DONE in body:
                    fail("refresh %r gave:\n%s" % (bad, body))
            code, page = curl("/refresh.htm", jar)
            if 'name="Refresh_Interval" value="60"' not in page:
                fail("the refresh page does not keep 60:\n" + page)
            code, home = curl("/index.html", jar)
            if 'http-equiv="refresh" content="60"' not in home:
                fail("the home page does not refresh every 60 s:\n" + home[:1500])

            # The support contacts on the console's listing, the two links kept by the page.
            links = [("Product_URL", "http://support.example/p"), ("Tech_URL", "http://support.example/t?x=1&y=2")]
            fields = [("Admin_Name", "Pat Admin"), ("Admin_Phone", "555-0100")] + links + [("Apply", "Apply")]
            code, body = post("/support_param.html", jar, fields)
            if code != 200 or DONE not in body:
                fail("the support page gave %d:\n%s" % (code, body))
            code, page = curl("/support_param.html", jar)
            for name, link in links:
                if 'name="%s" value="%s"' % (name, link.replace("&", "&amp;")) not in page:
                    fail("the support page lost %s:\n%s" % (name, page))
            text = listing()
            if not re.search(r"Support Contact\s*:\s*Pat Admin", text) or not re.search(r"Phone Number\s*:\s*555-0100", text):
                fail("the listing lacks the support contact:\n" + text)
            code, page = curl("/support.htm", jar)
            if "Pat Admin" not in page or "555-0100" not in page:
                fail("/support.htm lacks the contact:\n" + page)
            code, page = curl("/all_protocols.html", jar)
            if code != 200 or 'name="Telnet"' not in page:
                fail("/all_protocols.html gave %d:\n%s" % (code, page))

            # The security reset: the page lists what the reset leaves on; after it the settings are
            # back at their factory values ("public" answered, the communities gone, the console
            # closed).
            code, page = curl("/security_reset.html", jar)
            if code != 200 or token(page) is None or 'name="resettodef"' not in page:
                fail("/security_reset.html gave %d:\n%s" % (code, page))
            for line in ("<th>Telnet</th><td>Disabled</td>", "<th>SNMP set and get community names</th><td>Not set</td>",
                         "<th>SLP</th><td>Enabled</td>", "<th>Port 9100</th><td>Enabled</td>"):
                if line not in page:
                    fail("the reset page lacks %s:\n%s" % (line, page))
            if "IPX/SPX" in page or "AppleTalk" in page:
                fail("the reset page lists protocols the card lacks:\n" + page)
            code, body = curl("/security_reset.html/config", jar,
                              *form_data([("resettodef", "Restore Defaults"), ("CSRFToken", token(page))]))
            if code != 200 or DONE not in body:
                fail("the security reset gave %d:\n%s" % (code, body))
            wait(lambda: snmp("snmpget", "public") is not None, "\"public\" is not answered after the reset", 30)
            if snmp("snmpget", "r3ad") is not None or snmp("snmpset", "wr1te", "s", "room 13") is not None:
                fail("the communities outlived the reset")
            wait(lambda: not listening(23), "the console still listens after the reset", 30)
            # The console back through the protocol page, the other switches as they are.
            code, page = curl("/all_protocols.html", jar)
            on = re.findall(r'name="(\w+)" value="on"\s*CHECKED', page)
            if "Telnet" in on or "SLP" not in on:
                fail("the protocol page does not show the reset's switches:\n" + page)
            code, body = post("/all_protocols.html", jar, [(name, "on") for name in on + ["Telnet"]] + [("Apply", "Apply")])
            if DONE not in body:
                fail("the protocol page gave %d:\n%s" % (code, body))
            wait(lambda: listening(23), "the console does not listen again", 30)

            # The administrator's password: the page and its post only with it.
            set_password(PASSWORD)
            listing(PASSWORD)
            stranger = os.path.join(root, "stranger")
            code, body = curl("/snmp_creds.html", stranger)
            if code == 200 and 'name="setcomm"' in body:
                fail("the SNMP page was served without the password")
            code, body = curl("/snmp_creds.html/config", stranger, "--data-urlencode", "getcomm=x")
            if code == 200 and DONE in body:
                fail("a post without the password was taken")
            code, body = curl("/snmp_creds.html", os.path.join(root, "admin"), "-u", "admin:" + PASSWORD)
            if code != 200 or 'name="setcomm"' not in body:
                fail("the SNMP page with the password gave %d" % code)
            code, body = curl("/security_reset.html/config", stranger, "--data-urlencode", "resettodef=Restore Defaults")
            if code == 200 and DONE in body:
                fail("a security reset without the password was taken")
            if not listening(23) or snmp("snmpget", "public") is None:
                fail("the settings changed without the password")

            print("SNMP, refresh and support pages end to end: ok")
        finally:
            printer.stop()


main()
