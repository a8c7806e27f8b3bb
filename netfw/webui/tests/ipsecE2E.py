#!/usr/bin/env python3
"""The IPsec/firewall pages as an administrator walks them: zvkhost on a fresh run folder in a
network namespace of its own, curl with a cookie jar (each page's CSRFToken and wizard id) from a
second address. "Add Rule...", a predefined address template, a predefined service template and
"DROP" to "Finish" and the confirmation page: the rule is on the main page, also after a restart,
and the console's "ipsec-config" follows the policy's switch; the delete page removes it. A stale
page gets the wizard's error page; bad timers give their texts and change nothing; every page
renders in chromium (HTTPS and HTTP) to a picture of more than one colour; without the
administrator's password every page and post is refused. The card's syslog server (socat on an
address of its own), with the security audit switched on by snmpset from a third address, gets
the policy's audits, each naming the browser's address; neither it nor the card's output ever
shows a key.

    ipsecE2E.py ZVKHOST"""
import os
import re
import subprocess
import sys
import time

from webuiE2E import (ADMIN, BASE, BROWSER, CARD, CURRENT, MANAGER, PASSWORD, SYSLOG, AuditLog, curl as page_request,
                      fail, form_data, listening, listing, set_password, token, wait)
from pageShot import pages_colours
from zvkPrinter import Printer, run_folder

WIZARD_ERROR = "Another browser is running a wizard"
PAGES = ["/ipsec_main.htm", "/ipsec_delete.htm", "/ipsec_confirm.htm", "/ipsec_advanced.htm", "/ipsec_addrtmpl.htm",
         "/ipsec_sertmpl.htm", "/ipsec_tmpldel.htm", "/ipsec_action.htm", "/ipsec_summary.htm", "/ipsec_tmpl.htm",
         "/ipsec_creipsec.htm", "/ipsec_defview.htm", "/ipsec_proto.htm", "/ipsec_mankey.htm", "/ipsec_creaddress.htm",
         "/ipsec_cresrv.htm", "/ipsec_selcustsrv.htm", "/ipsec_addcustsrv.htm", "/ipsec_viewId.htm",
         "/ipsec_idenauth.htm", "/ipsec_ikeauth.htm", "/ipsec_dhgroup.htm", "/ipsec_ikeadvanced.htm", "/ipsec_view.htm",
         "/ipsec_SrvTempview.htm", "/ipsec_srvdetails.htm"]
# The pre-shared keys of the IKE template.
PSK_LOCAL = "local-psk-7f3a"
PSK_REMOTE = "remote-psk-91c2"
# The manual keys of the protect rule: AES-128 and HMAC-SHA-256, as hexadecimal text.
ENC_KEY = "112233445566778899aabbccddeeff11"
AUTH_KEY = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"


def curl(path, jar, *args):
    return page_request(path, jar, *args, limit=60)


def hide(page):
    m = re.search(r'name="Hide" value="(\d+)"', page)
    return m.group(1) if m else None


