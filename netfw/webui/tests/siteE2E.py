#!/usr/bin/env python3
"""The whole management site as a browser finds it: zvkhost on a fresh run folder in a network
namespace of its own, curl over HTTPS. Every document of the archive is served (its bytes for
the static ones; the pages blocked in the default execution mode refused), every page opens
with the shared frame and xmllint reads it as HTML without a complaint, and every link, picture,
script, style sheet and form target a served page names is a document of one of the card's
archives, or a handler, that answers. Once "passwd" is set on the console, every entry with a realm is refused
without the password and every entry without one is still served.

    siteE2E.py ZVKHOST PAGES-FOLDER"""
import html
import json
import os
import re
import subprocess
import sys
from importlib.machinery import SourceFileLoader
from urllib.parse import urljoin, urlsplit

from webuiE2E import ADMIN, CARD, CURRENT, PASSWORD, curl, fail, listening, listing, set_password, wait
from zvkPrinter import Printer, run_folder

PAGES = os.path.abspath(sys.argv[2])
# Refused in the card's default execution mode (with their form targets).
BLOCKED = {"/memory.htm", "/pcap.htm", "/pcap.htm/config", "/webserviceDebug.htm", "/webserviceDebug.htm/config"}
# Entries without a realm: the open pages (with their form targets) and every style sheet,
# script, picture and text file.
OPEN_PAGES = {"/", "/index.html", "/support.htm", "/memory.htm", "/AuthFailed.htm", "/HttpsDisabled.htm",
              "/nofile.html", "/netvoralogoff.htm", "/netvoralogoff.htm/config", "/macro.htm", "/lang_home.htm",
              "/announcement_macro.htm"}
# The frame's lines every page opens with.
FRAME = ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html PUBLIC',
         '<meta http-equiv="Content-Type" content="text/html; charset=utf-8" />',
         '<meta http-equiv="Content-Style-Type" content="text/css" />',
         '<link rel="stylesheet" href="/defaultnew.css" type="text/css" />',
         '<script type="text/javascript"  src="/js/global.js"></script>',
         '<script type="text/javascript"  src="/js/buttonManager.js"></script>',
         '<table class="masthead">', '<div class="helpbanner">')
# Pages of the printer's own web server, which the card's pages link to.
PRINTER_PAGES = {"/qv/device/mSupplyStatus"}
HELP_RE = re.compile(r"/help/([a-z]{4})/\1/(networking/ewshelp|pellor/pellor_ewshelp)\.htm")
LINK_RE = re.compile(r'''(?:href|src|action)\s*=\s*"([^"]*)"|window\.open\('([^']*)''')


def manifest(folder):
    with open(os.path.join(folder, "archive.json")) as f:
        return json.load(f)["documents"]


def is_page(doc):
    return doc.get("kind", "page") == "page" and doc["mime"] == "text/html"


def framed(doc):
    with open(os.path.join(PAGES, doc["source"])) as f:
        return f.read().startswith("<?pagec frame")


# The page each include id is used on (one spot each).
INCLUDED_ON = dict([(1, "/authredirect.html"), (2, "/authredirect.html"), (3, "/index.html"), (4, "/index.html"),
                    (5, "/index.html"), (22, "/ipsec_main.htm"), (33, "/webserviceDebug.htm")] +
                   list(zip(range(6, 13), ("/level.html", "/mgmt_protocols.html", "/review.html", "/snmp.html",
                                           "/snmp_legacy.html", "/snmpv1v2_creds.html", "/snmpv3_creds.html"))) +
                   list(zip(list(range(13, 22)) + list(range(23, 33)), (
                       "/ipsec_action.htm", "/ipsec_addcustsrv.htm", "/ipsec_addrtmpl.htm", "/ipsec_creaddress.htm",
                       "/ipsec_creipsec.htm", "/ipsec_cresrv.htm", "/ipsec_dhgroup.htm", "/ipsec_ikeadvanced.htm",
                       "/ipsec_ikeauth.htm", "/ipsec_mankey.htm", "/ipsec_proto.htm", "/ipsec_selcustsrv.htm",
                       "/ipsec_sertmpl.htm", "/ipsec_srvdetails.htm", "/ipsec_summary.htm", "/ipsec_tmpl.htm",
                       "/ipsec_tmpldel.htm", "/kerberos_config.htm", "/kerberos_manual.htm"))) +
                   list(zip(range(34, 38), ("/airprint_mob_param.htm", "/airprint_mob_status.htm",
                                            "/airprint_param.htm", "/airprint_status.htm"))))


def include_spots(pages):
    """(include id, page) of every include node of the pages as the compiler frames them."""
    pagec = SourceFileLoader("pagec", os.path.join(PAGES, "../../../../tools/ezv-pagec")).load_module()
    with open(os.path.join(PAGES, "frame.htm"), "rb") as f:
        frame = f.read()
    spots = []
    for d in pages:
        with open(os.path.join(PAGES, d["source"]), "rb") as f:
            body = pagec.apply_frame(f.read(), frame, d["url"]).decode()
        spots += [(int(n), d["url"]) for n in re.findall(r"<\?node include (\d+)\?>", body)]
    return spots


def local_links(page, body):
    """The paths of this card a page names (queries and fragments cut off)."""
    out = set()
    for a, b in LINK_RE.findall(body):
        link = html.unescape(a or b).strip()
        if not link or link.startswith(("#", "javascript:", "mailto:")):
            continue
        parts = urlsplit(urljoin("https://%s%s" % (CARD, page), link))
        if parts.netloc in (CARD, "") and parts.scheme in ("https", "http", ""):
            out.add(parts.path or "/")
    return out


