#!/usr/bin/env python3
"""The printer's own subtrees through the card: zvkhost runs with a fixture of the printer's PML
objects (printerObjects.txt), and from the far side of a veth (`netns-run --pair`) the snmp
package's managers walk the Printer MIB, the Host Resources MIB, the private PML subtree and the
scan subtree (what they read equals the fixture, and the protocol table the card wrote at
1.6), write a Printer MIB object, read the
web-server password as "SET" and are refused when they write it, and send a raw PML request
through the pass-through leaf. A second run on a slow printer (slowPrinterObjects.txt) reads
"NOT_SET" and sends four Gets at once: one finds every PML slot taken (error 100), and the
slots come back. Every wait has a deadline."""
import os
import subprocess
import sys
import threading
import time

from telnetConsole import PROMPT, Telnet
from zvkPrinter import Printer, run_folder

HERE = os.path.dirname(os.path.abspath(__file__))
DEV = os.environ.get("ZVK_NETNS_CARD_DEV", "card0")
RUN = os.environ.get("ZVK_NETNS_RUN", "netns-run")
CARD = "10.77.0.1"
ENT = "1.3.6.1.4.1.32473"
PRINTER_MIB, HR_MIB = "1.3.6.1.2.1.43", "1.3.6.1.2.1.25"
PML_SUBTREE, SCAN_SUBTREE, PASS_THRU = ENT + ".2.3.9.4.2", ENT + ".2.3.9.5", ENT + ".2.3.9.3.1.0"
PASSWORD = PML_SUBTREE + ".1.3.9.1.1.0"
LIFE_COUNT = PRINTER_MIB + ".10.2.1.4.1.1"
LOCALIZATION = PRINTER_MIB + ".5.1.1.2.1"
PRINTER_NAME = PRINTER_MIB + ".5.1.1.16.1"
MARK_TECH = PRINTER_MIB + ".10.2.1.2.1.1"
COUNTERS = ("2.5.1.1.1", "2.10.2.1.4", "2.10.2.1.5", "3.2.3.1.7", "3.3.2.1.6")

CURRENT = []


def fail(text):
    if CURRENT:
        CURRENT[0].pump(0.5)
        text += "\nthe printer printed:\n" + "\n".join(CURRENT[0].lines[-60:])
    sys.exit("FAIL: " + text)


def check(condition, text):
    if not condition:
        fail(text)


SET_COMMUNITY = "pml-wr"


def snmp(tool, *args, version="2c", timeout=3, retries=2):
    """One of the snmp package's managers from the far namespace: (exit status, output lines).
    Sets go with the set community."""
    community = SET_COMMUNITY if tool == "snmpset" else "public"
    command = [RUN, "--far", tool, "-m", "", "-On", "-Oe", "-Ox", "-r%d" % retries, "-t%d" % timeout,
               "-v" + version, "-c", community, CARD, *args]
    r = subprocess.run(command, capture_output=True, text=True, timeout=180)
    return r.returncode, [l for l in (r.stdout + r.stderr).splitlines() if l]


def flat(lines):
    """The lines of an answer as one line, hex strings wrapped over lines joined again."""
    return " ".join(" ".join(lines).split())


def hex_of(data):
    return " ".join("%02X" % b for b in data)


def expected(path):
    """The fixture's objects as snmpwalk prints them: {SNMP OID: "TYPE: value"}."""
    rows = {}
    for line in open(path):
        line = line.split("#")[0].strip() if '"' not in line.split("#")[0] else line.rsplit("#", 1)[0].strip()
        if not line or line.startswith("delay"):
            continue
        pml, kind, value = (line.split(None, 2) + [""])[:3]
        arcs = [int(a) for a in pml.split(".")]
        ns, rest = arcs[0], arcs[1:]
        if ns == 1:
            oid = PML_SUBTREE + "." + pml + ".0"
        elif ns == 2:
            oid = PRINTER_MIB + "." + ".".join(map(str, rest))
        elif ns == 3:
            oid = HR_MIB + "." + ".".join(map(str, rest)) + (".0" if rest == [2, 2] else "")
        else:
            oid = SCAN_SUBTREE + "." + ".".join(map(str, rest))
        if kind in ("int", "enum"):
            number = int(value)
            if kind == "int" and any(pml.startswith(c + ".") for c in COUNTERS):
                rows[oid] = "Counter32: %d" % (number & 0xFFFFFFFF)
            else:
                rows[oid] = "INTEGER: %d" % (number - (1 << 32) if number >= 1 << 31 else number)
        elif kind == "oid":
            rows[oid] = "OID: ." + value
        else:
            data = bytes.fromhex(value[2:]) if value.startswith("0x") else value.strip('"').encode()
            if kind == "string" and not value.startswith("0x"):
                data = b"\x01\x15" + data
            if oid == PASSWORD:
                data = b"\x01\x15" + (b"SET" if len(data) > 2 else b"NOT_SET")
            rows[oid] = ("Hex-STRING: " + hex_of(data)) if data else '""'
    return rows


