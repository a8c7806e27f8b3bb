#!/usr/bin/env python3
"""Community guessing from the far side of a veth (`netns-run --pair`), with `snmpget` on the
card's stepped clock (zvkhost --clock-control): a guesser (10.77.0.2) that sends 10 bad
communities within a second is counted 10 times, then not heard at all for 5 s, not even with
the right community, and the console says so; another manager (10.77.0.3) is served all the
while. The authentication-failure trap still goes out, at most once a second per source: the
burst of 10 sends one, a second failure of the guesser within its second none, one of the other
manager meanwhile its own. Every wait has a deadline."""
import os
import re
import subprocess
import sys
import time

import printerSnmpE2E as base
from printerSnmpE2E import CARD4, RUN, Console, TrapReceiver, eventually
from zvkPrinter import Printer, run_folder

GUESSER, OTHER = "10.77.0.2", "10.77.0.3"
SYS_SERVICES, BAD_COMMUNITIES = ".1.3.6.1.2.1.1.7.0", ".1.3.6.1.2.1.11.4.0"
FILTER_DELAY = ".1.3.6.1.4.1.32473.2.13.1.5.0"
SET_COMMUNITY = "gu3ss-admin"
CURRENT = []


def fail(text):
    if CURRENT:
        CURRENT[0].pump(0.5)
        text += "\nthe printer printed:\n" + "\n".join(CURRENT[0].lines[-60:])
    sys.exit("FAIL: " + text)


def ask(source, community, tool="snmpget", *args, oid=SYS_SERVICES):
    """One request from the source address on the far side, sent once; its value or None."""
    command = [RUN, "--far", tool, "-m", "", "-On", "-Oqv", "-r0", "-t0.5", "-v2c", "-c", community,
               "--clientaddr=" + source, CARD4, oid, *args]
    r = subprocess.run(command, capture_output=True, text=True, timeout=60)
    lines = [l for l in r.stdout.splitlines() if l]
    return lines[0] if r.returncode == 0 and len(lines) == 1 else None


def arrives(clock, count, n):
    """Waits for the n-th trap (the card's clock held: a few short steps if it does not come)."""
    for _ in range(6):
        end = time.time() + 2
        while time.time() < end:
            if count() >= n:
                return count() == n
            time.sleep(0.05)
        clock.step(50)
    return False


def bad_communities():
    v = ask(OTHER, "public", oid=BAD_COMMUNITIES)
    return int(v) if v is not None else None


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD4 + "/24", "dev", base.DEV], check=True)
    subprocess.run([RUN, "--far", "ip", "addr", "add", OTHER + "/24", "dev", base.FAR_DEV], check=True)
    with run_folder("snmp-guess") as root:
        printer = Printer(host, root, "--clock-control")
        CURRENT[:] = [printer]
        base.CURRENT[:] = [printer]
        receiver = None
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            eventually(lambda: ask(OTHER, "public") == "64", "the agent does not answer on " + CARD4, 60)
            console = Console()
            console.set("set-cmnty-name " + SET_COMMUNITY)
            console.set("trap-dest " + GUESSER)
            console.save()
            eventually(lambda: ask(OTHER, SET_COMMUNITY, "snmpset", "i", "0", oid=FILTER_DELAY) is not None,
                       "the filter delay could not be cleared")
            receiver = TrapReceiver(root)
            auth = lambda: receiver.traps().count((4, 0))
            clock = printer.control_clock()
            clock.hold()

            # The burst: 12 bad communities at one moment of the card's clock.
            counted = bad_communities()
            for n in range(12):
                ask(GUESSER, "guess-%d" % n)
            now = bad_communities()
            if counted is None or now != counted + 10:
                fail("the burst of 12 was counted %r times, not 10 (before %r)" % (None if now is None else now - counted,
                                                                                counted))
            printer.wait_line("snmp: 10 bad communities within a second from %s: its requests are dropped for 5 s"
                              % GUESSER, 10)
            # Blocked: not even the right community is heard; the other manager is.
            if ask(GUESSER, "public") is not None:
                fail("the guesser was answered while it was blocked")
            if ask(OTHER, "public") != "64":
                fail("the other manager was not answered while the guesser was blocked")
            # One trap for the burst.
            if not arrives(clock, auth, 1):
                fail("the burst sent %d authentication failures, not 1:\n%s" % (auth(), receiver.text()))
            # 5 s on: heard again.
            clock.step(3000)
            if ask(GUESSER, "public") is not None:
                fail("the guesser was answered before its 5 s ended")
            clock.step(2100)
            if ask(GUESSER, "public") != "64":
                fail("the guesser was not answered after its 5 s")
            # A failure of the guesser: counted, a trap; a second one within its second: counted,
            # no trap; one of the other manager meanwhile: its own trap.
            counted = bad_communities()
            ask(GUESSER, "guess-again")
            if not arrives(clock, auth, 2):
                fail("the guesser's failure after its block sent no trap:\n" + receiver.text())
            ask(GUESSER, "guess-once-more")
            ask(OTHER, "other-guess")
            if not arrives(clock, auth, 3):
                fail("the other manager's failure sent no trap of its own:\n" + receiver.text())
            time.sleep(1)
            if auth() != 3:
                fail("the guesser's second failure within its second sent a trap:\n" + receiver.text())
            if bad_communities() != counted + 3:
                fail("the failures after the block were not all counted")
            clock.run()
        finally:
            if receiver is not None:
                receiver.stop()
            printer.stop()
    print("snmp guessing: a burst of 10 counted then dropped for 5 s, the other manager served, "
          "authentication-failure traps once per source every 10 s")


if __name__ == "__main__":
    main()