class Walk:
    """One browser (the curl command it runs, the card's URL): the page it is on, and posts of
    that page's form."""

    def __init__(self, jar, base=BASE, browser=BROWSER):
        self.jar, self.base, self.browser, self.path, self.page, self.headers = jar, base, browser, None, "", ""

    def get(self, path):
        return page_request(path, self.jar, base=self.base, browser=self.browser, limit=60)

    def open(self, path):
        code, self.page = self.get(path)
        if code != 200 or token(self.page) is None:
            fail("%s gave %d without its form:\n%s" % (path, code, self.page))
        self.path = path
        return self.page

    def post(self, fields, stale=False, redirected=False):
        h = hide(self.page)
        if h is not None:
            fields = fields + [("Hide", str(int(h) + 1) if stale else h)]
        headers = os.path.join(os.path.dirname(self.jar), "headers")
        r = subprocess.run([*self.browser, "-s", "-k", "-m", "60", "-L", "-c", self.jar, "-b", self.jar, "-D", headers,
                            "-o", "-", "-w", "\n%{url_effective}\n%{http_code}",
                            *form_data(fields + [("CSRFToken", token(self.page))]), self.base + self.path + "/config"],
                           capture_output=True, timeout=120)
        body, url, code = r.stdout.decode(errors="replace").rsplit("\n", 2)
        self.headers = open(headers, errors="replace").read() if os.path.exists(headers) else ""
        if redirected and int(code or 0) in (301, 302, 303) and "Location:" in self.headers:
            # The policy was re-applied: the web server listens again shortly after.
            target = re.search(r"Location: https?://[^/]+(\S+)", self.headers).group(1)
            wait(lambda: self.get(target)[0] == 200, "%s does not answer after the commit" % target, 90)
            return self.open(target)
        if int(code or 0) != 200:
            fail("%s: the post gave %s at %s:\n%s\n%s" % (self.path, code, url, self.headers, body))
        self.page = body
        m = re.search(r'<form method="post" action="([^"]+)/config"', body)
        self.path = m.group(1) if m else re.sub(r"^https?://[^/]+", "", url)
        return body

    def expect(self, path):
        if self.path.lstrip("/") != path.lstrip("/"):
            fail("expected %s, the browser is on %s:\n%s" % (path, self.path, self.page))

    def back(self, path):
        """OK on the error page: back to the wizard step it names (a wizard page opened by its
        address shows the main page in its place)."""
        self.expect("/error_back.htm")
        self.post([("ok", "OK")])
        self.expect(path)


def to_template_list(w):
    """"Add Rule..." and the steps to the IPsec template list: a predefined address template, all
    services, "PROTECT"."""
    w.open("/ipsec_main.htm")
    w.post([("action_list", "ALLOW"), ("ipsec_addrule", "Add Rule...")])
    w.expect("/ipsec_addrtmpl.htm")
    w.post([("addrlist", "3"), ("CfgIdName", "All IPv6 Addresses"), ("Next", "Next")])
    w.expect("/ipsec_sertmpl.htm")
    w.post([("ServiceTemplates", "1"), ("SvrTmpName", "All Services"), ("Next", "Next")])
    w.expect("/ipsec_action.htm")
    w.post([("ipsec_action", "PROTECT"), ("Next", "Next")])
    w.expect("/ipsec_tmpl.htm")


def card_up(printer):
    printer.wait_line("Finished with Netvora Startup", 120)
    wait(lambda: listening(443), "port 443 does not listen", 120)
    printer.wait_console(60)


def ipsec_state(password=None):
    text = listing(password)
    m = re.search(r"IPsec Config\s*:\s*(\w+)", text)
    if m is None:
        fail("the listing has no ipsec-config line:\n" + "\n".join(l for l in text.splitlines() if "psec" in l.lower()))
    return {"Enabled": "1", "Disabled": "0"}.get(m.group(1), m.group(1))


def rule_rows(page):
    """The action cells of the main page's rows that hold a rule."""
    return re.findall(r"<td>(Drop|Allow)</td></tr>", page)


def option_value(page, select, text):
    """The value of the option named text in a select of the page."""
    m = re.search(r'<select name="%s".*?</select>' % select, page, re.S | re.I)
    if m is None:
        fail("the page has no %s list:\n%s" % (select, page))
    o = re.search(r'<option value="([^"]*)"[^>]*>%s\s*<' % re.escape(text), m.group(0), re.I)
    if o is None:
        fail("the %s list has no %r:\n%s" % (select, text, m.group(0)))
    return o.group(1)


def no_key(page, where):
    for key in (ENC_KEY, AUTH_KEY, bytes.fromhex(ENC_KEY).decode("latin-1")):
        if key in page:
            fail("%s shows a key:\n%s" % (where, page))


def keys_logged(text):
    """The keys of the test (each text, the manual keys also as the bytes they stand for) found in
    a log."""
    keys = [PSK_LOCAL, PSK_REMOTE, ENC_KEY, AUTH_KEY, bytes.fromhex(ENC_KEY).decode("latin-1"),
            bytes.fromhex(AUTH_KEY).decode("latin-1")]
    return [k for k in keys if k in text]


