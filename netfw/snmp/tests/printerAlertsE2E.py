#!/usr/bin/env python3
"""The printer's alerts end to end: the virtual printer (`--printer-control`) raises its events,
and snmptrapd on the far side of a veth (`netns-run --pair`) receives what the card makes of
them. A cover-open event gives the printer alert's SNMPv1 trap (specific number the alert's
location) and the condition's alert 40021; as SNMPv2c the printerV2Alert with the five prtAlert
var-binds of the printer's alert row (read back with snmpget) and the printer status trap; an
object enabled through the proxy's trap leaf comes as ENT.2.4.3.0.1; a pass-through
registration gets the raw datagram as ENT.2.3.9.3.1.0; an engine error gives ENT.2.4.3.0.3 for
each set bit; InetAddress rows get the printerV2Alert as an SNMPv2c trap over IPv6 and as an
inform that snmptrapd answers and that is not sent again; the printer counts a reply for each
trap it sent; a repeat within the filter window is suppressed. Every wait has a deadline."""
import os
import subprocess
import sys
import time

import printerSnmpE2E as base
import printerTrapE2E as traps
from printerSnmpE2E import CARD4, eventually, fail, snmp, value
from printerTrapE2E import ENT, TABLE, FILTER_DELAY, TRAP_OID, Receiver, must_set, shape, sset
from zvkPrinter import Printer, run_folder

V1_ENTERPRISE = ENT + ".2.3.9.1"
PRINTER_V2_ALERT = ".1.3.6.1.2.1.43.18.2.0.1"
ALERT_ENTRY = ".1.3.6.1.2.1.43.18.1.1"
PML_OBJECT_TRAP, STATUS_TRAP, ENGINE_TRAP = ENT + ".2.4.3.0.1", ENT + ".2.4.3.0.2", ENT + ".2.4.3.0.3"
ENGINE_OBJECT = ENT + ".2.3.9.4.2.1.4.1.2.1.0"
TRAP_ENABLE = ENT + ".2.3.9.4.1.1.0"
PASS_THROUGH = ENT + ".2.3.9.3.1.0"
COVER_STATUS = ".1.3.6.1.2.1.43.6.1.1.3.1.1"
COVER_LOCATION = 10003  # the virtual printer's location of its cover alerts



def alert_row(alert):
    """The alert table's objects that a printerV2Alert's five var-binds name, each with the
    value it carries; fails where they are other objects."""
    if len(alert) != 5:
        fail("the printerV2Alert carries %r" % alert)
    index = alert[0][0].rsplit(".", 1)[1]
    row = []
    for (name, got), column in zip(alert, (2, 4, 5, 6, 7)):
        wanted = "%s.%d.1.%s" % (ALERT_ENTRY, column, index)
        if name != wanted:
            fail("var-bind %s, not %s" % (name, wanted))
        row.append((wanted, got))
    return row

def start(host, root):
    printer = Printer(host, root, "--printer-control")
    base.CURRENT[:] = [printer]
    printer.wait_line("Finished with Netvora Startup", 120)
    return printer


