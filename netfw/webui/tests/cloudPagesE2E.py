#!/usr/bin/env python3
"""The web services tab and the remaining protocol pages as an administrator uses them: zvkhost
on a fresh run folder in a network namespace of its own, curl with a cookie jar (and the form's
CSRFToken) posting each form back as the browser would, headless chromium rendering every page.
The cloud service's register button hands the cloud manager its command and leads to the
progress page; while the command is pending the main page refuses another and Cancel is taken
(the printer here does not offer the cloud service, so the manager leaves the command pending); the proxy page's values show on the
page again (the password never), a bad port changes nothing; the DLC/LLC, AppleTalk and NetWare
pages write the card's transport mask as the pages and snmpget read it back (a bit this card's
mask refuses is reported, not shown as applied, and changes nothing); the announcement agent's
switches show in snmpget, a bad server changes nothing; the cloud stack page is
blocked with its form target in the default execution mode; the AirPrint switch and settings
show on the status page, snmpget and the console's listing, a latitude past 90 changes nothing; the
networking tab's proxy page keeps its origin; the protocol status pages say whether their stack
runs as the card reports it; once "passwd" is set each page and post is refused to a browser
without the administrator's role, while the announcement agent's texts page stays open.

    cloudPagesE2E.py ZVKHOST"""
import os
import re
import sys
import time

import html
import subprocess

from pageShot import pages_colours
from webuiE2E import (ADMIN, CARD, CURRENT, PASSWORD, curl as page_request, fail, form_data, listening, listing,
                      post, set_password, token, wait)
from zvkPrinter import Printer, run_folder

DONE = "The settings were applied."
PAGES = ["/cloudconfig.htm", "/cloudcfgconfirm.htm", "/cloudconfig_result.htm", "/pellorregstate.htm",
         "/webserviceApps.htm", "/webserviceproxy.htm", "/pellordebugtemplate.htm", "/apple_param.htm",
         "/dlc_param.htm", "/netware_param.htm", "/announcement.htm", "/airprint_status.htm", "/airprint_param.htm",
         "/airprint_mob_status.htm", "/airprint_mob_param.htm"]

# The card's control group: the transport mask (0x02 IPX, 0x04 DLC/LLC, 0x10 AppleTalk; this
# card takes none of them), the announcement agent's two switches and the AirPrint switch.
CONTROL = ".1.3.6.1.4.1.32473.2.4.3.7."
MASK, AGENT, TRUSTED, AIRPRINT = (CONTROL + n + ".0" for n in ("9", "65", "66", "68"))
REFUSED = "The protocol settings could not be changed"

# The status pages: the console's section of their stack, the page's name of it, the settings
# page and its switch of the stack (the AppleTalk switch is the transport bit, not the state).
STATUS = {"/apple_diag.htm": ("APPLETALK", "AppleTalk", "/apple_param.htm", None),
          "/dlc_diag.htm": ("DLC/LLC", "DLC/LLC", "/dlc_param.htm", "DLC_enable"),
          "/netware_diag.htm": ("IPX/SPX", "IPX/SPX", "/netware_param.htm", "IPX_Enable")}



def shots_of(paths, shots):
    """Each page of the card in chromium's picture, of more than one colour."""
    urls = ["https://%s%s" % (CARD, path) for path in paths]
    for url, colours in zip(urls, pages_colours(urls, shots)):
        if colours < 2:
            fail("%s: chromium's picture has %d colours" % (url, colours))

def curl(path, jar, *args):
    return page_request(path, jar, *args, limit=60)


def snmpget(*oids):
    """The values snmpget reads with the default community, as numbers."""
    r = subprocess.run(["snmpget", "-m", "", "-On", "-Oqv", "-r1", "-t5", "-v2c", "-c", "public",
                        "--clientaddr=" + ADMIN, CARD, *oids], capture_output=True, text=True, timeout=60)
    values = r.stdout.split()
    if r.returncode != 0 or len(values) != len(oids) or not all(re.fullmatch(r"-?\d+", v) for v in values):
        fail("snmpget %s gave: %s%s" % (" ".join(oids), r.stdout, r.stderr))
    return [int(v) & 0xFFFFFFFF for v in values]