def walked(subtree):
    status, lines = snmp("snmpwalk", subtree)
    check(status == 0, "snmpwalk of %s failed: %s" % (subtree, lines))
    rows = {}
    for l in lines:
        if " = " in l:
            oid, value = l.split(" = ", 1)
            rows[oid.lstrip(".")] = value.strip()
        elif rows:  # a long hex string goes on in the next line
            last = list(rows)[-1]
            rows[last] += " " + l.strip()
    return rows


def get(oid, version="2c"):
    status, lines = snmp("snmpget", oid, version=version)
    return status, flat(lines)


def start(host, root, fixture):
    printer = Printer(host, root, "--pml-objects", fixture)
    CURRENT[:] = [printer]
    printer.wait_line("Finished with Netvora Startup", 120)
    end = time.time() + 60
    while get("1.3.6.1.2.1.1.7.0")[0] != 0:
        if time.time() > end:
            fail("the agent does not answer")
    return printer


def served_printer(host):
    fixture = os.path.join(HERE, "printerObjects.txt")
    want = expected(fixture)
    with run_folder("pml-proxy") as root:
        printer = start(host, root, fixture)
        try:
            table = PML_SUBTREE + ".1.6."
            protocols = {}
            for subtree in (PRINTER_MIB, HR_MIB, PML_SUBTREE, SCAN_SUBTREE):
                got = walked(subtree)
                protocols.update({o[len(table):]: v for o, v in got.items() if o.startswith(table)})
                got = {o: v for o, v in got.items() if not o.startswith(table)}
                rows = {o: v for o, v in want.items() if o.startswith(subtree + ".")}
                check(got == rows, "walk of %s:\n got  %s\n want %s" % (subtree, got, rows))
            # the card's protocol table, written by "tCTMD": the channels mapped, and a TCP/IP row
            # (protocol 38) that is enabled (3), with 1 and 4 in columns 5 and 6
            check(protocols.get("1.0", "").startswith("INTEGER: "), "no 1.6.1 in %s" % protocols)
            tcp = [k.split(".")[1] for k, v in protocols.items() if k.startswith("3.1.2.") and v == "INTEGER: 38"]
            check(len(tcp) == 1, "no TCP/IP row in %s" % protocols)
            row = tcp[0]
            for column, value in (("4", "3"), ("5", "1"), ("6", "4")):
                check(protocols.get("3.1.%s.%s.0" % (column, row)) == "INTEGER: " + value,
                      "column %s of the TCP/IP row in %s" % (column, protocols))
            status, line = get(LIFE_COUNT)
            check(status == 0 and "Counter32: 3000000000" in line, "prtMarkerLifeCount: " + line)
            status, line = get(PASSWORD)
            check("Hex-STRING: 01 15 53 45 54" in line, "the password reads: " + line)
            # no instance: answered without the printer; an unknown object: no such instance
            check("No Such Instance" in get(PRINTER_MIB + ".5.1.1.2")[1], "a name without its instance")
            check("No Such Instance" in get(PML_SUBTREE + ".1.1.3.6")[1], "a private object without .0")

            # a set community for the sets, from the telnet console
            console = Telnet(30, "127.0.0.1")
            console.expect(PROMPT)
            console.type("set-cmnty-name " + SET_COMMUNITY)
            check("Invalid" not in console.expect(PROMPT), "the console refused the set community")
            console.type("save")
            console.expect("Settings will be saved.")
            console.close()
            end = time.time() + 60
            while snmp("snmpset", LOCALIZATION, "i", "1")[0] != 0:
                check(time.time() < end, "sets are not taken with the set community")

            # a Printer MIB integer and a byte object (the printer takes it as binary on the second try)
            status, lines = snmp("snmpset", LOCALIZATION, "i", "3")
            check(status == 0, "set of prtGeneralCurrentLocalization: %s" % lines)
            check("INTEGER: 3" in get(LOCALIZATION)[1], "the localization was not written")
            status, lines = snmp("snmpset", PRINTER_NAME, "s", "Ops Printer")
            check(status == 0, "set of prtGeneralPrinterName: %s" % lines)
            check(hex_of(b"Ops Printer") in get(PRINTER_NAME)[1], "the printer's name was not written")
            # an INTEGER the printer refuses as a signed integer goes again as an enumeration
            status, lines = snmp("snmpset", MARK_TECH, "i", "5")
            check(status == 0 and "INTEGER: 5" in get(MARK_TECH)[1], "set of the enumeration: %s" % lines)
            status, lines = snmp("snmpset", LOCALIZATION, "s", "abc")
            check(status != 0 and "badValue" in flat(lines), "a text for an integer: %s" % lines)

            # the password is written only by SNMPv3 requests, through the proxy and the pass-through
            status, lines = snmp("snmpset", PASSWORD, "x", "011541424344")
            check(status != 0 and "notWritable" in flat(lines), "v2c password set: %s" % lines)
            status, lines = snmp("snmpset", PASSWORD, "x", "011541424344", version="1")
            check(status != 0 and "noSuchName" in flat(lines), "v1 password set: %s" % lines)
            raw_set = "0400050103090101" + "1006011541424344"
            status, lines = snmp("snmpset", PASS_THRU, "x", raw_set)
            check(status != 0 and "notWritable" in flat(lines), "pass-through password set: %s" % lines)
            check("Hex-STRING: 01 15 53 45 54" in get(PASSWORD)[1], "the password changed")

            # the pass-through: a raw get of prtGeneralCurrentLocalization answers the raw reply;
            # a raw get of the password object answers its disguise
            status, lines = snmp("snmpset", PASS_THRU, "x", "000006020501010201")
            reply = "80 00 00 06 02 05 01 01 02 01 08 04 00 00 00 03"
            check(status == 0 and reply in flat(lines), "pass-through get: %s" % lines)
            status, lines = snmp("snmpset", PASS_THRU, "x", "0000050103090101")
            check(status == 0 and "10 05 01 15 53 45 54" in flat(lines), "pass-through password get: %s" % lines)
            check(hex_of(b"WRITE ONLY OBJECT") in get(PASS_THRU)[1],
                  "the pass-through leaf reads: " + get(PASS_THRU)[1])
        finally:
            printer.stop()


