"""What the SNMP tests of the printer as `./run printer` starts it share: the managers' tools run
on the far side of the veth (`netns-run --pair`), the failure with the printer's last lines, a
wait with a deadline and the telnet console that types the set community.

    CURRENT[:] = [printer]; status, lines = snmp("snmpget", oid)"""
import os
import subprocess
import sys
import time

from telnetConsole import PROMPT, Telnet

RUN = os.environ.get("ZVK_NETNS_RUN", "netns-run")
DEV = os.environ.get("ZVK_NETNS_CARD_DEV", "card0")
CARD = "10.77.0.1"

CURRENT = []  # the printer whose output a failure shows


def fail(text):
    if CURRENT:
        CURRENT[0].pump(0.5)
        text += "\nthe printer printed:\n" + "\n".join(CURRENT[0].lines[-60:])
    sys.exit("FAIL: " + text)


def eventually(check, what, deadline=60):
    end = time.time() + deadline
    while not check():
        if time.time() > end:
            fail(what)
        time.sleep(0.2)


def snmp(tool, *args, community="public", version="2c"):
    """A net-snmp tool from the far side at the card: its status and its output lines."""
    command = [RUN, "--far", tool, "-m", "", "-On", "-r3", "-t2", "-v" + version, "-c", community, CARD, *args]
    r = subprocess.run(command, capture_output=True, text=True, timeout=120)
    return r.returncode, [l for l in (r.stdout + r.stderr).splitlines() if l]


class Console(Telnet):
    """The card's telnet console on the loopback; a refused line fails the test."""

    def __init__(self):
        super().__init__(30, "127.0.0.1")
        self.expect(PROMPT)

    def set(self, line):
        self.type(line)
        if "Invalid" in self.expect(PROMPT):
            fail("the console refused %r" % line)

    def save(self):
        self.type("save")
        self.expect("Settings will be saved.")
        self.close()
