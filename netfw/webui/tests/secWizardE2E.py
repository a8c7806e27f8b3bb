#!/usr/bin/env python3
"""The security wizard as an administrator walks it: zvkhost on a fresh run folder in a network
namespace of its own, curl with a cookie jar (each page's CSRFToken and wizard id) from a second
address. The custom level keeps telnet, sets the SNMPv1/v2 communities with "public" refused and
switches LPD off: after Finish snmpget reads with the new get community and not with "public",
snmpset writes with the new set community, port 515 no longer listens and the console still
answers; TLS 1.2 only is chosen on the HTTPS management step: `openssl s_client -tls1_1` fails,
`-tls1_2` connects and plain HTTP is redirected; the page on its own without a TLS version gives
its text and changes nothing. A community with a control character gives the page's text. Every
page renders in chromium, over HTTPS and plain HTTP, to a picture of more than one colour; plain
HTTP, once HTTPS is no longer required, serves every page itself but the welcome page, which it
redirects to HTTPS. A stale page and a second browser get the wizard's error page and change
nothing; without the administrator's password the pages and posts are refused. The enhanced
level, on a second fresh card, switches telnet and SNMPv1/v2 off: port 23 is refused and snmpget
with "public" is not answered. The custom level also takes an SNMPv3 user (a
7-character pass phrase refused with its text) that `snmpget -v3` then reads with, and an access
list with the administrator's address that the console lists, and the 802.1X step's user name and
server ID (a bad one refused) that the security page shows; the 802.1X page on its own refuses
Apply without an EAP method; the access list on its own warns
once when web access would be checked without this browser, then refuses HTTP from a second
address. The basic level, on the second card, sets the administrator password (a confirmation
that differs refused): afterwards the pages want it.

    secWizardE2E.py ZVKHOST"""
import os
import re
import subprocess
import sys
import time

from webuiE2E import (ADMIN, BASE, CARD, CURRENT, PASSWORD, curl as page_request, fail, form_data, listening, listing,
                      set_password, token, wait)
from pageShot import pages_colours
from zvkPrinter import Printer, run_folder

APPLIED = "The security settings were applied."
WIZARD_ERROR = "Another browser is running a wizard"
NO_TLS = "Choose at least one TLS version."
SYS_CONTACT = ".1.3.6.1.2.1.1.4.0"
PHRASE_RULE = "A pass phrase has 8 to 255 characters"
LOCKOUT = "this browser's own address is not in it"
V3_USER, V3_AUTH, V3_PRIV = "wizuser", "auth-phrase-1", "priv-phrase-1"
BASIC_PASSWORD, DIFFERS = "b4sic-pw", "The password and its confirmation differ"
OTHER = "10.9.9.7"  # a second browser's address, outside the access list
DOT1X_USER, DOT1X_SERVER = "wizard-user", "radius.example.com"
BAD_SERVER_ID, NO_METHOD = "Invalid authentication server ID.", "Choose at least one EAP method."


def curl(path, jar, *args):
    return page_request(path, jar, *args, limit=30)


def hide(page):
    m = re.search(r'name="Hide" value="(\d+)"', page)
    return m.group(1) if m else None


class Walk:
    """One browser: the page it is on, and posts of that page's form."""

    def __init__(self, jar, *args):
        self.jar, self.args, self.path, self.page = jar, args, None, ""

    def open(self, path):
        code, self.page = curl(path, self.jar, *self.args)
        if code != 200 or token(self.page) is None:
            fail("%s gave %d without its form:\n%s" % (path, code, self.page))
        self.path = path
        return self.page

    def post(self, fields, stale=False):
        """The current page's form posted; the page it answered becomes current."""
        h = hide(self.page)
        if h is not None:
            fields = fields + [("Hide", str(int(h) + 1) if stale else h)]
        r = subprocess.run(["curl", "-s", "-k", "-m", "30", "-L", "--interface", ADMIN, "-c", self.jar, "-b", self.jar,
                            "-o", "-", "-w", "\n%{url_effective}\n%{http_code}",
                            *form_data(fields + [("CSRFToken", token(self.page))]), *self.args,
                            BASE + self.path + "/config"], capture_output=True, timeout=60)
        body, url, code = r.stdout.decode(errors="replace").rsplit("\n", 2)
        code = int(code or 0)
        if code != 200:
            fail("%s: the post gave %d at %s:\n%s" % (self.path, code, url, body))
        # The answered page is served in place: its form's target names it.
        self.page = body
        m = re.search(r'<form method="post" action="([^"]+)/config"', body)
        self.path = m.group(1) if m else re.sub(r"^https?://[^/]+", "", url)
        return body

    def expect(self, path):
        if self.path.lstrip("/") != path.lstrip("/"):
            fail("expected %s, the wizard is on %s:\n%s" % (path, self.path, self.page))