def protect_walk(w):
    """A protect rule: a new address template (the own address, the peer's subnet), a predefined
    service template, "PROTECT", a new manually keyed IPsec template, the summary and Finish."""
    w.open("/ipsec_main.htm")
    w.post([("action_list", "ALLOW"), ("ipsec_addrule", "Add Rule...")])
    w.expect("/ipsec_addrtmpl.htm")
    w.post([("addrlist", "1"), ("CfgIdName", "0"), ("New", "New...")])
    w.expect("/ipsec_creaddress.htm")
    # The card's own address: the list's first row.
    own = re.search(r'<select name="IPv4addr_list".*?<option value="([^"]+)"', w.page, re.S | re.I)
    if own is None:
        fail("the own-address list is empty:\n" + w.page)
    own = own.group(1)
    fields = [("addrtmpname", "Peer net"), ("IPaddr_local", "IPL"), ("ipAddress", own), ("IPaddr_remote", "IPRPREFX"),
              ("IPAddrprefix", "10.99.0.0"), ("IPAddrpreto", "24"), ("Ok", "OK")]
    # A bad value gives its text and stores nothing.
    body = w.post([(k, "10.99.0.300" if k == "IPAddrprefix" else v) for k, v in fields])
    if "Invalid IP address." not in body:
        fail("a bad prefix gave:\n" + body)
    w.back("/ipsec_creaddress.htm")
    w.post(fields)
    w.expect("/ipsec_addrtmpl.htm")
    if w.page.count(">Peer net<") != 1:
        fail("the address list does not show the new template once:\n" + w.page)
    position = option_value(w.page, "addrlist", "Peer net")
    w.post([("addrlist", position), ("CfgIdName", "Peer net"), ("Next", "Next")])
    w.expect("/ipsec_sertmpl.htm")
    # A new service template with a custom service.
    w.post([("ServiceTemplates", "1"), ("SvrTmpName", "0"), ("New", "New...")])
    w.expect("/ipsec_cresrv.htm")
    w.post([("IPsecTemplateName", "Web svc"), ("SelectSrv", "Select Services...")])
    w.expect("/ipsec_selcustsrv.htm")
    w.post([("MngCusSrv", "Manage Custom Services...")])
    w.expect("/ipsec_addcustsrv.htm")
    service = [("IPsec_CustServiceName", "Admin web"), ("IPsec_protocol", "TCP"), ("IPsec_service", "LOCALSRV"),
               ("IPsec_sourceports", "SINGPORT"), ("LocalSinglePort", "8443"), ("IPsec_destports", "ALLPORT")]
    icmp = [(k, "ICMPv4" if k == "IPsec_protocol" else v) for k, v in service]
    body = w.post(icmp + [("ICMP_MsgType", ""), ("IPsec_Add", "Add >>")])
    if "Invalid ICMP message type." not in body:
        fail("an ICMP service without its type gave:\n" + body)
    w.back("/ipsec_addcustsrv.htm")
    w.post(service + [("IPsec_Add", "Add >>")])
    w.expect("/ipsec_addcustsrv.htm")
    if ">Admin web<" not in w.page:
        fail("the pending service is not listed:\n" + w.page)
    w.post([("Ok", "OK")])
    w.expect("/ipsec_selcustsrv.htm")
    w.post([("Cancel", "Cancel")])
    w.expect("/ipsec_cresrv.htm")
    w.post([("IPsecTemplateName", "Web svc"), ("SelectSrv", "Select Services...")])
    box = re.search(r'name="([^"]*rowOne)" value="on"[^>]*/></td><td>Admin web<', w.page)
    if box is None:
        fail("the selection does not offer the custom service:\n" + w.page)
    w.post([(box.group(1), "on"), ("Ok", "OK")])
    w.expect("/ipsec_cresrv.htm")
    if "Admin web" not in w.page:
        fail("the editor does not list the chosen service:\n" + w.page)
    w.post([("IPsecTemplateName", "Web svc"), ("Ok", "OK")])
    w.expect("/ipsec_sertmpl.htm")
    position = option_value(w.page, "ServiceTemplates", "Web svc")
    w.post([("ServiceTemplates", position), ("SvrTmpName", "Web svc"), ("Next", "Next")])
    w.expect("/ipsec_action.htm")
    w.post([("ipsec_action", "PROTECT"), ("Next", "Next")])
    w.expect("/ipsec_tmpl.htm")
    w.post([("ipsecTemplates", "0"), ("CfgIdName", "0"), ("New", "New...")])
    w.expect("/ipsec_creipsec.htm")
    w.post([("IPsecTemplateName", "Peer keys"), ("IPsec_Authtype", "IPSMAN"), ("ipsec_IKEVersion", "v2"),
            ("ipsec_IKEdefLst", "5"), ("Next", "Next")])
    w.expect("/ipsec_proto.htm")
    w.post([("IPsec_EncType", "TUNNEL"), ("IPsec_TPLA", own), ("IPsec_TPA", "10.99.0.1"), ("IPsec_ESP", "on"),
            ("IPsec_aes128", "on"), ("IPsec_hashsha256", "on"), ("Next", "Next")])
    w.expect("/ipsec_mankey.htm")
    keys = [("IPsec_keyformat", "HEX"), ("IPsec_encrin", ENC_KEY), ("IPsec_encrout", ENC_KEY),
            ("IPsec_hashin", AUTH_KEY), ("IPsec_hashout", AUTH_KEY), ("Next", "Next")]
    body = w.post([("IPsec_SPIformat", "HEX"), ("IPsec_espin", "FFFFFFFF"), ("IPsec_espout", "12d")] + keys)
    if "Invalid SPI." not in body:
        fail("SPI FFFFFFFF gave:\n" + body)
    no_key(body, "the SPI error")
    w.back("/ipsec_mankey.htm")
    no_key(w.page, "the manual keys page")
    w.post([("IPsec_SPIformat", "DECIMAL"), ("IPsec_espin", "300"), ("IPsec_espout", "301")] + keys)
    w.expect("/ipsec_tmpl.htm")
    slot = option_value(w.page, "ipsecTemplates", "Peer keys")
    w.post([("ipsecTemplates", slot), ("CfgIdName", "Peer keys"), ("Next", "Next")])
    w.expect("/ipsec_summary.htm")
    w.post([("Finish", "Finish")])
    w.expect("/ipsec_confirm.htm")
    w.post([("IPsec_confirm", "YES"), ("IPsec_Failsafeconfirm", "YES"), ("yes", "Yes")], redirected=True)
    w.expect("/ipsec_main.htm")
    if "Peer keys" not in w.page:
        fail("the main page does not show the protect rule:\n" + w.page)
    views_of_rule(w, "2")
    for path in PAGES:
        code, body = curl(path, w.jar)
        no_key(body, path)


