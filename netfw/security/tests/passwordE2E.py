#!/usr/bin/env python3
"""One administrator password for the console, the web pages and SNMP: zvkhost on a fresh run
folder, a first password and a set community set over telnet, then a new password; snmpset
with that community makes the password the set community (npCfgAdminPasswdAsSnmpSetCommStr 1).
The console's login, the pages' realm (curl -u) and snmpset with the password as its community
take the new password and refuse the old one (and the old community); the printer's web server
gets the change as its synchronisation document (old and new password), and, the printer restarted
as one that keeps its password in a PML object, a next change reaches that object; the persistence image
(decoded and decrypted) holds neither password, and neither the flash nor the card's console log
holds one of them in the clear. Runs in a network namespace of its own; every wait has a
deadline."""
import os
import subprocess
import sys

from zvkPrinter import Printer, run_folder
from telnetConsole import PROMPT, Telnet
from loginsE2E import CURRENT, fail, wait_for
from telnetE2E import saved_on_flash

CARD, ADMIN = "10.9.9.1", "10.9.9.2"
OLD, NEW, LAST, COMMUNITY = "0ld-Secret", "n3w-Secret", "l4st-Secret", "wr1te-c0mm"
# The change as the printer's web server gets it.
CHANGE = ('<password user="admin" old="%s" new="%s"/>' % (OLD, NEW)).encode()
SYS_CONTACT = ".1.3.6.1.2.1.1.4.0"
AS_SET_COMMUNITY = ".1.3.6.1.4.1.32473.2.4.3.5.66.0"


def curl(path, jar, *args):
    """Status code and body of a page over HTTPS from the administrator's address."""
    r = subprocess.run(["curl", "-s", "-k", "-m", "20", "--interface", ADMIN, "-c", jar, "-b", jar, "-o", "-", "-w",
                        "\n%{http_code}", *args, "https://" + CARD + path], capture_output=True, timeout=60)
    body, _, code = r.stdout.decode(errors="replace").rpartition("\n")
    return int(code or 0), body


def login(password):
    """A console visit with the password: the console's prompt, or None when it was refused."""
    t = Telnet(30, CARD, ADMIN)
    t.expect("Enter username: ")
    t.type("admin")
    t.expect("Enter password: ")
    t.type(password)
    t.expect(PROMPT + "|Password incorrect\\.")
    if "Password incorrect" in t.matched:
        t.close()
        return None
    return t


def console_lines(password, lines):
    """Lines typed at the console (after a login with the password, or none), then saved."""
    t = login(password) if password is not None else Telnet(30, CARD, ADMIN)
    if t is None:
        fail("the console refused %r" % password)
    if password is None:
        t.expect(PROMPT)
    for line in lines:
        got = t.command(line)
        if "Invalid" in got:
            fail("%r was refused: %r" % (line, got))
    t.type("save")
    t.expect("Settings will be saved.")
    t.closed()  # the console ends the visit, and gives up the configuration


def printer_file(path):
    """What the printer kept in the file (b"" before it wrote one)."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def snmpset(community, *binding):
    r = subprocess.run(["snmpset", "-m", "", "-On", "-r0", "-t2", "-v2c", "-c", community, "--clientaddr=" + ADMIN,
                        CARD, *(binding or (SYS_CONTACT, "s", "room 7"))], capture_output=True, text=True, timeout=60)
    return r.returncode == 0


def main():
    host = sys.argv[1]
    for address in (CARD, ADMIN):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("security-password") as root:
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            printer.wait_console(60)
            console_lines(None, ["passwd %s %s" % (OLD, OLD), "set-cmnty-name " + COMMUNITY])
            wait_for("snmpset with the set community is not taken", lambda: snmpset(COMMUNITY), 90)
            wait_for("the pages are not served with the first password",
                     lambda: curl("/snmp_creds.html", os.path.join(root, "first"), "-u", "admin:" + OLD)[0] == 200, 90)

            # The new password over telnet, then the password as the set community: every way in
            # takes it and refuses the old one.
            console_lines(OLD, ["passwd %s %s" % (NEW, NEW)])
            # Neither password in the persistence image (decoded and decrypted). (Once the password
            # is the set community, the image keeps it as the community, as it keeps every one.)
            saved_on_flash(root, [], absent=[OLD.encode(), NEW.encode()])
            wait_for("the password as set community was refused",
                     lambda: snmpset(COMMUNITY, AS_SET_COMMUNITY, "i", "1"), 60)
            t = login(NEW)
            if t is None:
                fail("the console refused the new password")
            t.type("exit")
            t.closed()
            if login(OLD) is not None:
                fail("the console took the old password")
            fresh = os.path.join(root, "fresh")
            code, _ = curl("/snmp_creds.html", fresh, "-u", "admin:" + NEW)
            if code != 200:
                fail("the pages with the new password gave %d" % code)
            code, _ = curl("/snmp_creds.html", os.path.join(root, "stale"), "-u", "admin:" + OLD)
            if code != 401:
                fail("the pages with the old password gave %d" % code)
            if not snmpset(NEW):
                fail("snmpset with the new password as community was refused")
            if snmpset(OLD) or snmpset(COMMUNITY):
                fail("snmpset with the old password or the old community was taken")

            # The printer's web server got the change as its synchronisation document.
            sync = os.path.join(root, "printer-password-sync.log")
            wait_for(lambda: "the printer's web server did not get the new password: %r" % printer_file(sync),
                     lambda: CHANGE in printer_file(sync), 30)
            console = list(printer.lines)
        finally:
            printer.stop()

        # The same card on a printer that keeps its password in a PML object: a change reaches
        # that object, and not the web server.
        posted = printer_file(sync)
        printer = Printer(host, root, "--password-sync", "pml")
        CURRENT[:] = [printer]
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            printer.wait_console(60)
            console_lines(NEW, ["passwd %s %s" % (LAST, LAST)])
            kept = os.path.join(root, "printer-pml-password")
            wait_for(lambda: "the printer's PML password object holds %r" % printer_file(kept),
                     lambda: printer_file(kept) == b"\x01\x15" + LAST.encode(), 30)
            if printer_file(sync) != posted:
                fail("a printer without the synchronisation was posted %r" % printer_file(sync)[len(posted):])

            # No clear text on the flash nor on the console.
            secrets = [OLD.encode(), NEW.encode(), LAST.encode(), COMMUNITY.encode()]
            with open(os.path.join(root, "flash.bin"), "rb") as f:
                image = f.read()
            if any(s in image for s in secrets):
                fail("flash.bin holds a password in the clear")
            printer.pump(0.5)
            if any(s.decode() in line for s in secrets for line in console + printer.lines):
                fail("the console log holds a password or the community")
        finally:
            printer.stop()
    print("one password: the console, the pages and the SNMP set community take the new one and refuse the "
          "old one, the printer's web server or its PML password object gets it; none in the clear in the "
          "image or the console log")


if __name__ == "__main__":
    main()