def slow_printer(host):
    with run_folder("pml-slow") as root:
        printer = start(host, root, os.path.join(HERE, "slowPrinterObjects.txt"))
        try:
            # The IPP service reads its attributes from the printer at its start, one request at a
            # time on the request channel as every PML user: on this printer that takes a while.
            printer.wait_line("IPP is UP and Running", 240)
            # One request, waited for: a manager's retry would still hold a PML slot of the card
            # when the four Gets below come.
            status, lines = snmp("snmpget", PASSWORD, timeout=20, retries=0)
            line = flat(lines)
            check("Hex-STRING: 01 15 4E 4F 54 5F 53 45 54" in line, "the password reads: " + line)

            def together(count):
                results = [None] * count

                def one(k):
                    results[k] = snmp("snmpget", LOCALIZATION, timeout=20, retries=0)

                threads = [threading.Thread(target=one, args=(k,)) for k in range(count)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join(120)
                return results

            # status 100 has no name of its own in the managers: "Unknown Error"
            results = together(4)
            full = [r for r in results if r[0] != 0]
            served = [r for r in results if r[0] == 0 and "INTEGER: 1" in flat(r[1])]
            check(len(full) == 1 and "Reason: Unknown Error" in flat(full[0][1]) and len(served) == 3,
                  "four Gets at once: %s" % results)
            # every slot is back: three at once are all served
            results = together(3)
            check(all(r[0] == 0 for r in results), "three Gets after: %s" % results)
        finally:
            printer.stop()


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/24", "dev", DEV], check=True)
    served_printer(host)
    slow_printer(host)
    print("PML proxy end to end: passed")


if __name__ == "__main__":
    main()
