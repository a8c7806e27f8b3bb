#!/usr/bin/env python3
"""The card's printed pages against the running printer, compared with golden texts kept in
cfgpage/:

  cfgPageE2E.py ZVKHOST [--show]

`./run printer --dhcp-only --panel-control` on a network of its own (dnsmasq gives the card
its address). The formatter asks every line of the configuration page over "config.0" through
the panel seam, which writes the page into the run's spool; it must read as
cfgpage/e2e-config.txt. Then the card's own page job prints its security pages (the panel's
PRINT), which the spool receives as PCL; their text must read as cfgpage/e2e-security.txt.
The SNMP agent's status-page table, walked with `snmpwalk`, holds the same lines. Then a host
name set on the telnet console and one set with `snmpset` are on the next page. Last,
the far end of the card's link is taken down: the page's status line says "I/O Card Not Ready"
over "LAN ERROR - LOSS OF CARRIER", and "I/O Card Ready" once the link is up again.

In the golden texts a run of blanks is written as two (the page's own padding follows the
values' widths; the configuration page's lines are checked to be 90 columns each), and what the
test cannot know beforehand is a {NAME} filled in from the card it started, each read by a peer
of its own: the address DHCP gave and this machine's end ({address}, {here}), the hardware
address from `ip neigh` ({mac}, {linklocal} its link-local address), the host name from
`snmpget` ({hostname}), and the ID certificate that the card's web server presents, read with
`openssl x509` (its names {cn}, its dates {from} and {to}, `-fingerprint` {md5} and {sha1},
of which the two-column page has room for {sha1start}, the first 35 digits); {mac6} is the end
of the hardware address, which the card's default names carry.
A card that lists no link-local address within 60 s (now and then its IPv6 table never gets it)
is noted ("NOTE:") and its pages are read with or without it (it may still come). {setcommunity} is "Not Specified" until
the console sets one. {count} masks a counter, which
moves with the test's own traffic.

--show prints the pages as the card made them, in the golden texts' form. Runs in a network
namespace of its own; every wait has a deadline."""
import datetime
import os
import re
import subprocess
import sys
import time

from telnetConsole import save_settings
from zvkPrinter import Panel, Printer, run_folder

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "../../.."))
GOLDEN = os.path.join(HERE, "cfgpage")
ZVKHOST = sys.argv[1]
SHOW = "--show" in sys.argv[2:]
LINE = re.compile(r"^printer: the card is at (192\.0\.2\.\d+) \(through (zvkp\d+), this machine's end ([\d.]+)")
COUNT = r"(?:\d+|--------)"
PAGE_COLUMNS = 90  # two columns of 40 and the gap of 10 the formatter asks for
SECURITY_PAGES = 4
STATUS_PAGE_TABLE = "1.3.6.1.4.1.32473.2.4.3.1.12.1.2"


def fail(text, printer=None):
    if printer is not None:
        text += "\n-- the printer printed:\n" + "\n".join(printer.lines[-200:])
    sys.exit("FAIL: " + text)


def eventually(check, what, printer, deadline=60):
    end = time.time() + deadline
    while True:
        value = check()
        if value:
            return value
        if time.time() > end:
            fail(what() if callable(what) else what, printer)
        printer.pump(0.5)