def hidden_fields(page, *names):
    """The hidden fields of the page's form, as a browser posts them."""
    out = []
    for name in names:
        m = re.search(r'name="%s" value="([^"]*)"' % name, page)
        if m is None:
            fail("the page has no field %s:\n%s" % (name, page))
        out.append((name, m.group(1)))
    return out


def views_of_rule(w, n):
    """The main page's links to the views of rule n: the template details and the service
    template of the protect rule, each with "Modify Template..." (a wizard of its own, left by
    Cancel), and OK back to the main page."""
    for link in ("/ipsec_viewId.htm?", "/ipsec_SrvTempview.htm?", "/ipsec_view.htm?"):
        if 'href="%s%s"' % (link, n) not in w.page:
            fail("the main page has no link %s%s:\n%s" % (link, n, w.page))
    w.open("/ipsec_view.htm?" + n)
    for text in ("Peer keys", "300 (decimal)", "301 (decimal)", "10.99.0.1", 'name="MdfyTmpl"'):
        if text not in w.page:
            fail("the template view of rule %s lacks %r:\n%s" % (n, text, w.page))
    no_key(w.page, "the template view")
    w.path = "/ipsec_view.htm"
    w.post([("ok", "OK")] + hidden_fields(w.page, "bkpge", "tmplName", "ruleidx"))
    w.expect("/ipsec_main.htm")
    w.open("/ipsec_view.htm?" + n)
    w.path = "/ipsec_view.htm"
    w.post([("MdfyTmpl", "Modify Template")] + hidden_fields(w.page, "bkpge", "tmplName", "ruleidx"))
    w.expect("/ipsec_creipsec.htm")
    if 'value="Peer keys"' not in w.page:
        fail("the modification does not name the rule's template:\n" + w.page)
    w.post([("IPsecTemplateName", "Peer keys"), ("Cancel", "Cancel")])
    w.expect("/ipsec_main.htm")
    w.open("/ipsec_SrvTempview.htm?" + n)
    for text in ("Web svc", "Admin web", "TCP", "8443", "All ports", 'name="MdfyTmpl"'):
        if text not in w.page:
            fail("the service template view of rule %s lacks %r:\n%s" % (n, text, w.page))
    w.path = "/ipsec_SrvTempview.htm"
    w.post([("MdfyTmpl", "Modify Template")] + hidden_fields(w.page, "bkpge"))
    w.expect("/ipsec_cresrv.htm")
    if "Web svc" not in w.page:
        fail("the service template modification does not name the template:\n" + w.page)
    w.post([("Cancel", "Cancel")])
    w.expect("/ipsec_main.htm")
    # The first rule drops: its template view shows no template.
    code, body = curl("/ipsec_view.htm?1", w.jar)
    if code != 200 or token(body) is None or "Peer keys" in body:
        fail("the view of the drop rule gave %d:\n%s" % (code, body))