def snmp(tool, community, *args):
    r = subprocess.run([tool, "-m", "", "-On", "-Oqv", "-r0", "-t2", "-v2c", "-c", community, "--clientaddr=" + ADMIN,
                        CARD, SYS_CONTACT, *args], capture_output=True, text=True, timeout=60)
    lines = [l for l in r.stdout.splitlines() if l]
    return lines[0] if r.returncode == 0 and lines else None


def acl_rows(page, rows):
    """The access-list page's fields: each row's address and mask, the given rows ticked."""
    prefixes = re.findall(r'name="([\d.]*)ip"', page)
    if len(prefixes) != 10:
        fail("the access-list page has %d rows:\n%s" % (len(prefixes), page))
    fields = []
    for k, prefix in enumerate(prefixes):
        ip, mask = rows[k] if k < len(rows) else ("", "")
        fields += [(prefix + "ip", ip), (prefix + "sm", mask)]
        if k < len(rows):
            fields.append((prefix + "en", "on"))
    return fields


def served_from(address):
    """Whether the home page is served to a browser at address (the list refuses it otherwise)."""
    r = subprocess.run(["curl", "-s", "-k", "-m", "20", "--interface", address, "-o", "-", BASE + "/index.html"],
                       capture_output=True, timeout=40)
    return r.returncode == 0 and b"AuthFailed" not in r.stdout and b"denied" not in r.stdout.lower() and \
        b"Home" in r.stdout


def snmp_v3(user=V3_USER, auth=V3_AUTH, priv=V3_PRIV):
    r = subprocess.run(["snmpget", "-m", "", "-On", "-Oqv", "-r0", "-t2", "-v3", "-l", "authPriv", "-u", user,
                        "-n", "Netvora", "-a", "SHA", "-A", auth, "-x", "AES", "-X", priv, "--clientaddr=" + ADMIN, CARD,
                        SYS_CONTACT], capture_output=True, text=True, timeout=60)
    return r.stdout.strip() if r.returncode == 0 else None


PAGES = ["/welcome.html", "/level.html", "/wizard_error.html", "/mgmt_protocols.html", "/snmp.html", "/snmp_legacy.html",
         "/snmpv1v2_creds.html", "/protocols.html", "/review.html", "/websecurity/http_mgmt.html",
         "/websecurity/encr_strength_list.html", "/password.html", "/snmpv3_creds.html", "/acl.html",
         "/netvoralogoff.htm", "/security_status.html",
         "/snmp_diag.htm", "/dot1x_config.htm", "/dot1x_reset_conf.htm"]


def render(shots, scheme):
    """Every page over scheme in chromium's picture, of more than one colour."""
    folder = os.path.join(shots, scheme)
    os.makedirs(folder, exist_ok=True)
    urls = ["%s://%s%s" % (scheme, CARD, path) for path in PAGES]
    for url, colours in zip(urls, pages_colours(urls, folder)):
        if colours < 2:
            fail("%s: chromium's picture has %d colours" % (url, colours))


def tls_connects(version):
    """Whether openssl's client completes a handshake with the card in this one version."""
    # The client's own security level would refuse the older versions by itself.
    r = subprocess.run(["openssl", "s_client", "-connect", CARD + ":443", version, "-cipher", "DEFAULT@SECLEVEL=0"],
                       input=b"", capture_output=True, timeout=60)
    return r.returncode == 0 and b"Cipher is (NONE)" not in r.stdout


def plain_http_redirected():
    r = subprocess.run(["curl", "-s", "-m", "30", "--interface", ADMIN, "-o", "/dev/null", "-w", "%{http_code} %{redirect_url}",
                        "http://%s/" % CARD], capture_output=True, text=True, timeout=60)
    code, _, target = r.stdout.partition(" ")
    return code.startswith("30") and target.startswith("https://")


