#!/usr/bin/env python3
"""ARP-ping switched off and on again: the card on the legacy default address 192.0.0.192/24,
with ARP-ping addressing off (key 0x88011028 = 0, typed at the debug console: the product has
no other way to set it), ignores a neighbour that pings the address it wants the card to have
through a static ARP entry for the card's MAC: no echo is answered and the card keeps its
address. Switched on at the console, the same pings give the card that address, and it
answers there. Runs in the two namespaces of `netns-run --pair`; every wait has a deadline."""
import os
import subprocess
import sys
import time

import netdevE2E as nd
from zvkPrinter import run_folder

DEV, RUN = nd.DEV, nd.RUN
LEGACY = "192.0.0.192/24"
WANTED = "10.77.0.99"
ARP_PING, DEFAULT_IP, SENSING = 0x88011028, 0x88012018, 0x8801201B
REFUSED = 0xFFFFFFFF  # dmSetUint32 gives -1 when it refuses
TRIES_OFF = 8


def answered():
    return subprocess.run([RUN, "--far", "ping", "-c", "1", "-W", "1", WANTED], capture_output=True).returncode == 0


def main():
    host = sys.argv[1]
    with run_folder("arpping-e2e") as work:
        root = os.path.join(work, "card")
        printer = None
        try:
            printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4", "--debug-console",
                                     console_input=True)
            printer.wait_line("Finished with Netvora Startup", 120)
            console = nd.DebugConsole(printer, root)

            def typed(line):
                if console.call(line) == REFUSED:
                    nd.fail("the console's %s was refused" % line)

            # The legacy kind without sensing, and ARP-ping off, before the card falls back.
            typed("dmSetUint32 0x%x 0 0" % SENSING)
            typed("dmSetUint32 0x%x 2 0" % DEFAULT_IP)
            typed("dmSetUint32 0x%x 0 0" % ARP_PING)
            nd.eventually(lambda: LEGACY in nd.addresses(),
                          lambda: "no legacy default address on %s: %r" % (DEV, nd.addresses()), 150)

            mac = open(os.path.join(root, "mfginfo.bin"), "rb").read()[1273:1279].hex(":")
            subprocess.run([RUN, "--far", "ip", "neigh", "replace", WANTED, "lladdr", mac, "dev", "far0"], check=True)
            for n in range(TRIES_OFF):
                if answered():
                    nd.fail("ARP-ping off: echo %d to %s was answered; the card holds %r" % (n, WANTED, nd.addresses()))
            if nd.addresses() != [LEGACY]:
                nd.fail("ARP-ping off: the card moved to %r" % nd.addresses())
            print("ARP-ping off: %d pings to the card's MAC at %s unanswered, %s kept" % (TRIES_OFF, WANTED, LEGACY))

            typed("dmSetUint32 0x%x 1 0" % ARP_PING)
            started = time.time()
            nd.eventually(answered, lambda: "ARP-ping on: no answer from %s: %r" % (WANTED, nd.addresses()), 60)
            if not any(a.startswith(WANTED + "/") for a in nd.addresses()) or LEGACY in nd.addresses():
                nd.fail("ARP-ping on: the card holds %r" % nd.addresses())
            print("ARP-ping on: %s after %.1f s" % (WANTED, time.time() - started))
        finally:
            if printer is not None:
                printer.stop()
    print("ARP-ping: off, pings to the card's MAC left it on %s; on, they moved it to %s" % (LEGACY, WANTED))


if __name__ == "__main__":
    main()
