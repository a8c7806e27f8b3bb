"""What the web pages' end-to-end tests share: the card's and the administrator's addresses on
the namespace's loopback, failing with the printer's last lines, waits with a deadline, curl with
a cookie jar from the administrator's address (or from a browser elsewhere), the form's token,
the telnet console's listing, a syslog server that gets the card's security audit."""
import html
import os
import re
import socket
import subprocess
import sys
import time

from telnetConsole import PROMPT, Telnet
from telnetE2E import save

CARD, ADMIN = "10.9.9.1", "10.9.9.2"
BASE = "https://" + CARD  # the pages over HTTPS, as the card serves them by default
PASSWORD = "s3cret"
# The administrator's browser: curl from its own address on the namespace's loopback.
BROWSER = ("curl", "--interface", ADMIN)
CURRENT = []  # the printer of the running test, whose last lines a failure shows
# The syslog server and the SNMP manager that switches the security audit on.
SYSLOG, MANAGER = "10.9.9.6", "10.9.9.7"
AUDIT_COMMUNITY = "auditcomm"
AUDIT_SWITCH = ".1.3.6.1.4.1.32473.2.4.3.7.64.0"  # the control group's security audit switch


def fail(text):
    if CURRENT:
        CURRENT[0].pump(0.5)
        text += "\nthe printer printed:\n" + "\n".join(CURRENT[0].lines[-60:])
    sys.exit("FAIL: " + text)


def listening(port):
    try:
        with socket.create_connection((CARD, port), timeout=1):
            return True
    except OSError:
        return False


def wait(done, what, deadline=60):
    """Waits until done() holds; fails with what (a text, or a function giving it) at the deadline."""
    end = time.time() + deadline
    while not done():
        if time.time() > end:
            fail(what() if callable(what) else what)
        time.sleep(0.2)


def timed_curl(path, jar, *args, base=BASE, limit=10, browser=BROWSER):
    """Status code, body and seconds of one request of the browser (the curl command it runs)."""
    start = time.time()
    r = subprocess.run([*browser, "-s", "-k", "-m", str(limit), "-c", jar, "-b", jar, "-o", "-", "-w",
                        "\n%{http_code}", *args, base + path], capture_output=True, timeout=limit + 20)
    body, _, code = r.stdout.decode(errors="replace").rpartition("\n")
    return int(code or 0), body, time.time() - start


def curl(path, jar, *args, base=BASE, limit=10, browser=BROWSER):
    code, body, _ = timed_curl(path, jar, *args, base=base, limit=limit, browser=browser)
    return code, body


def token(body):
    m = re.search(r'name="CSRFToken" value="([^"]*)"', body)
    return m.group(1) if m else None


def form_data(fields):
    data = []
    for k, v in fields:
        data += ["--data-urlencode", "%s=%s" % (k, v)]
    return data


def fields_of(page):
    """What a browser posts from the page's form: texts, checked boxes and radio buttons, each
    select's selected option (else its first); no buttons."""
    out = []
    for tag in re.findall(r"<input\b[^>]*>", page, re.S):
        a = dict((k, html.unescape(v)) for k, v in re.findall(r'(\w+)="([^"]*)"', tag))
        kind, name = a.get("type", "text"), a.get("name")
        if name is None or kind in ("submit", "button") or "disabled" in a:
            continue
        if kind in ("checkbox", "radio"):
            if "CHECKED" in tag.upper():
                out.append((name, a.get("value", "on")))
        else:
            out.append((name, a.get("value", "")))
    for name, body in re.findall(r'<select name="([^"]*)"[^>]*>(.*?)</select>', page, re.S):
        options = re.findall(r'<option value="([^"]*)"([^>]*)>', body, re.I)
        chosen = [v for v, rest in options if "SELECTED" in rest.upper()]
        if chosen or options:
            out.append((name, html.unescape((chosen or [options[0][0]])[0])))
    return out


def post(path, jar, changes, button="Apply", limit=60):
    """The page, then its form posted back with the changes (None leaves a field out), as the
    browser does; the answer's code, body and the address it redirects to ("" none)."""
    code, page = curl(path, jar, limit=limit)
    if code != 200 or token(page) is None:
        return code, page, ""
    fields = [(k, v) for k, v in fields_of(page) if k not in changes]
    fields += [(k, v) for k, v in changes.items() if v is not None]
    fields += [(button, button), ("CSRFToken", token(page))]
    headers = jar + ".headers"
    code, body = curl(path + "/config", jar, *form_data(fields), "-D", headers, limit=limit)
    with open(headers, errors="replace") as f:
        m = re.search(r"^Location:\s*(\S+)", f.read(), re.M | re.I)
    return code, body, m.group(1) if m else ""


def console(password=None, source=ADMIN):
    """A console visit from source, after the administrator's login with the password (None:
    none set)."""
    t = Telnet(30, CARD, source)
    if password is not None:
        t.expect("Enter username: ")
        t.type("admin")
        t.expect("Enter password: ")
        t.type(password)
    t.expect(PROMPT)
    return t


def listing(password=None):
    """The console's current settings ("/")."""
    t = console(password)
    out = t.command("/", 30)
    t.type("exit")
    t.closed()
    return out


def set_password(password):
    """The administrator's password set and saved on the console."""
    t = Telnet(30, CARD, ADMIN)
    t.expect(PROMPT)
    t.command("passwd %s %s" % (password, password))
    t.type("save")
    t.expect("Settings will be saved.")
    t.close()


class AuditLog:
    """socat on SYSLOG receiving the card's syslog into a file of the run folder (start it before
    the card; the addresses on the namespace's loopback first). on() sets the server on the
    console (no per-minute limit) and switches the security audit on with snmpset from MANAGER,
    another address than the browser's; text() is what came."""

    def __init__(self, root):
        self.path = os.path.join(root, "syslog.txt")
        self.peer = subprocess.Popen(["socat", "-u", "UDP-RECV:514,bind=" + SYSLOG, "OPEN:%s,creat,append" % self.path])

    def text(self):
        return open(self.path, errors="replace").read() if os.path.exists(self.path) else ""

    def on(self):
        save(["syslog-svr " + SYSLOG, "syslog-max 0", "set-cmnty-name " + AUDIT_COMMUNITY])
        wait(lambda: self.text() != "", "the syslog server got nothing", 60)
        r = subprocess.run(["snmpset", "-v2c", "-m", "", "-r0", "-t5", "-c", AUDIT_COMMUNITY, "--clientaddr=" + MANAGER,
                            CARD, AUDIT_SWITCH, "i", "1"], capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            fail("snmpset of the security audit: " + r.stdout + r.stderr)
        wait(lambda: "CCC logging started" in self.text(), "the security audit did not start", 60)

    def expect(self, lines, source=ADMIN, deadline=30):
        """Each audit line, naming the source, reaches the server."""
        for line in lines:
            want = line + 'source_IP="%s" outcome=success' % source
            wait(lambda: want in self.text(), "the syslog server got no %r:\n%s" % (want, self.text()), deadline)

    def stop(self):
        self.peer.kill()
        self.peer.wait()