def run(*command, timeout=30, **kwargs):
    try:
        return subprocess.run(list(command), capture_output=True, text=True, timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(list(command), 1, "", "timed out")


def folded(line):
    """A page line as the golden texts keep it: runs of blanks as two, no blanks at its end."""
    return re.sub(r"  +", "  ", line.rstrip(" "))


def pattern(template, values):
    """The regular expression of a golden line: {NAME} the value (a list: any of them; the line
    folded again, for a value that is empty), {count} a counter. The two blanks before a value
    may be fewer: a long value (a certificate's name) takes the label's padding."""
    lines = [re.sub(r"  \{(?!count\})", "\x01{", template)]
    for name in re.findall(r"\{(\w+)\}", template):
        if name == "count":
            continue
        if name not in values:
            sys.exit("FAIL: the golden text names {%s}, which the test does not know" % name)
        choices = values[name] if isinstance(values[name], list) else [values[name]]
        lines = [l.replace("{%s}" % name, c, 1) for l in lines for c in choices]
    forms = [COUNT.join(re.escape(part) for part in folded(l).split("{count}")).replace("\x01", " {0,2}")
             for l in lines]
    return "(?:" + "|".join(forms) + r")\Z"


def mismatch(name, lines, values):
    """None when the lines read as the golden text; else where they differ."""
    with open(os.path.join(GOLDEN, name), encoding="utf-8") as f:
        golden = f.read().split("\n")[:-1]
    got = [folded(l) for l in lines]
    for k in range(max(len(golden), len(got))):
        want = golden[k] if k < len(golden) else "<end>"
        have = got[k] if k < len(got) else "<end>"
        if want == "<end>" or have == "<end>" or not re.match(pattern(want, values), have):
            return "%s line %d:\n  golden: %r\n  page:   %r\n-- the page:\n%s" % (name, k + 1, want, have,
                                                                                "\n".join(got))
    return None


def shown(lines, values):
    """The page in the golden texts' form, the known values written as their names."""
    out = []
    for l in lines:
        l = folded(l)
        names = [n for n in values if isinstance(values[n], str)]
        for name in sorted(names, key=lambda n: -len(values[n])):
            if len(values[name]) >= 4:
                l = l.replace(values[name], "{%s}" % name)
        out.append(l)
    return "\n".join(out)


def utc(text):
    """openssl's date ("Dec 30 00:00:00 2031 GMT") as the page prints it."""
    return datetime.datetime.strptime(text.strip(), "%b %d %H:%M:%S %Y %Z").strftime("%Y-%m-%d %H:%M UTC")


def certificate(card, printer):
    """The ID certificate the card's web server presents, read with openssl x509."""
    def served():
        r = run("openssl", "s_client", "-connect", card + ":443", "-showcerts", input="", timeout=20)
        m = re.search(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", r.stdout, re.S)
        return m.group(0) if m else None

    pem = eventually(served, "the card's web server presents no certificate on %s:443" % card, printer, 90)

    def x509(*options):
        r = run("openssl", "x509", "-noout", *options, input=pem)
        if r.returncode != 0:
            fail("openssl x509 %s: %s" % (" ".join(options), r.stderr), printer)
        return r.stdout.strip().split("=", 1)[1]

    cn = re.search(r"CN\s*=\s*([^,/]+)", x509("-subject", "-nameopt", "oneline"))
    return {
        "cn": cn.group(1).strip() if cn else "",
        "from": utc(x509("-startdate")),
        "to": utc(x509("-enddate")),
        "sha1": x509("-fingerprint", "-sha1").replace(":", "").lower(),
        "md5": x509("-fingerprint", "-md5").replace(":", "").lower(),
    }


def link_local(mac):
    b = [int(x, 16) for x in mac.split(":")]
    b[0] ^= 2
    words = [b[0] << 8 | b[1], b[2] << 8 | 0xFF, 0xFE << 8 | b[3], b[4] << 8 | b[5]]
    return "fe80::" + ":".join("%x" % w for w in words)


def snmp_name(card, printer):
    def name():
        r = run("snmpget", "-v2c", "-c", "public", "-t", "3", "-r", "1", "-Oqv", card, ".1.3.6.1.2.1.1.5.0")
        return r.stdout.strip().strip('"') if r.returncode == 0 and r.stdout.strip() else None

    return eventually(name, "snmpget of the card's host name at %s gives no answer" % card, printer, 60)


def config_page(panel, printer, values):
    """The configuration page over config.0, once it reads as the golden text (the IPv6
    link-local address comes once duplicate address detection is done)."""
    seen = []

    def matches():
        lines, path = panel.page()
        if not os.path.dirname(path).endswith("/spool"):
            fail("the page was not written into the spool: %s" % path, printer)
        seen[:] = [lines, mismatch("e2e-config.txt", lines, values)]
        return seen[1] is None

    if SHOW:
        printer.pump(5)
        matches()
        print("---- e2e-config.txt\n" + shown(seen[0], values))
        return seen[0]
    eventually(matches, lambda: seen[1], printer, 60)
    lines = seen[0]
    wide = [(k, l) for k, l in enumerate(lines) if k > 0 and len(l) != PAGE_COLUMNS]
    if lines[0] != "Netvora Page" or wide:
        fail("the page's title %r, lines not %d columns wide: %r" % (lines[0], PAGE_COLUMNS, wide[:5]), printer)
    return lines


def status_page_table(card, lines, printer):
    """The SNMP agent's status-page table, walked with `snmpwalk`, holds the same lines in one
    column: the page's left column, then its right one (blank lines aside; a trailing number
    may move between the two readings)."""
    def kept(texts):
        return [re.sub(r"\d+$", "#", folded(t)) for t in texts if t.strip() != ""]

    r = run("snmpwalk", "-v2c", "-c", "public", "-t", "5", "-Oqv", card, STATUS_PAGE_TABLE, timeout=120)
    if r.returncode != 0:
        fail("snmpwalk of the status-page table: %r" % r.stderr, printer)
    walked = [re.sub(r'^"|"$', "", l) for l in r.stdout.split("\n") if l != ""]
    page = [l[:40] for l in lines[1:]] + [l[50:] for l in lines[1:]]
    if kept(walked) != kept(page):
        fail("the status-page table:\n%s\n-- the page's columns:\n%s" % ("\n".join(kept(walked)),
                                                                       "\n".join(kept(page))), printer)


def pcl_text(data):
    """The text lines of the card's PCL page job: its PJL lines and PCL escapes left out."""
    text = data.decode("latin-1")
    text = re.sub(r"@PJL[^\n]*\n", "", text)
    # ESC, a parameter character, a group character, then values each ended by a lower-case
    # letter (combined) or the upper-case one that ends the escape; or ESC and one character.
    escape = r"\x1b[\x21-\x2f][\x60-\x7e]?(?:[-+0-9.]*[\x60-\x7e])*[-+0-9.]*[\x40-\x5e]|\x1b[\x30-\x7e]"
    text = re.sub(escape, "", text)
    return [l for l in re.split(r"\r?\n", text.replace("\x0c", "\n")) if l.strip() != ""]


def open_network_menu(panel, printer):
    """The panel's menu opened on its network configuration."""
    for key, want in (("menu", "screen 0 NETVORA MENU"), ("down", "screen 7 CFG NETWORK=NO"),
                      ("plus", "screen 6 CFG NETWORK=YES")):
        got = panel.press(key)
        if got != want:
            fail("panel %r: %r, not %r" % (key, got, want), printer)
    panel.press("select")


def end_session(panel, printer):
    """The commit ends the panel's session. The card refuses it while another configurator
    (its DHCP client taking a lease) holds the configuration: a user opens the menu and
    commits again."""
    answers = []
    for _ in range(10):
        answers.append(panel.press("menu"))
        if answers[-1] == "done":
            return
        if answers[-1] != "refused":
            break
        printer.pump(1)
        open_network_menu(panel, printer)
    fail("the panel's session did not end: %r" % answers, printer)


def security_pages(panel, printer, root, card, values):
    """PRINT on the standard menus: the card's own page job prints the security pages."""
    spool = os.path.join(root, "spool")
    before = set(os.listdir(spool))
    open_network_menu(panel, printer)
    for _ in range(40):
        if panel.press("down").endswith("PRINT=SECURITY"):
            break
    else:
        fail("no PRINT entry on the panel", printer)
    if panel.press("select") != "screen 1 PRINT=SECURITY":
        fail("PRINT was not taken", printer)

    def printed():
        jobs = sorted(n for n in os.listdir(spool) if n.startswith("job-") and n not in before)
        data = [open(os.path.join(spool, n), "rb").read() for n in jobs]
        done = len(data) >= SECURITY_PAGES and b"(%d/%d)" % (SECURITY_PAGES, SECURITY_PAGES) in data[-1]
        return data if done else None

    jobs = eventually(printed, "the card did not print its %d security pages" % SECURITY_PAGES, printer, 90)
    lines = [l for data in jobs for l in pcl_text(data)]
    end_session(panel, printer)
    if SHOW:
        print("---- e2e-security.txt\n" + shown(lines, values))
        return
    problem = mismatch("e2e-security.txt", lines, values)
    if problem:
        # The card renews its ID certificate once its Bonjour name is known, which can fall
        # between the test's first read and the print: the pages then show the one it presents now.
        now = certificate(card, printer)
        if any(values[k] != now[k] for k in now):
            problem = mismatch("e2e-security.txt", lines, dict(values, sha1start=now["sha1"][:35], **now))
    if problem:
        fail(problem, printer)


def renamed(panel, printer, values, name):
    """The next page shows the host name and a set community that is set."""
    config_page(panel, printer, dict(values, hostname=name, setcommunity="Specified/Default"))


def link_lost(panel, printer, link):
    """The far end of the card's link taken down: the card's status line and the message under
    it tell the lost carrier; up again, the card is ready."""
    def status():
        lines, _ = panel.page()
        return [folded(l[:40]) for l in lines[2:4]] if len(lines) > 3 else []

    seen = []

    def shows(want):
        seen[:] = [status()]
        return seen[0] == want

    lost = ["Status:  I/O Card Not Ready", "  LAN ERROR - LOSS OF CARRIER"]
    ready = ["Status:  I/O Card Ready", ""]
    if run("ip", "link", "set", link, "down").returncode != 0:
        fail("ip link set %s down" % link, printer)
    eventually(lambda: shows(lost), lambda: "with the link down the page shows %r" % seen, printer, 60)
    if run("ip", "link", "set", link, "up").returncode != 0:
        fail("ip link set %s up" % link, printer)
    eventually(lambda: shows(ready), lambda: "with the link up again the page shows %r" % seen, printer, 60)


def main():
    with run_folder("cfgpage-e2e") as root:
        printer = Printer(ZVKHOST, root, command=[os.path.join(TOP, "run"), "printer", "--root", root, "--clock-rate",
                                                  "4", "--dhcp-only", "--panel-control", "--menu-generation", "1"],
                          env=dict(os.environ, ZVK_PRINTER_ZVKHOST=ZVKHOST))
        try:
            printer.wait_until(lambda lines: any(LINE.match(l) for l in lines), 180)
            printer.wait_line("Finished with Netvora Startup", 120)
            m = next(LINE.match(l) for l in printer.lines if LINE.match(l))
            card, link, here = m.group(1), m.group(2), m.group(3)

            def neighbour():
                run("ping", "-c", "1", "-W", "1", card)
                got = re.search(r"lladdr ([0-9a-f:]{17})", run("ip", "neigh", "show", card, "dev", link).stdout)
                return got.group(1) if got else None

            mac = eventually(neighbour, "no neighbour entry for the card at %s" % card, printer, 30)
            hexmac = mac.replace(":", "").upper()
            values = {"address": card, "here": here, "mac": hexmac, "mac6": hexmac[6:], "linklocal": link_local(mac),
                      "hostname": snmp_name(card, printer), "setcommunity": "Not Specified"}
            values.update(certificate(card, printer))
            # The two-column security page has room for the start of the SHA-1 fingerprint.
            values["sha1start"] = values["sha1"][:35]
            panel = Panel(root)
            # The card lists its link-local address once duplicate address detection is done;
            # now and then its table never gets it (the IPv6 configuration's), and the pages
            # are then read without it.
            end = time.time() + 60
            while values["linklocal"] not in "\n".join(panel.page()[0]) and time.time() < end:
                printer.pump(1)
            if values["linklocal"] not in "\n".join(panel.page()[0]):
                print("NOTE: the card lists no link-local address (%s) after 60 s" % values["linklocal"])
                values["linklocal"] = [values["linklocal"], ""]  # it may still come
            shown_values = dict(values)
            if isinstance(values["linklocal"], list):
                shown_values["linklocal"] = [values["linklocal"][0], "Not Configured"]
            status_page_table(card, config_page(panel, printer, shown_values), printer)
            security_pages(panel, printer, root, card, values)

            # A host name set on the telnet console, then one an SNMP manager sets (with the
            # set community the console gives), each on the next page.
            refused = save_settings(card, ("host-name tn-page", "set-cmnty-name page-set"))
            if refused:
                fail("telnet refused " + refused, printer)
            if not SHOW:
                renamed(panel, printer, shown_values, "tn-page")
            r = run("snmpset", "-v2c", "-c", "page-set", "-t", "5", "-r", "2", card, ".1.3.6.1.2.1.1.5.0", "s",
                    "snmp-page", timeout=60)
            if r.returncode != 0:
                fail("snmpset of the host name: %r %r" % (r.stdout, r.stderr), printer)
            if not SHOW:
                renamed(panel, printer, shown_values, "snmp-page")
            link_lost(panel, printer, link)
            panel.close()
        finally:
            printer.stop()
    print("configuration and security pages: all checks passed")


main()
