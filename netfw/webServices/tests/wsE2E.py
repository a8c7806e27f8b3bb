"""What the end-to-end tests of port 3910 share: the card on the far side of a namespace pair at
its manual address (CARD), routed from the far host; the printer's last lines on failure; and
xmllint for the replies."""
import os
import subprocess
import sys
import time

from telnetConsole import CARD, PROMPT, Telnet

CARD_SIDE = "10.77.0.1"
FAULT_ACTION = "http://schemas.xmlsoap.org/ws/2004/08/addressing/fault"
PRINTER = []


def fail(text):
    if PRINTER:
        PRINTER[0].pump(0.5)
        text += "\nthe printer printed:\n" + "\n".join(PRINTER[0].lines[-60:])
    sys.exit("FAIL: " + text)


def route_card():
    """The card's address on its loopback, reached from the far host through the veth pair."""
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    subprocess.run(["ip", "addr", "add", CARD_SIDE + "/24", "dev", os.environ["ZVK_NETNS_CARD_DEV"]], check=True)
    subprocess.run([os.environ["ZVK_NETNS_RUN"], "--far", "ip", "route", "add", CARD + "/32", "via", CARD_SIDE],
                   check=True)


def listening():
    out = subprocess.run(["ss", "-ltnH", "sport = :3910"], capture_output=True, text=True).stdout
    return out.strip() != ""


def serve_at_card_address(printer):
    """Gives the started printer its manual address and waits until 3910 listens on it."""
    PRINTER.append(printer)
    printer.wait_line("Finished with Netvora Startup", 120)
    t = Telnet()
    t.expect(PROMPT)
    for line in ["ip-config manual", "ip " + CARD, "subnet-mask 255.255.255.0"]:
        if "Invalid" in t.command(line):
            fail("%r was refused" % line)
    t.type("save")
    t.expect("Settings will be saved.")
    t.close()

    # The new address is a TCP/IP state change: the services go down and come up again.
    def settled(lines):
        states = [l for l in lines if l.startswith("WS-Print services ")]
        return "WS-Print services down" in states and states[-1] == "WS-Print services up"

    printer.wait_until(settled, 60)
    end = time.time() + 30
    while not listening():
        if time.time() > end:
            fail("nothing listens on 3910")
        printer.pump(0.2)


def xpath(reply, path):
    r = subprocess.run(["xmllint", "--xpath", path, "-"], input=reply, capture_output=True)
    return r.stdout.decode().rstrip("\n")


def local(*names):
    """The path of elements by their local names, the first one anywhere."""
    return "".join("/*[local-name()='%s']" % n for n in names).replace("/*", "//*", 1)


def check_fault(reply, what, code, subcode, reason, detail):
    got = {
        "action": xpath(reply, "string(%s)" % local("Action")),
        "code": xpath(reply, "string(%s)" % local("Code", "Value")).split(":")[-1],
        "subcode": xpath(reply, "string(%s)" % local("Subcode", "Value")),
        "reason": xpath(reply, "string(%s)" % local("Text")),
        "detail": xpath(reply, "string(%s)" % local("Detail")),
    }
    want = {"action": FAULT_ACTION, "code": code, "subcode": subcode, "reason": reason, "detail": detail}
    if got != want:
        fail("%s: the fault is %r, not %r\n%s" % (what, got, want, reply.decode(errors="replace")))
