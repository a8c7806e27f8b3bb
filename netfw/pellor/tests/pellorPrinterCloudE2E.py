#!/usr/bin/env python3
"""The cloud connector on `./run printer --printer-cloud` (a namespace of this test's own stands
for the machine, the card on a network of its own): snmpget reads through the card that the
printer offers the cloud service and that the cloud manager published its status to the printer
(opt-in, connection control and web services, each plus one; the interface 0 while
unregistered); "/DevMgmt/DiscoveryTree.xml" from the network is the printer's tree with the
card's cloud entry spliced in, well-formed, each entry once; an opt-out and an opt-in PUT on
"/Pellor/PellorConfigDyn.xml" reach the printer's opt-in object; Register on "/cloudconfig.htm"
(curl with a cookie jar and the form's token) leads to the progress page, which follows the
registration to its end, here "could not be reached" (the stack hosts lead to the machine's end
of the link, where no cloud listens), and the main page offers Register again; then, with the
HTTPS cloud stand-in listening there under a certificate of the test's CA, which the printer was
given as the second of two trust anchors (--cloud-ca), Register reaches the stand-in (the
registration and the service switches), the progress page waits for the welcome page, and its
Cancel withdraws the registration and offers Register again; the printer id's key is never in
the printer's output; a "languageChange"
notification, pending and occurred, is answered "202 Accepted" without a body (no tunnel: the
event's tries are refused). The printer stops in order.
Every wait has a deadline.

    pellorPrinterCloudE2E.py ZVKHOST CLOUDHOST"""
import base64
import os
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

from zvkPrinter import Printer, run_folder

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../.."))
LINE = re.compile(r"^printer: the card is at (192\.0\.2\.\d+) \(through ")
# The printer's own PML objects through the card's SNMP agent (the private PML subtree).
PML = ".1.3.6.1.4.1.32473.2.3.9.4.2."
SUPPORT, OPT_IN, CONNECTION, WEB_SERVICES, INTERFACE = (PML + "1.1.25.%d.0" % n for n in (31, 19, 20, 24, 25))
QDM = "{http://www.qvimaging.example/schemas/qvimaging/con/qdm/2010/12/07}"
DD = "{http://www.qvimaging.example/schemas/qvimaging/con/dictionaries/1.0/}"
CURRENT = []


def fail(text):
    for p in CURRENT:
        text += "\n-- the printer printed:\n" + "\n".join(p.lines[-300:])
    sys.exit("FAIL: " + text)


def wait(check, what, deadline=60):
    end = time.time() + deadline
    while True:
        value = check()
        if value:
            return value
        if time.time() > end:
            fail(what() if callable(what) else what)
        time.sleep(0.5)


def snmpget(card, *oids):
    """The integers snmpget reads (None for a value that is none)."""
    r = subprocess.run(["snmpget", "-m", "", "-On", "-Oqv", "-r1", "-t5", "-v2c", "-c", "public", card, *oids],
                       capture_output=True, text=True, timeout=60)
    values = r.stdout.split()
    if r.returncode != 0 or len(values) != len(oids):
        return [None] * len(oids)
    return [int(v) if re.fullmatch(r"-?\d+", v) else None for v in values]


def curl(url, *args):
    r = subprocess.run(["curl", "-sk", "-m", "40", "-w", "\n%{http_code}", *args, url], capture_output=True)
    body, _, code = r.stdout.decode(errors="replace").rpartition("\n")
    return code, body


def address(card):
    """The cloud address text the card last set to the printer, after its two-byte prefix."""
    r = subprocess.run(["snmpget", "-m", "", "-Oqvx", "-r1", "-t5", "-v2c", "-c", "public", card, PML + "1.1.25.21.0"],
                       capture_output=True, text=True, timeout=60)
    try:
        raw = bytes.fromhex(r.stdout.replace('"', "").replace("\n", " "))
    except ValueError:
        return "(no answer: %r)" % r.stdout
    return raw[2:].decode(errors="replace") if raw[:2] == b"\x01\x15" else "(no symbol-set prefix: %r)" % raw


def opt_in(card, value):
    body = ("<ep:PellorConfigDyn><ep:AllowedServices><ep:OptIn>%s</ep:OptIn></ep:AllowedServices>"
            "</ep:PellorConfigDyn>" % value)
    code, answer = curl("https://%s/Pellor/PellorConfigDyn.xml" % card, "-X", "PUT", "-H", "Content-Type: text/xml",
                        "--data-binary", body)
    if code != "200":
        fail("the opt-%s PUT gave %s %s" % ("in" if value == "enabled" else "out", code, answer))


