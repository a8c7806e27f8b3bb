#!/usr/bin/env python3
"""The printer as `./run printer` starts it answers its private MIB: from the far side of a veth
(`netns-run --pair`) `snmpwalk` and `snmpbulkwalk -Cr25` of each served subtree end cleanly with
every OID above the one before; the device status and card system groups read what the card
holds (gdPassword only "SET"/"NOT_SET", the status page's lines); with the set community typed on
the telnet console `snmpset` changes the TCP MSL and
the LPD switch (2 refused) and is refused on the memory figures and on a download file name of
65 bytes; a host name set over SNMP shows on the next configuration page. The printer's Printer MIB and Host Resources MIB walk
through the card with its trays, supplies and console. Every wait has a deadline."""
import re
import subprocess
import sys
import time

from zvkPrinter import Printer, run_folder
from farSnmp import CARD, CURRENT, DEV, Console, eventually, fail, snmp

ENT = ".1.3.6.1.4.1.32473"
GD, SYS, CRC, DL = ENT + ".2.3.9.1.1", ENT + ".2.4.3.1", ENT + ".2.4.3.15", ENT + ".2.14.11"
SUBTREES = [GD, ENT + ".2.4.1", ENT + ".2.4.2", ENT + ".2.4.3", DL]
SET_COMMUNITY = "s3cret-wr"


def value(oid):
    status, lines = snmp("snmpget", "-Oqv", oid)
    return lines[0] if status == 0 and len(lines) == 1 else None


def arcs(oid):
    return tuple(int(a) for a in oid.strip(".").split("."))


def walked(tool, subtree, *options):
    """The walk's lines, each "OID = value", checked to end cleanly and in strictly rising order."""
    status, lines = snmp(tool, *options, subtree)
    # the tool's own complaints; a value may say "Error" (the status page's "Framing Errors")
    if status != 0 or any(w in l for l in lines if " = " not in l for w in ("not increasing", "Timeout", "Error")):
        fail("%s of %s ended with %d: %r" % (tool, subtree, status, lines[-5:]))
    # an empty subtree: snmpwalk shows the Get of the subtree itself
    lines = [l for l in lines if " = " in l and arcs(l.split(" = ")[0]) != arcs(subtree)]
    oids = [arcs(l.split(" = ")[0]) for l in lines]
    for before, after in zip(oids, oids[1:]):
        if not before < after:
            fail("%s of %s: %s after %s" % (tool, subtree, after, before))
    if any(not o[:len(arcs(subtree))] == arcs(subtree) for o in oids):
        fail("%s of %s left the subtree: %r" % (tool, subtree, lines))
    return dict(l.split(" = ", 1) for l in lines)


def walks():
    got = {}
    for subtree in SUBTREES:
        plain = walked("snmpwalk", subtree)
        bulk = walked("snmpbulkwalk", subtree, "-Cr25")
        # the same OIDs (counters move between the two)
        if sorted(plain) != sorted(bulk):
            fail("the walks of %s differ: %r" % (subtree, sorted(set(plain) ^ set(bulk))))
        got.update(plain)
    expected = {
        GD + ".13.0": 'STRING: "NOT_SET"',
        GD + ".12.0": "INTEGER: 0",
        GD + ".10.0": "INTEGER: 0",
        SYS + ".24.0": "INTEGER: 2",
        GD + ".2.4.0": "INTEGER: 0",
    }
    for oid, text in expected.items():
        if got.get(oid) != text:
            fail("%s reads %r, not %r" % (oid, got.get(oid), text))
    for present in (GD + ".1.0", GD + ".2.17.0", SYS + ".1.0", SYS + ".23.0", ENT + ".2.4.3.4.9.0", ENT + ".2.4.3.13.1.0",
                    CRC + ".3.0"):
        if present not in got:
            fail("the walks lack %s: %r" % (present, sorted(got)))
    # the status page: its rows and the configuration page's lines
    rows = [o for o in got if o.startswith(SYS + ".12.1.1.")]
    lines = [got[o] for o in got if o.startswith(SYS + ".12.1.2.")]
    numbers = [int(o.rsplit(".", 1)[1]) for o in rows]
    if (numbers != list(range(1, len(rows) + 1)) or len(rows) < 4 or len(rows) != len(lines) or
            "General Information" not in lines[0] or not any("Host Name:" in l for l in lines)):
        fail("the status page reads %r / %r" % (rows, lines))
    if any(o.startswith(CRC + ".2") for o in got) or any(o.startswith(DL) for o in got):
        fail("a write-only leaf or the download table was walked: %r" % sorted(got))