def checked(page, name):
    m = re.search(r'<input type="checkbox" name="%s"[^>]*>' % re.escape(name), page)
    return m is not None and "CHECKED" in m.group(0).upper()


def value(page, name):
    m = re.search(r'name="%s" value="([^"]*)"' % re.escape(name), page)
    return m.group(1) if m else None


def main():
    host = sys.argv[1]
    for address in (CARD, ADMIN):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("webui-cloudpages") as root:
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            wait(lambda: listening(443), "port 443 does not listen", 120)
            printer.wait_console(60)
            jar = os.path.join(root, "jar")
            end = time.time() + 60
            while True:
                code, page = curl("/cloudconfig.htm", jar)
                if code == 200 or time.time() > end:
                    break
                time.sleep(1)

            # Every page with its form, and in chromium's picture.
            shots = os.path.join(root, "shots")
            os.makedirs(shots, exist_ok=True)
            for path in PAGES:
                code, page = curl(path, jar)
                if code != 200 or token(page) is None:
                    fail("%s gave %d without its form:\n%s" % (path, code, page[:2000]))
            shots_of(PAGES, shots)
            code, page = page_request("/cloudconfig.htm", jar, base="http://" + CARD)
            if code not in (200, 301, 302, 303, 307, 308):
                fail("/cloudconfig.htm over HTTP gave %d" % code)

            # The cloud stack page switches certificate checks: blocked, with its form target.
            for path in ("/webserviceDebug.htm", "/webserviceDebug.htm/config"):
                code, body = curl(path, jar, *form_data([("certval", "DS"), ("Apply", "Apply")]))
                if code != 404:
                    fail("%s gave %d in the default execution mode" % (path, code))

            # Register: the manager takes the command, the progress page follows it to its end.
            code, body, moved = post("/cloudconfig.htm", jar, {"EnableQVPellor": "on"}, button="Register")
            if not moved.endswith("/pellorregstate.htm"):
                fail("register led to %d %r:\n%s" % (code, moved, body[-2000:]))
            code, page = curl("/pellorregstate.htm", jar)
            if code != 200 or token(page) is None or "in progress" not in page:
                fail("the progress page gave %d:\n%s" % (code, page[:3000]))
            # The card's printer here does not offer the cloud service, so the manager does not
            # take the command: it stays pending, and the main page refuses another one.
            code, body, moved = post("/cloudconfig.htm", jar, {}, button="Refresh")
            if "still in progress" not in body:
                fail("a second command while registering gave:\n" + body[:3000])
            code, body, moved = post("/pellorregstate.htm", jar, {}, button="Cancel")
            if not moved.endswith("/pellorregstate.htm"):
                fail("cancel led to %d %r" % (code, moved))
            code, page = curl("/cloudconfig.htm", jar)
            if code != 200 or 'name="Register"' in page:
                fail("the main page offers Register while a command is pending:\n" + page[:3000])

            # The proxy: shown again, the password only as its mask; a bad port changes nothing.
            code, body, moved = post("/webserviceproxy.htm", jar, {"cloudproxy_server": "192.0.2.200",
                                                           "cloudproxy_port": "3128",
                                                           "cloudproxy_username": "proxyuser",
                                                           "cloudproxy_password": "proxy-secret"})
            if DONE not in body:
                fail("the proxy page gave %d:\n%s" % (code, body[:3000]))
            code, page = curl("/webserviceproxy.htm", jar)
            if value(page, "cloudproxy_server") != "192.0.2.200" or value(page, "cloudproxy_port") != "3128":
                fail("the proxy page does not show the proxy:\n" + page[:3000])
            if "proxy-secret" in page or value(page, "cloudproxy_password") != "**********":
                fail("the proxy page shows the password:\n" + page[:3000])
            code, body, moved = post("/webserviceproxy.htm", jar, {"cloudproxy_server": "192.0.2.99", "cloudproxy_port": "0"})
            if "Invalid proxy port" not in body or DONE in body:
                fail("port 0 gave:\n" + body[:3000])
            code, page = curl("/webserviceproxy.htm", jar)
            if value(page, "cloudproxy_server") != "192.0.2.200":
                fail("a refused post changed the proxy:\n" + page[:3000])

            # DLC/LLC: this card's transport mask takes no LLC bit, so off is taken and on is
            # refused with its text; the page and snmpget read the mask back either way.
            mask, = snmpget(MASK)
            for box, text in ((None, DONE), ("on", "could not be applied")):
                code, body, moved = post("/dlc_param.htm", jar, {"DLC_enable": box})
                if text not in body or (box and DONE in body):
                    fail("DLC %s gave %d:\n%s" % (box or "off", code, body[:3000]))
                if snmpget(MASK) != [mask]:
                    fail("DLC %s changed the transport mask: %#x, was %#x" % (box or "off", snmpget(MASK)[0], mask))
            code, page = curl("/dlc_param.htm", jar)
            if checked(page, "DLC_enable"):
                fail("the DLC page shows a refused switch on:\n" + page[:3000])

            # AppleTalk off: the mask's bit cleared, the page shows it; on is refused with its
            # text and the mask stays.
            code, body, moved = post("/apple_param.htm", jar, {"Apple_enable": None})
            if code != 200 or DONE not in body or snmpget(MASK) != [mask]:
                fail("AppleTalk off gave %d (mask %#x):\n%s" % (code, snmpget(MASK)[0], body[:3000]))
            code, page = curl("/apple_param.htm", jar)
            if checked(page, "Apple_enable"):
                fail("AppleTalk still shows on:\n" + page[:3000])
            code, body, moved = post("/apple_param.htm", jar, {"Apple_enable": "on", "Apple_name": "LabPrinter"})
            if REFUSED not in body or DONE in body:
                fail("AppleTalk on gave %d:\n%s" % (code, body[:3000]))
            code, page = curl("/apple_param.htm", jar)
            if checked(page, "Apple_enable") or snmpget(MASK) != [mask]:
                fail("a refused AppleTalk switch changed the mask (%#x):\n%s" % (snmpget(MASK)[0], page[:3000]))

            # NetWare: off while it is off says so; on is refused by the mask with its text and
            # the mask stays (this card has none of IPX's own settings).
            code, body, moved = post("/netware_param.htm", jar, {"IPX_Enable": None})
            if "IPX/SPX was already disabled" not in body or DONE in body or snmpget(MASK) != [mask]:
                fail("IPX off gave %d (mask %#x):\n%s" % (code, snmpget(MASK)[0], body[:3000]))
            code, body, moved = post("/netware_param.htm", jar, {"IPX_Enable": "on", "FrameType": "EN_II",
                                                                 "SAP_Interval": "30", "Print_Server": "NPI0001"})
            if REFUSED not in body or DONE in body:
                fail("IPX on gave %d:\n%s" % (code, body[:3000]))
            code, page = curl("/netware_param.htm", jar)
            if checked(page, "IPX_Enable") or snmpget(MASK) != [mask]:
                fail("a refused IPX switch changed the mask (%#x):\n%s" % (snmpget(MASK)[0], page[:3000]))

            # The announcement agent: both switches off and a server, shown again and read by
            # snmpget; both on; a server that is not an address is refused with its text and
            # changes nothing.
            for agent, trusted in ((None, None), ("on", "on")):
                code, body, moved = post("/announcement.htm", jar, {"En_DeviceAgent": agent, "En_DeviceAuth": trusted,
                                                                    "ConfigIPAddr": "192.0.2.77"})
                if DONE not in body:
                    fail("the announcement page gave %d:\n%s" % (code, body[:3000]))
                want = [1, 1] if agent else [0, 0]
                if snmpget(AGENT, TRUSTED) != want:
                    fail("snmpget reads the announcement switches %s, not %s" % (snmpget(AGENT, TRUSTED), want))
            code, body, moved = post("/announcement.htm", jar, {"En_DeviceAgent": None, "ConfigIPAddr": "not an address"})
            if "Invalid announcement server" not in body or DONE in body:
                fail("a bad announcement server gave:\n" + body[:3000])
            if snmpget(AGENT, TRUSTED) != [1, 1]:
                fail("a refused announcement server changed the switches: %s" % snmpget(AGENT, TRUSTED))
            code, page = curl("/announcement.htm", jar)
            if value(page, "ConfigIPAddr") != "192.0.2.77" or not checked(page, "En_DeviceAgent"):
                fail("the announcement page does not show the stored values:\n" + page[:3000])

            # AirPrint: the status page's switch; the settings page's name, location and
            # coordinates as the console lists them and the status page shows them; a latitude past
            # 90 (the sign is not part of the compared degrees) changes nothing.
            code, page = curl("/airprint_status.htm", jar)
            before = re.search(r"<th>AirPrint</th><td>(\w+)</td>", page)
            # The links to the printer's supply status page (both status pages) and its home page.
            _, mobile = curl("/airprint_mob_status.htm", jar)
            for path, shown, links in (("/airprint_status.htm", page, ("/qv/device/mSupplyStatus", "/")),
                                       ("/airprint_mob_status.htm", mobile, ("/qv/device/mSupplyStatus",))):
                if sorted(re.findall(r'<a href="([^"]*)">', shown)) != sorted(links):
                    fail("%s does not link %s:\n%s" % (path, links, shown[:3000]))
            switch, = snmpget(AIRPRINT)
            code, body, moved = post("/airprint_status.htm", jar, {}, button="EnableAirprint")
            if DONE not in body:
                fail("the AirPrint switch gave %d:\n%s" % (code, body[:3000]))
            code, page = curl("/airprint_status.htm", jar)
            after = re.search(r"<th>AirPrint</th><td>(\w+)</td>", page)
            if before is None or after is None or before.group(1) == after.group(1):
                fail("the AirPrint switch did not change the status page:\n" + page[:3000])
            if snmpget(AIRPRINT) != [1 - switch]:
                fail("snmpget reads the AirPrint switch %s, was %d" % (snmpget(AIRPRINT), switch))
            code, body, moved = post("/airprint_param.htm", jar, {"AppleDev_Name": "Lab printer",
                                                                  "AppleDev_Location": "Room 4",
                                                                  "selGeoLocation": "on", "geoLoc": "DMS",
                                                                  "dmsLat1": "45", "dmsLat2": "30", "dmsLat3": "15",
                                                                  "dmslatcomp": "N", "dmsLong1": "122",
                                                                  "dmsLong2": "25", "dmsLong3": "9",
                                                                  "dmslongcomp": "W"})
            if DONE not in body:
                fail("the AirPrint settings gave %d:\n%s" % (code, body[:3000]))
            code, page = curl("/airprint_status.htm", jar)
            if "45&#39;30&#39;15&#39;N 122&#39;25&#39;9&#39;W" not in page or "Room 4" not in page:
                fail("the AirPrint status page does not show the settings:\n" + page[:3000])
            # The console lists the location; the service name line is the advertised name, as
            # the console's Bonjour line shows it (the advertiser takes the configured name once it
            # runs on a network device).
            console = listing()
            if not re.search(r"System Location\s*: Room 4", console):
                fail("the console does not list the AirPrint location:\n" + console)
            advertised = re.search(r"Bonjour Svc Name\s*:[ \t]*(.*?)\s*$", console, re.M)
            shown = re.search(r"<th>Bonjour service name</th><td>(.*?)</td>", page)
            if advertised is None or shown is None or html.unescape(shown.group(1)) != advertised.group(1):
                fail("the AirPrint status page's service name is not the console's:\n" + page[:3000])
            code, body, moved = post("/airprint_mob_param.htm", jar, {"AppleDev_Location": "Room 5",
                                                                      "selGeoLocation": "on", "geoLoc": "DECIMAL",
                                                                      "DecLat": "-91.5", "DecLong": "10"})
            if "Invalid latitude" not in body or DONE in body or 'name="Hide" value="88"' not in body:
                fail("latitude -91.5 gave:\n" + body[:3000])
            # Its OK leads back to the mobile settings page.
            code, back = curl("/airprintsuccess_result.htm/config", jar,
                              *form_data([("ok", "OK"), ("Hide", "88"), ("CSRFToken", token(body) or "")]))
            if code != 200 or "/airprint_mob_param.htm/config" not in back or 'name="DecLat"' not in back:
                fail("OK on the mobile result page gave %d:\n%s" % (code, back[:3000]))
            code, page = curl("/airprint_mob_status.htm", jar)
            if "Room 4" not in page or "45&#39;30&#39;15&#39;N" not in page:
                fail("a refused coordinate changed the settings:\n" + page[:3000])

            # The proxy page opened from the networking tab: served with its form (a bare word is
            # no form data), it keeps its origin through Apply and Cancel.
            code, page = curl("/webserviceproxy.htm?Networking", jar)
            if code != 200 or token(page) is None or value(page, "navigator") != "Networking":
                fail("the networking tab's proxy page gave %d:\n%s" % (code, page[:3000]))
            code, body, moved = post("/webserviceproxy.htm?Networking", jar, {"cloudproxy_port": "8080"})
            if DONE not in body or 'name="Hide" value="92"' not in body:
                fail("the networking tab's proxy page applied:\n" + body[:3000])
            code, page = curl("/webserviceproxy.htm", jar)
            if value(page, "cloudproxy_port") != "8080" or value(page, "navigator") != "":
                fail("the proxy page after the networking tab's post:\n" + page[:3000])
            code, body, moved = post("/webserviceproxy.htm?Networking", jar, {}, button="cancel")
            if not moved.endswith("/webserviceproxy.htm?Networking"):
                fail("cancel on the networking tab's proxy page led to %d %r" % (code, moved))
            code, body, moved = post("/webserviceproxy.htm?Networking", jar, {"cloudproxy_port": "65536"})
            if "Invalid proxy port" not in body or DONE in body:
                fail("port 65536 gave:\n" + body[:3000])

            # The protocol status pages say whether each stack runs as the card reports it: the
            # console lists a stack's section only where the card has it, and the settings page
            # shows the same state; the protocol's values only while it runs.
            console = listing()
            for path, (section, name, settings, box) in STATUS.items():
                code, page = curl(path, jar)
                if code != 200 or name not in page:
                    fail("%s gave %d:\n%s" % (path, code, page[:3000]))
                says = "<td>Running</td>" in page
                if not says and "Not running on this card" not in page:
                    fail("%s says nothing of the stack:\n%s" % (path, page[:3000]))
                if re.search(r"^\s*%s_{10,}" % re.escape(section), console, re.M) is None and says:
                    fail("%s says running while the console lists no %s section" % (path, section))
                if box is not None:
                    code, form = curl(settings, jar)
                    if checked(form, box) != says:
                        fail("%s and %s disagree on the stack:\n%s" % (path, settings, page[:3000]))
            shots_of(STATUS, shots)
            code, page = curl("/apple_result.htm", jar)
            if code != 200 or "The settings were applied." not in page:
                fail("/apple_result.htm gave %d:\n%s" % (code, page[:3000]))

            # The announcement agent's texts, a page without a form.
            code, page = curl("/announcement_macro.htm", jar)
            if code != 200 or "Device Announcement Agent" not in page or token(page) is not None:
                fail("/announcement_macro.htm gave %d:\n%s" % (code, page[:3000]))

            # The administrator's password: without it pages and posts are refused.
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
            for path in list(STATUS) + ["/apple_result.htm", "/webserviceproxy.htm?Networking"]:
                code, body = curl(path, stranger)
                if code == 200:
                    fail("%s was served without the password:\n%s" % (path, body[:2000]))
            # The macro page holds texts only and stays open.
            code, body = curl("/announcement_macro.htm", stranger)
            if code != 200 or "Enable Device Announcement Agent" not in body:
                fail("/announcement_macro.htm without the password gave %d" % code)
            print("web services and protocol pages end to end: ok")
        finally:
            printer.stop()


main()