def no_psk(page, where):
    for key in (PSK_LOCAL, PSK_REMOTE):
        if key in page:
            fail("%s shows a pre-shared key:\n%s" % (where, page))


def ike_walk(w):
    """A new IKEv2 template with pre-shared keys: the identity page (a bad identity refused, the
    keys never shown, the posted mask keeping them), phase 1 (a bad lifetime refused), the groups
    page, the protocols page's store; then the wizard is left."""
    to_template_list(w)
    w.post([("ipsecTemplates", "0"), ("CfgIdName", "0"), ("New", "New...")])
    w.expect("/ipsec_creipsec.htm")
    w.post([("IPsecTemplateName", "Peer IKE"), ("IPsec_Authtype", "IPSIKEV"), ("ipsec_IKEVersion", "v2"),
            ("ipsec_IKEdefLst", "5"), ("Next", "Next")])
    w.expect("/ipsec_idenauth.htm")
    # The Kerberos settings from the identity page; their check fails without an SNTP server and
    # leads back to the identity page.
    w.post([("Krb_view", "View...")])
    w.expect("/ipsec_view.htm")
    if "KDC server" not in w.page or 'name="Validate"' not in w.page:
        fail("the Kerberos view gave:\n" + w.page)
    w.post([("Validate", "Validate")] + hidden_fields(w.page, "bkpge", "tmplName", "ruleidx"))
    if "could not be set from the SNTP server" not in w.page:
        fail("the Kerberos check without a server gave:\n" + w.page)
    w.post([("ok", "OK")])
    w.expect("/ipsec_idenauth.htm")
    identity = [("IPsec_Dynakey", "PRESHARE"), ("ipsec_LCLIdenType", "FQDN"), ("IPsec_LCLKeyT", "ASCII"),
                ("IPsec_Dynakey_remote", "RM_PRESHARE"), ("ipsec_RMIdenType", "FQDN"),
                ("IPsec_RMIdentity", "peer.example.test"), ("IPsec_KeyT", "RM_ASCII")]
    body = w.post(identity + [("IPsec_LCLIdentity", ""), ("IPsec_presharekey", PSK_LOCAL),
                              ("IPsec_RM_key", PSK_REMOTE), ("Next", "Next")])
    if "Invalid local identity." not in body:
        fail("an empty local identity gave:\n" + body)
    no_psk(body, "the identity error")
    w.back("/ipsec_idenauth.htm")
    no_psk(w.page, "the identity page")
    if w.page.count('value="**********"') != 2:
        fail("the identity page does not mask both keys:\n" + w.page)
    # The masks posted back keep the keys: the key checks pass.
    w.post(identity + [("IPsec_LCLIdentity", "printer.example.test"), ("IPsec_presharekey", "**********"),
                       ("IPsec_RM_key", "**********"), ("Next", "Next")])
    w.expect("/ipsec_ikeauth.htm")
    phase1 = [("IPsec_aes256", "on"), ("IPsec_sha256", "on")]
    body = w.post(phase1 + [("IPsec_satime", "0600"), ("Next", "Next")])
    if "Invalid SA lifetime." not in body or "at most 86400" not in body:
        fail("lifetime 0600 gave:\n" + body)
    w.back("/ipsec_ikeauth.htm")
    w.post(phase1 + [("IPsec_satime", "3600"), ("IPsec_edit", "Edit")])
    w.expect("/ipsec_dhgroup.htm")
    if 'name="IPsec_dh19"' not in w.page:
        fail("an IKEv2 template is not offered group 19:\n" + w.page)
    w.post([("IPsec_dh14", "on"), ("IPsec_dh19", "on"), ("Ok", "OK")])
    w.expect("/ipsec_ikeauth.htm")
    if "Group 19" not in w.page or "Group 14" not in w.page:
        fail("the phase-1 page does not list the chosen groups:\n" + w.page)
    w.post(phase1 + [("IPsec_satime", "3600"), ("Next", "Next")])
    w.expect("/ipsec_proto.htm")
    w.post([("IPsec_EncType", "TRANS"), ("IPsec_ESP", "on"), ("IPsec_aes128", "on"), ("IPsec_hashsha256", "on"),
            ("IPsec_saltime", "3600"), ("IPsec_salkb", "0"), ("Next", "Next")])
    w.expect("/ipsec_tmpl.htm")
    option_value(w.page, "ipsecTemplates", "Peer IKE")
    for path in PAGES:
        code, body = curl(path, w.jar)
        no_psk(body, path)
    w.post([("ipsecTemplates", "0"), ("CfgIdName", "0"), ("Cancel", "Cancel")])