def writes():
    console = Console()
    console.set("set-cmnty-name " + SET_COMMUNITY)
    console.save()
    w = SET_COMMUNITY

    answers = []

    def job_timeout():
        answers[:] = snmp("snmpset", SYS + ".21.0", "i", "45", community=w)[1]
        return not any("Timeout" in l or "Error" in l for l in answers)

    end = time.time() + 60
    while not job_timeout():
        if time.time() > end:
            fail("the npSysMSL Set was refused: %r" % answers)
        time.sleep(0.2)
    if value(SYS + ".21.0") != "45":
        fail("npSysMSL reads %r after the Set" % value(SYS + ".21.0"))
    # the job time-out is kept by the backplane's store
    status, lines = snmp("snmpset", GD + ".10.0", "i", "45", community=w)
    if status != 0 or value(GD + ".10.0") != "45":
        fail("gdStatusJobTimeout's Set answered %r, then it reads %r" % (lines, value(GD + ".10.0")))
    for varbind, reason in (((SYS + ".18.0", "i", "1"), "notWritable"),
                            ((DL + ".1.3.1.1.6.1", "s", "f" * 65), "wrongValue"),
                            # the ring starts with the printer's first back-channel message
                            ((CRC + ".2.0", "s", "hello"), "inconsistentName")):
        status, lines = snmp("snmpset", *varbind, community=w)
        if status == 0 or not any(reason in l for l in lines):
            fail("snmpset %r answered %r, not %s" % (varbind, lines, reason))
    # the control group: LPD's switch takes 0 and 1 only, and a set is in force once committed
    ctl = ENT + ".2.4.3.7"
    status, lines = snmp("snmpset", ctl + ".22.0", "i", "2", community=w)
    if status == 0 or not any("wrongValue" in l for l in lines):
        fail("npCtlLPD 2 answered %r" % lines)
    for switch in ("0", "1"):
        status, lines = snmp("snmpset", ctl + ".22.0", "i", switch, community=w)
        if status != 0 or value(ctl + ".22.0") != switch:
            fail("npCtlLPD %s answered %r, then reads %r" % (switch, lines, value(ctl + ".22.0")))
    status, lines = snmp("snmpset", DL + ".1.3.1.1.6.1", "s", "fw.bin", community=w)
    if status != 0 or "No Such Instance" not in (value(DL + ".1.3.1.1.6.1") or ""):
        fail("the download table's file name: %r, then it reads %r" % (lines, value(DL + ".1.3.1.1.6.1")))
    # a host name set over SNMP shows on the next configuration page (the status page's lines)
    status, lines = snmp("snmpset", ".1.3.6.1.2.1.1.5.0", "s", "page-lab-3", community=w)
    if status != 0:
        fail("the sysName Set answered %r" % lines)
    page = walked("snmpwalk", SYS + ".12.1.2")
    shown = [l for l in page.values() if "Host Name:" in l]
    if not shown or "page-lab-3" not in shown[0] or not shown[0].rstrip('" ').endswith("page-lab-3"):
        fail("the page's host name line after the Set: %r" % shown)
    # the card's own address (its default IP here), not the unconfigured 0.0.0.0
    if not any(re.search(r"IP Address: +127\.0\.0\.1", l) for l in page.values()):
        fail("the page does not show the card's address: %r" % sorted(page.values()))


def printer_objects():
    """The printer's own subtrees through the card: an office laser printer as managers read it."""
    mib, hr = ".1.3.6.1.2.1.43", ".1.3.6.1.2.1.25"
    got = walked("snmpwalk", mib)
    got.update(walked("snmpwalk", hr))
    expected = {
        mib + ".8.2.1.9.1.1": "INTEGER: 100",  # the multipurpose tray
        mib + ".8.2.1.9.1.2": "INTEGER: 500",  # the cassettes
        mib + ".8.2.1.9.1.3": "INTEGER: 500",
        mib + ".8.2.1.13.1.2": 'STRING: "Tray 2"',
        mib + ".9.2.1.4.1.1": "INTEGER: 250",  # the output bin
        mib + ".11.1.1.6.1.1": 'STRING: "Black Cartridge"',
        mib + ".11.1.1.6.1.2": 'STRING: "Imaging Drum"',
        mib + ".11.1.1.9.1.1": "INTEGER: 65",
        mib + ".11.1.1.8.1.2": "INTEGER: 100",
        mib + ".13.4.1.9.1.1": "INTEGER: 3",  # longEdgeBindingDuplex
        mib + ".16.5.1.2.1.1": 'STRING: "Ready"',
        mib + ".6.1.1.3.1.1": "INTEGER: 4",  # the cover closed
        hr + ".3.5.1.1.1": "INTEGER: 3",  # hrPrinterStatus idle
        hr + ".3.2.1.5.1": "INTEGER: 2",  # hrDeviceStatus running
    }
    for oid, text in expected.items():
        if got.get(oid) != text:
            fail("%s reads %r, not %r" % (oid, got.get(oid), text))
    if any(o.startswith(mib + ".18.1.1.") for o in got):
        fail("the alert table is not empty: %r" % sorted(got))


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/24", "dev", DEV], check=True)
    with run_folder("snmp-private-mib") as root:
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            eventually(lambda: value(GD + ".12.0") == "0", "the private MIB does not answer on " + CARD)
            walks()
            printer_objects()
            writes()
        finally:
            printer.stop()
    print("PASS")


if __name__ == "__main__":
    main()