def xmllint(files):
    r = subprocess.run(["xmllint", "--html", "--noout", "--nonet"] + files, capture_output=True, timeout=120)
    complaints = r.stderr.decode(errors="replace")
    # The statistics page's "General" row carries two archive tags as they stand, as the card
    # has always written it; every other complaint counts.
    complaints = re.sub(r"(?m)^\S+: HTML parser error : Tag voraweb_(proto|macro) invalid\n.*\n.*\n", "", complaints)
    if complaints:
        for path in files:
            if path in complaints:
                with open(path) as f:
                    print("==== %s\n%s" % (path, f.read()))
                break
        fail("xmllint on the served pages: %s" % complaints[:6000])


def main():
    host = sys.argv[1]
    docs = manifest(PAGES)
    known = {d["url"] for d in manifest(os.path.join(PAGES, "..", "../standin/pages/help"))}
    without_realm = {d["url"] for d in docs if not d.get("realm")}
    pages = [d for d in docs if is_page(d)]
    # Every page source but the macro catalogues is set into the one frame.
    unframed = [d["url"] for d in pages if not framed(d) and not d["url"].endswith("macro.htm")]
    if unframed:
        fail("pages with a frame of their own: %s" % unframed)
    # Each include at its one spot; those not written yet are listed.
    spots = include_spots(pages)
    wrong = [(n, url) for n, url in spots if INCLUDED_ON.get(n) != url or [m for m, _ in spots].count(n) != 1]
    if wrong:
        fail("includes not at their one spot: %s" % wrong)
    print("includes not written yet: %s" % sorted(set(INCLUDED_ON) - {n for n, _ in spots}))
    statics = {d["url"] for d in docs if d.get("kind", "page") == "page" and not is_page(d)}
    want_open = statics | (OPEN_PAGES & {d["url"] for d in docs})
    if without_realm != want_open:
        fail("entries without a realm: %s more, %s fewer than the open set" %
             (sorted(without_realm - want_open), sorted(want_open - without_realm)))
    for address in (CARD, ADMIN):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("webui-site") as root:
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        jar = os.path.join(root, "jar")
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            wait(lambda: listening(443), "port 443 does not listen", 120)
            wait(lambda: curl("/index.html", jar)[0] == 200, "the home page is not served", 60)

            served, linked, lint = {}, {}, []
            for d in docs:
                url = d["url"]
                if d.get("kind") == "form-target":
                    continue
                code, body = curl(url, jar, limit=30)
                want = 404 if url in BLOCKED else 200
                if code != want:
                    fail("%s gave %d, not %d:\n%s" % (url, code, want, body[:2000]))
                if want != 200:
                    continue
                if d.get("kind", "page") == "page" and not d["mime"].startswith("text/html"):
                    r = subprocess.run(["curl", "--interface", ADMIN, "-s", "-k", "-b", jar, "-o", "-",
                                        "https://%s%s" % (CARD, url)], capture_output=True, timeout=60)
                    with open(os.path.join(PAGES, d["source"]), "rb") as f:
                        want = f.read()
                    if r.stdout != want:
                        fail("%s: %d bytes, not the %d of %s: %r" % (url, len(r.stdout), len(want), d["source"],
                                                                   r.stdout[:1800]))
                    continue
                served[url] = body
                if d.get("kind") != "alias" and framed(d):
                    at = 0
                    for line in FRAME:
                        found = body.find(line, at)
                        if found < 0 or (line == FRAME[0] and found != 0):
                            fail("%s lacks the frame's %r in its place:\n%s" % (url, line, body[:3000]))
                        at = found + len(line)
                path = os.path.join(root, "page%s.html" % re.sub(r"[^A-Za-z0-9_.]", "_", url))
                with open(path, "w") as f:
                    f.write(body)
                lint.append(path)
                for link in local_links(url, body):
                    linked.setdefault(link, url)
            xmllint(lint)

            # Every path a served page names is a document of the card's archives or a handler,
            # and answers. The help pages are the help archive's, not built yet: their paths are
            # checked for their form only.
            for link, page in sorted(linked.items()):
                if link in served or link in BLOCKED or link in PRINTER_PAGES:
                    continue
                if link.startswith("/help/") and link not in known:
                    if not HELP_RE.fullmatch(link):
                        fail("%s (named on %s) is no help page's path" % (link, page))
                    continue
                code, body = curl(link, jar, limit=30)
                if code in (0, 404) or code >= 500:
                    fail("%s (named on %s) gave %d:\n%s" % (link, page, code, body[:1000]))

            # With the administrator's password set: the realm holds every entry that has one.
            set_password(PASSWORD)
            listing(PASSWORD)
            stranger = os.path.join(root, "stranger")
            for d in docs:
                url = d["url"]
                if url in BLOCKED:
                    continue
                code, body = curl(url, stranger, limit=30)
                if d.get("realm") and code == 200:
                    fail("%s was served without the password" % url)
                if not d.get("realm") and d.get("kind") != "form-target" and code != 200:
                    fail("%s (no realm) gave %d without the password" % (url, code))
            print("the whole site end to end: ok (%d documents, %d paths named)" % (len(docs), len(linked)))
        finally:
            printer.stop()


main()