def page(card, path, jar, *args):
    """A page of the card as a browser with a cookie jar gets it; (code, body, Location)."""
    r = subprocess.run(["curl", "-sk", "-m", "60", "-b", jar, "-c", jar, "-D", jar + ".head", "-w", "\n%{http_code}",
                        *args, "https://%s%s" % (card, path)], capture_output=True)
    body, _, code = r.stdout.decode(errors="replace").rpartition("\n")
    with open(jar + ".head", errors="replace") as f:
        moved = re.search(r"^Location:\s*(\S+)", f.read(), re.M | re.I)
    return code, body, moved.group(1) if moved else ""


def press(card, path, jar, button, fields=()):
    """The page's form posted back with its token, the fields and the button."""
    code, body, _ = page(card, path, jar)
    token = re.search(r'name="CSRFToken" value="([^"]*)"', body)
    if code != "200" or token is None:
        fail("%s gave %s without its form:\n%s" % (path, code, body[:2000]))
    data = []
    for k, v in list(fields) + [(button, button), ("CSRFToken", token.group(1))]:
        data += ["--data-urlencode", "%s=%s" % (k, v)]
    return page(card, path + "/config", jar, *data)


def make_certificates(folder, cloud_host):
    """A CA of the test's with the cloud host's certificate, a CA that signed nothing, and the
    printer's anchors file: that one first, the test's CA second."""
    os.makedirs(folder)
    subprocess.run(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
        " -subj /CN=CloudTestCA -days 2 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
        " -nodes -keyout other.key -out other.pem -subj /CN=OtherCA -days 2 && openssl req -newkey ec -pkeyopt"
        " ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr -subj /CN=%s && printf"
        " 'subjectAltName=DNS:%s\\n' > san.ext && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key"
        " -CAcreateserial -out srv.pem -days 2 -extfile san.ext && cat other.pem ca.pem > anchors.pem"
        % (cloud_host, cloud_host), shell=True, cwd=folder, check=True, capture_output=True)
    return os.path.join(folder, "anchors.pem")


def requests_of(folder):
    """The request lines the cloud stand-in took, in order."""
    lines, n = [], 1
    while os.path.exists(os.path.join(folder, "req-%d.txt" % n)):
        with open(os.path.join(folder, "req-%d.txt" % n), errors="replace") as f:
            lines.append(f.readline().strip())
        n += 1
    return lines