def delete_used_template(w):
    """The IPsec template the stored rule uses cannot be deleted."""
    to_template_list(w)
    slot = option_value(w.page, "ipsecTemplates", "Peer keys")
    w.post([("ipsecTemplates", slot), ("CfgIdName", "Peer keys"), ("Delete", "Delete")])
    w.expect("/ipsec_tmpldel.htm")
    body = w.post([("yes", "Yes")])
    if "The template is used by a rule." not in body or "Delete the rule before its template." not in body:
        fail("deleting a used template gave:\n" + body)
    w.back("/ipsec_tmpl.htm")
    option_value(w.page, "ipsecTemplates", "Peer keys")
    w.post([("ipsecTemplates", slot), ("CfgIdName", "Peer keys"), ("Cancel", "Cancel")])


def main():
    host = sys.argv[1]
    for address in (CARD, ADMIN, SYSLOG, MANAGER):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("webui-ipsec") as root:
        audits = AuditLog(root)
        syslog = audits.text
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        outputs = [printer]
        try:
            card_up(printer)
            # The security audit on, by a manager of another address than the browser's.
            audits.on()
            jar = os.path.join(root, "jar")
            end = time.time() + 60
            while curl("/ipsec_main.htm", jar)[0] != 200 and time.time() < end:
                time.sleep(1)

            # Every page renders in chromium, over HTTPS and over HTTP.
            shots = os.path.join(root, "shots")
            os.makedirs(shots, exist_ok=True)
            urls = ["%s://%s%s" % (scheme, CARD, path) for scheme in ("https", "http") for path in PAGES]
            for url, colours in zip(urls, pages_colours(urls, shots)):
                if colours < 2:
                    fail("%s: chromium's picture has %d colours" % (url, colours))

            # The wizard from "Add Rule..." to "Finish".
            w = Walk(jar)
            w.open("/ipsec_main.htm")
            if rule_rows(w.page):
                fail("a fresh card shows rules:\n" + w.page)
            w.post([("action_list", "ALLOW"), ("ipsec_addrule", "Add Rule...")])
            w.expect("/ipsec_addrtmpl.htm")
            if not re.search(r"Set-Cookie: ipsecwizardid=%s" % hide(w.page), w.headers, re.I):
                fail("the address page sets no wizard cookie:\n" + w.headers)
            if not re.search(r'value="3"[^>]*>All IPv6 Addresses', w.page):
                fail("the address list lacks the predefined templates:\n" + w.page)
            # A stale page changes nothing.
            body = w.post([("addrlist", "3"), ("CfgIdName", "All IPv6 Addresses"), ("Next", "Next")], stale=True)
            if WIZARD_ERROR not in body:
                fail("a stale address page gave:\n" + body)
            # A wizard page opened by its address shows the main page; "Add Rule..." again (the
            # browser holds the wizard's cookie) restarts the wizard at once.
            code, body = curl("/ipsec_addrtmpl.htm", w.jar)
            if code != 200 or 'action="/ipsec_main.htm/config"' not in body or 'name="Hide"' in body:
                fail("the address page opened by its address gave %d:\n%s" % (code, body))
            w.open("/ipsec_main.htm")
            w.post([("action_list", "ALLOW"), ("ipsec_addrule", "Add Rule...")])
            w.expect("/ipsec_addrtmpl.htm")
            w.post([("addrlist", "3"), ("CfgIdName", "All IPv6 Addresses"), ("Next", "Next")])
            w.expect("/ipsec_sertmpl.htm")
            w.post([("ServiceTemplates", "1"), ("SvrTmpName", "All Services"), ("Next", "Next")])
            w.expect("/ipsec_action.htm")
            w.post([("ipsec_action", "DROP"), ("Next", "Next")])
            w.expect("/ipsec_summary.htm")
            w.post([("Finish", "Finish")])
            w.expect("/ipsec_confirm.htm")
            w.post([("IPsec_confirm", "YES"), ("IPsec_Failsafeconfirm", "YES"), ("yes", "Yes")], redirected=True)
            w.expect("/ipsec_main.htm")
            if rule_rows(w.page) != ["Drop"]:
                fail("the main page does not show the new rule:\n" + w.page)
            if ipsec_state() != "1":
                fail("the console's ipsec-config is not 1 after the confirmation")

            # A protect rule with a manually keyed template.
            protect_walk(w)

            # An IKEv2 template keyed by pre-shared keys.
            ike_walk(w)

            # The switch off by the main page's box (not posted: unticked).
            w.open("/ipsec_main.htm")
            rows = re.findall(r'name="([\d.]+)RuleNo" value="(\d+)"', w.page)
            posted = [(p + "RuleNo", v) for p, v in rows] + [(rows[0][0] + "ruleEnable", "on")]
            w.post(posted + [("action_list", "ALLOW"), ("ipsec_apply", "Apply")])
            if "The settings were applied." not in w.page:
                fail("Apply gave:\n" + w.page)
            wait(lambda: ipsec_state() == "0", "the console's ipsec-config does not follow the box", 60)

            # Bad timers give their texts and change nothing.
            w.open("/ipsec_advanced.htm")
            before = re.search(r'name="IPsec_retries" value="(\d*)"', w.page).group(1)
            w.post([("IPsec_retries", "21"), ("IPsec_interval", "2"), ("IPsec_DPD", "30"), ("Apply", "Apply")])
            if "Invalid IKE retransmission count" not in w.page:
                fail("retries 21 gave:\n" + w.page)
            w.open("/ipsec_advanced.htm")
            w.post([("IPsec_retries", "3"), ("IPsec_interval", "2"), ("IPsec_DPD", "101"), ("Apply", "Apply")])
            if "must be from 30 to 100 seconds" not in w.page:
                fail("DPD 101 gave:\n" + w.page)
            w.open("/ipsec_advanced.htm")
            if 'name="IPsec_retries" value="%s"' % before not in w.page:
                fail("a refused post changed the retries:\n" + w.page)

            # The rule stays over a restart.
            printer.stop()
            printer = Printer(host, root)
            CURRENT[:] = [printer]
            outputs.append(printer)
            card_up(printer)
            w.open("/ipsec_main.htm")
            if rule_rows(w.page) != ["Drop"] or "Peer keys" not in w.page:
                fail("after a restart the main page shows:\n" + w.page)
            to_template_list(w)
            option_value(w.page, "ipsecTemplates", "Peer keys")
            no_key(w.page, "the template list after a restart")
            w.post([("ipsecTemplates", "0"), ("CfgIdName", "0"), ("Cancel", "Cancel")])
            # The protect rule's views after the restart.
            code, body = curl("/ipsec_view.htm?2", w.jar)
            if code != 200 or "Peer keys" not in body or "300 (decimal)" not in body:
                fail("the template view of the protect rule after a restart gave %d:\n%s" % (code, body))
            no_key(body, "the template view after a restart")
            code, body = curl("/ipsec_SrvTempview.htm?2", w.jar)
            if code != 200 or "Web svc" not in body or "Admin web" not in body:
                fail("the service template view of the protect rule after a restart gave %d:\n%s" % (code, body))
            # The protect rule (the second user rule) on the address template view.
            code, body = curl("/ipsec_viewId.htm?2", w.jar)
            if code != 200 or "Peer net" not in body or "10.99.0.0" not in body or 'name="MdfyTmpl"' not in body:
                fail("the address template view of the protect rule gave %d:\n%s" % (code, body))
            delete_used_template(w)

            # The delete page removes it.
            w.open("/ipsec_delete.htm")
            first = re.search(r'name="([\d.]+)ruleDelete"', w.page)
            if first is None:
                fail("the delete page has no rows:\n" + w.page)
            w.post([(first.group(1) + "ruleDelete", "on"), ("Delete_Ok", "Ok")])
            w.open("/ipsec_main.htm")
            if rule_rows(w.page):
                fail("the deleted rule is still shown:\n" + w.page)

            # Without the administrator's password every page and post is refused.
            set_password(PASSWORD)
            listing(PASSWORD)
            stranger = os.path.join(root, "stranger")
            wait(lambda: 'action="/ipsec_main.htm/config"' not in curl("/ipsec_main.htm", stranger)[1],
                 "the main page is still served without the password", 60)
            for path in PAGES:
                code, body = curl(path, stranger)
                if code == 200 and 'action="%s/config"' % path in body:
                    fail("%s was served without the password" % path)
                code, body = curl(path + "/config", stranger, "--data-urlencode", "ipsec_addrule=Add")
                if code == 200 and "<form" in body:
                    fail("a post to %s was taken without the password" % path)
            # No key in a log: the syslog server got the pages' changes, the keys of none.
            wait(lambda: "modified through the use of WebUI" in syslog(), "the syslog server got no change by the pages",
                 30)
            # The policy's audits, each naming the browser's address (not the manager's, who
            # changed the configuration before).
            audits.expect(["IPsec/Firewall rule added; rule=1 ", "IPsec/Firewall enabled; ",
                           'IPsec/Firewall address policy added; policy_name="Peer net" ',
                           'IPsec/Firewall service policy added; policy_name="Web svc" ',
                           'IPsec policy added; policy_name="Peer keys" item=authentication_method value=Manual_keys ',
                           "IPsec/Firewall rule added; rule=2 ", "IPsec/Firewall disabled; "])
            printer.stop()
            CURRENT[:] = []  # stopped: a failure below shows no console
            for p in outputs:
                p.finish()
            found = keys_logged(syslog())
            if found:
                fail("the syslog server got keys %r:\n%s" % (found, syslog()))
            found = keys_logged("\n".join(l for p in outputs for l in p.lines))
            if found:
                fail("the card's output shows keys %r" % found)
            print("IPsec pages end to end: ok")
        finally:
            printer.stop()
            audits.stop()


if __name__ == "__main__":
    main()