def alerts_of(receiver, trap_oid):
    return [shape(v)[1:] for v in receiver.v2() if shape(v)[:1] == [(TRAP_OID, "OID: " + trap_oid)]]


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD4 + "/24", "dev", base.DEV], check=True)
    # the receiver listens on the far side's IPv6 address too
    subprocess.run(["ip", "-6", "addr", "add", traps.CARD6 + "/64", "dev", base.DEV, "nodad"], check=True)
    subprocess.run([base.RUN, "--far", "ip", "-6", "addr", "add", "fd77::2/64", "dev", base.FAR_DEV, "nodad"],
                   check=True)
    with run_folder("snmp-alerts") as root:
        printer = receiver = events = None
        try:
            printer = start(host, root)
            eventually(lambda: value(CARD4, ".1.3.6.1.2.1.1.7.0") == "64", "the agent does not answer on " + CARD4)
            console = base.Console()
            console.set("set-cmnty-name " + traps.SET_COMMUNITY)
            console.save()
            eventually(lambda: sset(traps.GROUP + ".4.0", "i", "0")[0] == 0, "the set community is not taken")
            receiver = Receiver(root)
            events = printer.control_printer()
            # the card enabled its own objects at the printer
            eventually(lambda: events.enabled("1.6.2") and events.enabled("1.4.1.2.1"),
                       "the card did not enable the printer alert and the engine error traps", 60)
            must_set(FILTER_DELAY, "i", "0")

            # An SNMPv1 destination: the alert's trap and the condition's.
            must_set(TABLE, "i", "1")
            sent = 0
            if events.raise_event("cover-open") == 0:
                fail("the printer sent no trap for its enabled alert object")
            sent += 1
            eventually(lambda: (V1_ENTERPRISE, 6, COVER_LOCATION) in receiver.v1(),
                       "no SNMPv1 trap of the printer alert:\n" + receiver.text())
            eventually(lambda: (V1_ENTERPRISE, 6, 40021) in receiver.v1(),
                       "no SNMPv1 cover-open alert 40021:\n" + receiver.text())
            eventually(lambda: events.replies() == sent, "the printer counted %d trap replies, not %d"
                       % (events.replies(), sent))

            # SNMPv2c: the printerV2Alert matches the printer's alert row, the status trap 40021.
            must_set(TABLE + ".5.1", "i", "1")
            events.raise_event("cover-closed")
            events.raise_event("cover-open")
            sent += 2
            eventually(lambda: len(alerts_of(receiver, PRINTER_V2_ALERT)) >= 2,
                       "no printerV2Alert:\n" + receiver.text())
            last = alerts_of(receiver, PRINTER_V2_ALERT)[-1]
            for wanted, got in alert_row(last):
                read = value(CARD4, wanted)
                if got != "INTEGER: %s" % read:
                    fail("%s is %r in the alert but reads %r" % (wanted, got, read))
            if last[3][1] != "INTEGER: %d" % COVER_LOCATION:
                fail("the alert's location is %r" % last[3][1])
            eventually(lambda: [("%s.2.3.9.1.1.2.17.0" % ENT, "INTEGER: 1")] in alerts_of(receiver, STATUS_TRAP),
                       "no SNMPv2c cover-open alert 40021:\n" + receiver.text())

            # An object enabled through the proxy's trap leaf: ENT.2.4.3.0.1 with its SNMP name.
            registered = time.time()
            must_set(TRAP_ENABLE, "o", COVER_STATUS)
            eventually(lambda: events.enabled("2.6.1.1.3.1.1"), "the trap leaf did not enable the cover status")
            events.raise_event("cover-closed")
            sent += 1
            eventually(lambda: [(COVER_STATUS, "INTEGER: 4")] in alerts_of(receiver, PML_OBJECT_TRAP),
                       "no PML object trap of the cover status:\n" + receiver.text())

            # An engine error: each set bit an engine error notification.
            if events.raise_event("engine-error", 0x4001) == 0:
                fail("the printer sent no engine error trap")
            sent += 1
            for n in (40021, 41002):
                eventually(lambda: [(ENGINE_OBJECT, "INTEGER: %d" % n)] in alerts_of(receiver, ENGINE_TRAP),
                           "no engine error %d:\n%s" % (n, receiver.text()))

            # A pass-through registration of the alert object gets the raw datagram.
            must_set(TABLE + ".5.1", "i", "0")
            status, lines = snmp("snmpset", CARD4, PASS_THROUGH, "x", "0500030106 02".replace(" ", ""),
                                 community=traps.SET_COMMUNITY)
            if status != 0:
                fail("the pass-through enable failed: %r" % lines)
            events.raise_event("toner-low")
            sent += 1
            def raw():
                return [vbs for n, vbs in receiver.v1_varbinds() if n == 11104 and vbs and vbs[0][0] == PASS_THROUGH]
            eventually(lambda: raw(), "no raw datagram for the pass-through registration:\n" + receiver.text())
            if not raw()[0][0][1].startswith("Hex-STRING: 07 00 03 01 06 02"):
                fail("the pass-through trap carries %r" % raw()[0])

            # Two InetAddress rows: an SNMPv2c trap over IPv6, and an inform to the IPv4 row's
            # address and port, which snmptrapd answers and which is not sent again. The IPv4 row
            # leaves that address to the InetAddress row; were it to send, its SNMPv2c trap would
            # be a second alert there.
            must_set(traps.INET_TABLE + ".3.1", "i", "2", traps.INET_TABLE + ".4.1", "s", "fd77::2",
                     traps.INET_TABLE + ".7.1", "i", "1", traps.INET_TABLE + ".2.1", "i", "1")
            must_set(traps.INET_TABLE + ".3.2", "i", "1", traps.INET_TABLE + ".4.2", "s", "10.77.0.2",
                     traps.INET_TABLE + ".7.2", "i", "3", traps.INET_TABLE + ".2.2", "i", "1")
            must_set(TABLE + ".5.1", "i", "1")
            answered = receiver.responses()
            events.raise_event("paper-out")
            sent += 1
            def out(source):
                """The paper-out printerV2Alerts (location 10808) from the source."""
                return [v for v in receiver.v2(source) if shape(v)[:1] == [(TRAP_OID, "OID: " + PRINTER_V2_ALERT)]
                        and len(shape(v)) == 6 and shape(v)[4][1] == "INTEGER: 10808"]
            eventually(lambda: len(out(traps.FROM_CARD6)) == 1, "no printerV2Alert over IPv6:\n" + receiver.text())
            eventually(lambda: len(out(traps.FROM_CARD)) == 1 and receiver.responses() > answered,
                       "the paper-out alert did not come once, as an answered inform:\n" + receiver.text())
            eventually(lambda: (V1_ENTERPRISE, 6, 41002) not in receiver.v1() and
                       [("%s.2.3.9.1.1.2.8.0" % ENT, "INTEGER: 1")] in alerts_of(receiver, STATUS_TRAP),
                       "no SNMPv2c paper-out alert 41002:\n" + receiver.text())
            must_set(traps.INET_TABLE + ".2.1", "i", "6", traps.INET_TABLE + ".2.2", "i", "6")
            must_set(TABLE + ".5.1", "i", "0")

            # A repeat within the filter window is suppressed.
            must_set(FILTER_DELAY, "i", "6000")
            before = receiver.v1().count((V1_ENTERPRISE, 6, 40038))
            events.raise_event("toner-low")
            events.raise_event("paper-jam")
            sent += 2
            eventually(lambda: (V1_ENTERPRISE, 6, 44002) in receiver.v1(), "no paper jam alert:\n" + receiver.text())
            if receiver.v1().count((V1_ENTERPRISE, 6, 40038)) != before:
                fail("a repeated toner alert came again within the window:\n" + receiver.text())
            eventually(lambda: events.replies() == sent, "the printer counted %d trap replies, not %d"
                       % (events.replies(), sent))
            if len(out(traps.FROM_CARD)) != 1:
                fail("the answered inform came %d times:\n%s" % (len(out(traps.FROM_CARD)), receiver.text()))
            if len(out(traps.FROM_CARD6)) != 1 or receiver.responses(traps.FROM_CARD6) != 0:
                fail("the SNMPv2c trap over IPv6 came %d times, %d answered:\n%s"
                     % (len(out(traps.FROM_CARD6)), receiver.responses(traps.FROM_CARD6), receiver.text()))

            # After a restart of card and printer the registration is enabled at the printer again.
            events.close()
            events = None
            base.settled(os.path.join(root, "flash.bin"), registered)
            printer.stop()
            printer = start(host, root)
            events = printer.control_printer()
            eventually(lambda: events.enabled("2.6.1.1.3.1.1") and events.enabled("1.6.2"),
                       "the registrations were not enabled again after the restart", 60)
        finally:
            if events is not None:
                events.close()
            if receiver is not None:
                receiver.stop()
            if printer is not None:
                printer.stop()
    print("The printer's alerts end to end: ok")


if __name__ == "__main__":
    main()