def main():
    host, cloud_host = sys.argv[1], sys.argv[2]
    with run_folder("pellor-printer-cloud") as root:
        certs = os.path.join(root, "certs")
        anchors = make_certificates(certs, cloud_host)
        printer = Printer(host, root, command=[os.path.join(TOP, "run"), "printer", "--root", root, "--clock-rate", "4",
                                               "--printer-cloud", "--cloud-ca", anchors],
                          env=dict(os.environ, ZVK_PRINTER_ZVKHOST=host))
        CURRENT[:] = [printer]
        peer = None
        try:
            printer.wait_until(lambda lines: any(LINE.match(l) for l in lines), 180)
            card = next(LINE.match(l).group(1) for l in printer.lines if LINE.match(l))
            printer.wait_line("Finished with Netvora Startup", 120)

            # The printer offers the service; the manager's first publication: opted in (the
            # default), no connection, web services off, no interface.
            expect = [2, 2, 1, 1, 0]
            oids = (SUPPORT, OPT_IN, CONNECTION, WEB_SERVICES, INTERFACE)
            wait(lambda: snmpget(card, *oids) == expect,
                 lambda: "support and status through the card: %s, not %s" % (snmpget(card, *oids), expect), 120)

            # The discovery tree: the printer's own entry, then the card's, one document.
            url = "https://%s/DevMgmt/DiscoveryTree.xml" % card
            code, tree = wait(lambda: (lambda r: r if r[0] == "200" else None)(curl(url)),
                              lambda: "the tree gave %s %s" % curl(url), 90)
            try:
                top = ET.fromstring(tree)
            except ET.ParseError as e:
                fail("the tree is not well-formed (%s):\n%s" % (e, tree))
            if top.tag != QDM + "DiscoveryTree":
                fail("the tree's element is %s:\n%s" % (top.tag, tree))
            printers = [e.text for e in top.iter(DD + "ResourceURI") if e.text == "/internetprintingprotocol"]
            manifests = [e.text for e in top.iter(QDM + "ManifestURI")]
            features = sorted(e.text for e in top.iter(DD + "ResourceURI") if e.text.startswith("/ipp"))
            if printers != ["/internetprintingprotocol"] or manifests != ["/PellorManifest.xml"] or \
                    features != ["/ipp", "/ipp/print/hex"]:
                fail("the tree's entries: printer %s, manifest %s, features %s:\n%s" %
                     (printers, manifests, features, tree))

            # Register from the page: the manager takes the command; the progress page follows
            # it to its end, here a failure (no cloud answers), and the main page offers it again.
            jar = os.path.join(root, "jar")
            wait(lambda: "Registering" not in address(card), lambda: "the printer still says %r" % address(card), 180)
            code, body, moved = press(card, "/cloudconfig.htm", jar, "Register", [("EnableQVPellor", "on")])
            if not moved.endswith("/pellorregstate.htm"):
                fail("register led to %s %r:\n%s" % (code, moved, body[-2000:]))
            wait(lambda: "in progress" not in page(card, "/pellorregstate.htm", jar)[1],
                 lambda: "the registration does not end:\n" + page(card, "/pellorregstate.htm", jar)[1], 180)
            code, body, _ = page(card, "/pellorregstate.htm", jar)
            if "The cloud service could not be reached." not in body or "<td>Not Registered</td>" not in body:
                fail("the progress page's end:\n" + body)
            code, body, _ = page(card, "/cloudconfig.htm", jar)
            if 'name="Register"' not in body or "<td>Not Registered</td>" not in body:
                fail("the main page after the failed registration:\n" + body)
            if address(card).strip():
                fail("the printer still shows the address text %r" % address(card))

            # The cloud stand-in on the machine's end of the link, trusted through the anchors.
            served = os.path.join(root, "cloud")
            os.makedirs(served)
            with open(os.path.join(served, "register-script"), "w") as f:
                f.write("200 prn-7\n")
            peer = subprocess.Popen([sys.executable, os.path.join(TOP, "netfw/pellor/tests/cloudPeer.py"), "--cert",
                                     os.path.join(certs, "srv.pem"), "--key", os.path.join(certs, "srv.key"),
                                     "--port", "443", "--bind", "0.0.0.0", "--dir", served])
            wait(lambda: os.path.exists(os.path.join(served, "ready")), "the cloud stand-in did not start", 60)
            code, body, moved = press(card, "/cloudconfig.htm", jar, "Register", [("EnableQVPellor", "on")])
            if not moved.endswith("/pellorregstate.htm"):
                fail("the second register led to %s %r:\n%s" % (code, moved, body[-2000:]))
            registered = ["POST /offramp/Printers HTTP/1.1", "PUT /offramp/Printers/prn-7/CloudConfiguration HTTP/1.1"]
            wait(lambda: requests_of(served)[:2] == registered,
                 lambda: "the stand-in took %s:\n%s" % (requests_of(served), page(card, "/pellorregstate.htm", jar)[1]),
                 180)
            # Registered, the manager waits for the welcome page: the progress page says so.
            code, body, _ = page(card, "/pellorregstate.htm", jar)
            if "The request is in progress." not in body:
                fail("the progress page while the welcome page is awaited:\n" + body)
            # No tunnel here (no XMPP server): the card holds the credentials only, and the
            # cancel forgets them.
            code, body, moved = press(card, "/pellorregstate.htm", jar, "Cancel")
            wait(lambda: "The request was cancelled." in page(card, "/pellorregstate.htm", jar)[1],
                 lambda: "the cancel does not end:\n" + page(card, "/pellorregstate.htm", jar)[1], 180)
            code, body, _ = page(card, "/cloudconfig.htm", jar)
            if 'name="Register"' not in body or "<td>Not Registered</td>" not in body:
                fail("the main page after the cancel:\n" + body)
            secret = base64.b64encode(b"prn-7:key-prn-7").decode()
            leaked = [l for l in printer.lines if "key-prn-7" in l or secret in l]
            if leaked:
                fail("the printer's key in its output: %s" % leaked[:3])

            # The opt-in as the printer keeps it: off, then on again.
            for value, published in (("disabled", 1), ("enabled", 2)):
                opt_in(card, value)
                wait(lambda: snmpget(card, OPT_IN) == [published],
                     lambda: "opt-in %s: the printer holds %s" % (value, snmpget(card, OPT_IN)), 60)

            # The printer's notifications: without "occurred" answered at once, with it once the
            # event is sent or (no tunnel here) its tries refused; "202 Accepted" without a body.
            for state in ("pending", "occurred"):
                note = "<Notification><Event>languageChange</Event><State>%s</State></Notification>" % state
                r = subprocess.run(["curl", "-sk", "-m", "60", "-D", "-", "-H", "Content-Type: text/xml",
                                    "--data-binary", note, "https://%s/EventMgmt/EventNotification" % card],
                                   capture_output=True, text=True)
                head, _, rest = r.stdout.partition("\r\n\r\n")
                if not head.startswith("HTTP/1.1 202 Accepted") or "Content-Length: 0" not in head or rest:
                    fail("the %s notification was answered:\n%s" % (state, r.stdout))

            print("PASS")
        finally:
            if peer is not None:
                peer.kill()
                peer.wait()
            printer.stop()


if __name__ == "__main__":
    main()
