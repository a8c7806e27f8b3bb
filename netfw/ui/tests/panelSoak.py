#!/usr/bin/env python3
"""A bounded soak of random backplane requests on "menu.0" and "config.0": zvkhost on a fresh run
folder with its panel seam, first with the standard menus (generation 1), then with the flex
menus (generation 5), half of the time (60 s in all, SOAK_SECONDS to change it) each. Workers on
three panel connections send random menu-data and configuration-page requests (any operation,
random display parameters, line numbers, selectors and data up to past the packet), random keys
and text commands, bad lines and lines past the seam's limit. Every answer must be one the
seam documents; afterwards the panel answers its title and a page line, and nothing a sanitizer
reports was printed. Runs in a network namespace of its own; every wait has a deadline."""
import os
import random
import sys
import threading
import time

from zvkPrinter import Panel, Printer, run_folder
from printerSoak import Soak, after_soak
from telnetConsole import fail

# Every answer the panel seam documents; "timeout" is a card too busy to answer within 20 s (a
# loaded machine), which the panel's answers after the soak still check.
ANSWERS = ("screen ", "none ", "done", "refused", "unchanged", "reply ", "error ", "page ", "timeout")
KEYS = ("menu", "down", "up", "plus", "minus", "select", "back", "report")


def line(rng):
    kind = rng.randrange(8)
    if kind < 3:
        code = rng.choice([5, 7, 7])
        words = (rng.getrandbits(32), rng.choice([1, 2, 0, rng.getrandbits(32)]))
        if code == 5:
            words = (rng.choice([0, 1, 2, 30, 199, rng.getrandbits(32)]), words[1])
        data = os.urandom(rng.choice([0, 0, 5, 40, 256]))
        return "packet %d %d %d %d %s" % (code, rng.randrange(32), words[0], words[1], data.hex())
    if kind < 6:
        return rng.choice(KEYS)
    if kind == 6:
        return "text " + rng.choice(["value=10.1.2.%d" % rng.randrange(300), "index=%d" % rng.randrange(9),
                                     "id=0x%x, value=%d" % (rng.randrange(64), rng.randrange(9)),
                                     "value=\"%s\"" % ("x" * rng.randrange(80))])
    return rng.choice(["line %d" % rng.randrange(250), "bogus", "packet 7", "line x", "x" * 2000])


def worker(soak, panel, seed):
    rng = random.Random(seed)
    while time.time() < soak.end:
        request = line(rng)
        got = panel.ask(request)
        if not got.startswith(ANSWERS):
            soak.count("odd answers")
            soak.odd = (request, got)
        else:
            soak.count(got.split(" ")[0])


def panel_answers(root, generation):
    def check():
        panel = Panel(root)
        try:
            # Whatever the soak left open is closed first (a commit the card may refuse).
            for _ in range(2):
                got = panel.ask("menu")
                if got == "screen 0 NETVORA MENU":
                    break
            else:
                return "no title after the soak: %r" % got
            if generation == 1:
                if panel.ask("back") != "screen 7 CFG NETWORK=NO":
                    return "the standard menu does not start at its gate after the soak"
            elif not panel.ask("down").startswith("screen "):
                return "no flex element after the soak"
            if panel.ask("line 0") != "screen 7 Netvora Page" and panel.ask("line 0") != "screen 7 Netvora Page":
                return "no page title after the soak"
            return None
        finally:
            panel.close()
    return check


def soak_generation(host, generation, seconds):
    with run_folder("panelsoak") as root:
        printer = Printer(host, root, "--panel-control", "--menu-generation", str(generation))
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            soak = Soak(seconds)
            soak.odd = None
            panels = [Panel(root) for _ in range(3)]
            workers = [threading.Thread(target=worker, args=(soak, p, 106 * generation + i))
                       for i, p in enumerate(panels)]
            for w in workers:
                w.start()
            while any(w.is_alive() for w in workers):
                printer.pump(0.2)
            for p in panels:
                p.close()
            if soak.odd is not None:
                fail("an answer the seam does not document: %r to %r" % (soak.odd[1], soak.odd[0]))
            if not printer.running():
                fail("the printer stopped during the soak")
            print("generation %d, %.0f s: %s" % (generation, seconds,
                                                ", ".join("%s %d" % kv for kv in sorted(soak.counts.items()))))
            after_soak(printer, (panel_answers(root, generation),))
        finally:
            printer.stop()


def main():
    seconds = float(os.environ.get("SOAK_SECONDS", "60"))
    for generation in (1, 5):
        soak_generation(sys.argv[1], generation, seconds / 2)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