def card_up(printer):
    printer.wait_line("Finished with Netvora Startup", 120)
    wait(lambda: listening(443), "port 443 does not listen", 120)
    printer.wait_console(60)
    wait(lambda: snmp("snmpget", "public") is not None, "the agent does not answer \"public\"", 60)


def start(w):
    w.open("/welcome.html")
    w.post([("startwizard", "Start Wizard")])
    w.expect("/level.html")


def main():
    host = sys.argv[1]
    for address in (CARD, ADMIN, OTHER):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("webui-secwizard") as root:
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        try:
            card_up(printer)
            wait(lambda: listening(515), "LPD does not listen", 60)
            jar = os.path.join(root, "jar")
            end = time.time() + 60
            while curl("/welcome.html", jar)[0] != 200 and time.time() < end:
                time.sleep(1)

            # Every page of the wizard renders in chromium to a picture of more than one colour
            # (over plain HTTP below, once HTTPS is no longer required).
            shots = os.path.join(root, "shots")
            render(shots, "https")

            # The HTTPS management page on its own: a missing TLS version gives the page's text
            # and changes nothing; Apply without "Require HTTPS" leaves plain HTTP served.
            h = Walk(jar)
            h.open("/websecurity/http_mgmt.html")
            h.post([("encStrength", "medium"), ("TLS10", "on"), ("TLS11", "on"), ("TLS12", "on"), ("Apply", "Apply")])
            wait(lambda: tls_connects("-tls1_1"), "TLS 1.1 does not connect with every version chosen", 60)
            if plain_http_redirected():
                fail("plain HTTP is redirected with HTTPS not required")
            h.open("/websecurity/http_mgmt.html")
            body = h.post([("encStrength", "high"), ("encryptall", "on"), ("Apply", "Apply")])
            if NO_TLS not in body:
                fail("Apply without a TLS version gave:\n" + body)
            if not tls_connects("-tls1_1") or plain_http_redirected():
                fail("a refused Apply changed the TLS versions or the HTTPS requirement")
            # Plain HTTP serves each page itself, all but the welcome page, which stays on HTTPS.
            plain = os.path.join(root, "plain-jar")
            for path in PAGES:
                code, page = page_request(path, plain, base="http://" + CARD)
                if path == "/welcome.html":
                    if code != 301 or 'HREF="https://%s/welcome.html"' % CARD not in page:
                        fail("the welcome page over plain HTTP gave %d:\n%s" % (code, page))
                elif code != 200 or "</html>" not in page:
                    fail("%s over plain HTTP gave %d:\n%s" % (path, code, page))
            render(shots, "http")

            # The custom level.
            w = Walk(jar)
            start(w)
            w.post([("level", "CUSTOM"), ("Next", "Next")])
            w.expect("/websecurity/http_mgmt.html")
            body = w.post([("encStrength", "high"), ("encryptall", "on"), ("Next", "Next")])
            if NO_TLS not in body:
                fail("Next without a TLS version gave:\n" + body)
            w.open("/websecurity/http_mgmt.html")
            w.post([("encStrength", "high"), ("TLS12", "on"), ("encryptall", "on"), ("Next", "Next")])
            w.expect("/mgmt_protocols.html")
            w.post([("telftpfw", "on"), ("rcfg", "on"), ("Next", "Next")])
            w.expect("/snmp.html")
            w.post([("SNMPv1v2", "on"), ("SNMPv3", "on"), ("Next", "Next")])
            w.expect("/snmpv1v2_creds.html")
            if "public" in w.page and 'value="public"' in w.page:
                fail("the credentials page shows a community:\n" + w.page)
            # A community with a control character is refused with the page's text.
            body = w.post([("setcommunity", "bad\x7fname"), ("confsetcommunity", "bad\x7fname"), ("getcommunity", "r3ad"),
                           ("confgetcommunity", "r3ad"), ("dispublic", "on"), ("Next", "Next")])
            if "Invalid set community name." not in body:
                fail("a bad community gave:\n" + body)
            # The error page's OK leads back (the page opened by its address is out of the flow).
            w.post([("ok", "OK")])
            w.expect("/snmpv1v2_creds.html")
            w.post([("setcommunity", "wr1te"), ("confsetcommunity", "wr1te"), ("getcommunity", "r3ad"),
                    ("confgetcommunity", "r3ad"), ("dispublic", "on"), ("Next", "Next")])
            w.expect("/snmpv3_creds.html")
            # A pass phrase of 7 characters is refused with the page's text.
            v3 = [("snmpusername", V3_USER), ("authPassphraseAlgorithm", "AuthPassphraseSHA1"),
                  ("privacyPassphraseAlgorithm", "privPassphraseAES128")]
            body = w.post(v3 + [("authPassphrase", "1234567"), ("privacyPassphrase", V3_PRIV), ("Next", "Next")])
            if PHRASE_RULE not in body:
                fail("a 7-character pass phrase gave:\n" + body)
            w.post([("ok", "OK")])
            w.expect("/snmpv3_creds.html")
            w.post(v3 + [("authPassphrase", V3_AUTH), ("privacyPassphrase", V3_PRIV), ("Next", "Next")])
            w.expect("/acl.html")
            # The access list: the administrator's own address, web access not checked.
            w.post(acl_rows(w.page, [(ADMIN, "")]) + [("Next", "Next")])
            w.expect("/protocols.html")
            # A second browser while the wizard runs, and a stale page, change nothing.
            other = Walk(os.path.join(root, "other"))
            other.open("/welcome.html")
            body = other.post([("startwizard", "Start Wizard")])
            if WIZARD_ERROR not in body:
                fail("a second browser got:\n" + body)
            body = w.post([("Next", "Next")], stale=True)
            if WIZARD_ERROR not in body:
                fail("a stale protocols page gave:\n" + body)
            w.open("/protocols.html")
            shown = re.findall(r'name="(\w+)" value="on"\s*CHECKED', w.page)
            if "LPD" not in shown:
                fail("the protocols page does not show LPD on:\n" + w.page[-4000:])
            w.post([(p, "on") for p in shown if p != "LPD"] + [("Next", "Next")])
            # The 802.1X step (802.1X stays off: no EAP method): a bad server ID is refused with
            # the page's text, then the user name and server ID are taken.
            w.expect("/dot1x_config.htm")
            dot1x = [("dot1x_auth_eap_username", DOT1X_USER), ("dot1x_auth_eap_passwd", ""),
                     ("dot1x_auth_eap_passwd_conf", ""), ("dot1x_auth_eap_encrstr", "EAP_ENCRSTR_HIGH"),
                     ("AuthState", "CONNECT")]
            body = w.post(dot1x + [("dot1x_auth_eap_serverid", "bad name!"), ("Next", "Next")])
            if BAD_SERVER_ID not in body:
                fail("a bad 802.1X server ID gave:\n" + body)
            w.post([("ok", "OK")])
            w.expect("/dot1x_config.htm")
            w.post(dot1x + [("dot1x_auth_eap_serverid", DOT1X_SERVER), ("dot1x_auth_eap_serverid_match", "on"),
                            ("Next", "Next")])
            w.expect("/review.html")
            if DOT1X_USER not in w.page or DOT1X_SERVER not in w.page:
                fail("the review does not show the 802.1X step:\n" + w.page)
            body = w.post([("Finish", "Finish")])
            if APPLIED not in body:
                fail("Finish gave:\n" + body)
            wait(lambda: not listening(515), "LPD still listens after the wizard switched it off", 60)
            wait(lambda: snmp("snmpget", "r3ad") is not None, "snmpget with the new get community is not answered", 60)
            if snmp("snmpget", "public") is not None:
                fail("\"public\" is still answered")
            if snmp("snmpset", "wr1te", "s", "room 9") is None or "room 9" not in (snmp("snmpget", "r3ad") or ""):
                fail("snmpset with the new set community did not write")
            # TLS 1.2 only (with 1.3) and HTTPS required.
            wait(lambda: not tls_connects("-tls1_1"), "TLS 1.1 still connects after TLS 1.2 only was chosen", 60)
            if not tls_connects("-tls1_2"):
                fail("TLS 1.2 does not connect")
            wait(plain_http_redirected, "plain HTTP is not redirected with HTTPS required", 60)
            wait(lambda: snmp_v3() is not None, "snmpget -v3 with the wizard's user and pass phrases is not answered", 30)
            shown = listing()
            if not re.search(r"(?m)Allow\[1\]\s*: %s\s*$" % re.escape(ADMIN), shown):
                fail("the console's listing does not show the access list's entry:\n" + shown)

            # The access list on its own: web access checked against a list that leaves out this
            # browser warns once; taken, a browser at another address is refused.
            a = Walk(jar)
            a.open("/acl.html")
            body = a.post(acl_rows(a.page, [(OTHER, "")]) + [("aclCheckOn", "on"), ("Apply", "Apply")])
            if LOCKOUT not in body:
                fail("a list without this browser gave:\n" + body)
            if not served_from(OTHER):
                fail("a warned Apply changed the list")
            a.open("/acl.html")
            a.post(acl_rows(a.page, [("10.9.9.0", "255.255.255.252")]) + [("aclCheckOn", "on"), ("Apply", "Apply")])
            wait(lambda: not served_from(OTHER), "HTTP from %s is still served by the list" % OTHER, 30)
            if curl("/index.html", jar)[0] != 200:
                fail("the list refused the administrator's own address")
            # The security page's summaries of what is stored now.
            code, body = curl("/security_status.html", jar)
            for line in ("<th>Access control</th><td>Enabled, web access included</td>", "<td>TLS 1.2</td>",
                         "<th>Require HTTPS</th><td>Enabled</td>", "<th>SNMPv3 user</th><td>Set</td>",
                         "<th>802.1X user name</th><td>%s</td>" % DOT1X_USER,
                         "<th>802.1X server ID</th><td>%s (exact match)</td>" % DOT1X_SERVER):
                if line not in body:
                    fail("the security page does not show %s:\n%s" % (line, body))
            code, body = curl("/snmp_diag.htm", jar)
            for line in ("tcp_diag.htm", "<th>SNMPv3 user</th><td>Set</td>", "<th>SNMPv1/v2</th><td>Enabled</td>"):
                if line not in body:
                    fail("the SNMP status page does not show %s:\n%s" % (line, body))
            # The 802.1X page on its own: Apply without an EAP method gives its text and changes
            # nothing; the page shows the stored settings.
            d = Walk(jar)
            d.open("/dot1x_config.htm")
            if 'value="%s"' % DOT1X_USER not in d.page or "dot1xcfg_apply" not in d.page:
                fail("the 802.1X page does not show the stored settings:\n" + d.page)
            body = d.post([("dot1x_auth_eap_username", "other"), ("dot1x_auth_eap_serverid", ""),
                           ("AuthState", "BLOCK"), ("dot1xcfg_apply", "Apply")])
            if NO_METHOD not in body:
                fail("Apply without an EAP method gave:\n" + body)
            code, body = curl("/security_status.html", jar)
            if "<td>%s</td>" % DOT1X_USER not in body:
                fail("a refused 802.1X Apply changed the settings:\n" + body)
            a.open("/acl.html")
            a.post(acl_rows(a.page, []) + [("Apply", "Apply")])
            wait(lambda: served_from(OTHER), "HTTP from %s is refused with the list emptied" % OTHER, 30)

            # Without the administrator's password the pages and their posts are refused.
            set_password(PASSWORD)
            listing(PASSWORD)
            stranger = os.path.join(root, "stranger")
            code, body = curl("/welcome.html", stranger)
            if code == 200 and "startwizard" in body:
                fail("the wizard was served without the password")
            code, body = curl("/welcome.html/config", stranger, "--data-urlencode", "startwizard=Start")
            if code == 200 and "level" in body:
                fail("Start Wizard was taken without the password")
            for path, field in (("/acl.html", "aclCheckOn"), ("/password.html", "passwd"),
                                ("/dot1x_config.htm", "dot1x_auth_eap_username"),
                                ("/snmpv3_creds.html", "snmpusername"), ("/security_status.html", "Access control")):
                code, body = curl(path, stranger)
                if code == 200 and field in body:
                    fail("%s was served without the password" % path)
            code, body = curl("/acl.html/config", stranger, "--data-urlencode", "aclCheckOn=on", "--data-urlencode",
                              "Apply=Apply")
            if code == 200 or "Allow[1]" in listing(PASSWORD):
                fail("the access list's Apply was taken without the password (%d)" % code)
            code, body = curl("/dot1x_config.htm/config", stranger, "--data-urlencode", "dot1x_auth_eap_username=x",
                              "--data-urlencode", "dot1x_auth_eap_enable_peap=on", "--data-urlencode",
                              "dot1xcfg_apply=Apply")
            if code == 200:
                fail("the 802.1X Apply was taken without the password")
            code, body = curl("/websecurity/http_mgmt.html", stranger)
            if code == 200 and "encStrength" in body:
                fail("the HTTPS management page was served without the password")
            code, body = curl("/websecurity/http_mgmt.html/config", stranger, "--data-urlencode", "TLS10=on",
                              "--data-urlencode", "Apply=Apply")
            if code == 200 or not tls_connects("-tls1_2") or tls_connects("-tls1_1"):
                fail("the HTTPS management post was taken without the password (%d)" % code)

        finally:
            printer.stop()
    # The enhanced level on a fresh card (no password: the printer's sign-in is not forwarded).
    with run_folder("webui-secwizard-enhanced") as root:
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        try:
            card_up(printer)
            # The enhanced level: telnet and SNMPv1/v2 off.
            w = Walk(os.path.join(root, "admin"))
            start(w)
            w.post([("level", "ENHANCED"), ("Next", "Next")])
            w.expect("/snmp.html")
            w.post([("Next", "Next")])
            w.expect("/snmp_legacy.html")
            w.post([("Next", "Next")])
            w.expect("/review.html")
            body = w.post([("Finish", "Finish")])
            if APPLIED not in body:
                fail("the enhanced Finish gave:\n" + body)
            wait(lambda: not listening(23), "telnet still listens after the wizard switched it off", 60)
            wait(lambda: snmp("snmpget", "public") is None, "SNMPv1/v2 still answers \"public\"", 60)

            # The SNMP page on its own stores an SNMPv3 user with its pass phrases.
            p = Walk(os.path.join(root, "snmp"))
            p.open("/snmp_creds.html")
            p.post([("snmpv1v2config", "SNMPV1_OFF"), ("snmpv3status", "on"), ("username", "pageuser"),
                    ("authPassphraseAlgorithm", "AuthPassphraseSHA1"), ("authPassphrase", "page-auth-1"),
                    ("privacyPassphraseAlgorithm", "privPassphraseAES128"), ("privacyPassphrase", "page-priv-1"),
                    ("Apply", "Apply")])
            wait(lambda: snmp_v3("pageuser", "page-auth-1", "page-priv-1") is not None,
                 "snmpget -v3 with the SNMP page's user is not answered", 30)

            # The basic level: the administrator password (its confirmation checked), then Finish;
            # afterwards the pages want it.
            b = Walk(os.path.join(root, "basic"))
            start(b)
            b.post([("level", "BASIC"), ("Next", "Next")])
            b.expect("/password.html")
            body = b.post([("passwd", BASIC_PASSWORD), ("confirmpassword", BASIC_PASSWORD + "x"), ("Next", "Next")])
            if DIFFERS not in body:
                fail("a confirmation that differs gave:\n" + body)
            b.post([("ok", "OK")])
            b.expect("/password.html")
            b.post([("passwd", BASIC_PASSWORD), ("confirmpassword", BASIC_PASSWORD), ("Next", "Next")])
            b.expect("/review.html")
            body = b.post([("Finish", "Finish")])
            if APPLIED not in body:
                fail("the basic Finish gave:\n" + body)
            code, body = curl("/password.html", os.path.join(root, "stranger"))
            if code == 200 and "passwd" in body:
                fail("the password page was served without the new password")
            # The pages that take the password in the request: the new one admits, another not.
            code, body = curl("/snmp_creds.html", os.path.join(root, "admin2"), "-u", "admin:" + BASIC_PASSWORD)
            if code != 200 or "snmpv1v2config" not in body or BASIC_PASSWORD in body:
                fail("the SNMP page with the new password gave %d:\n%s" % (code, body))
            code, body = curl("/snmp_creds.html", os.path.join(root, "admin3"), "-u", "admin:" + BASIC_PASSWORD + "x")
            if code == 200 and "snmpv1v2config" in body:
                fail("the SNMP page was served with a wrong password")
            print("security wizard end to end: ok")
        finally:
            printer.stop()


main()
