#!/usr/bin/env python3
"""Policies stored by older firmware through the printer's start and a restart, in a network
namespace of its own: policySeed writes a fresh run folder's persistence image, zvkhost starts on
it, stops and starts again. The older manual-key layout is upgraded (the outbound integrity key
moves from offset 199 to 243, the other keys stay) and the policy stays switched on; the oldest
layout (356-byte records) gives way to the defaults, switched off. The console's listing shows
the IPsec state and the image on the card's flash (dmDecode.py) the stored records, after the
first start and again after the restart.

    policyMigrationE2E.py ZVKHOST POLICYSEED"""
import re
import struct
import subprocess
import sys
import time

from dmDecode import DecodeError, decrypt
from telnetConsole import CARD
from telnetE2E import visit
from zvkPrinter import Printer, run_folder

POLICY, RULE, STATE, FEATURE = 0x904F0004, 0x904F0009, 0x884F0001, 0x884F002F
KEYS = {112: b"old-encryption-key-in-0123456789", 145: b"old-encryption-key-out-123456789",
        178: b"old-integrity-in-012", 243: b"old-integrity-out-01"}
CURRENT = []


def fail(text):
    for p in CURRENT:
        print("the printer printed:\n" + "\n".join(p.lines[-60:]), file=sys.stderr)
    sys.exit("FAIL: " + text)


def ipsec_config():
    """The console's IPsec state: "Enabled" or "Disabled"."""
    t = visit()
    out = t.command("/", 30)
    t.type("exit")
    t.closed()
    m = re.search(r"IPsec Config\s*:\s*(\w+)", out)
    if m is None:
        fail("the listing has no IPsec line:\n" + out)
    return m.group(1)


def stored(root, done, deadline=60):
    """The image's records once done(records) holds (the card saves what its start changed)."""
    end, why = time.time() + deadline, ""
    while time.time() < end:
        try:
            _, records = decrypt(root)
            why = done(records)
            if why is None:
                return records
        except DecodeError as e:  # not written yet, or being written
            why = str(e)
        time.sleep(0.2)
    fail("the image on the card's flash: " + why)


def upgraded(records):
    """None when the records hold the upgraded manual-key policy, else what they lack."""
    if FEATURE not in records:
        return "no mark of the current layout"
    p = records.get(POLICY, [b""])[0]
    if len(p) != 956 or not p.startswith(b"Old manual\0"):
        return "policy 0 is %r" % p[:40]
    for at, key in KEYS.items():
        if p[at:at + len(key) + 1] != key + b"\0":
            return "the key at %d is %r" % (at, p[at:at + len(key) + 1])
    if p[800:810] != b"10.9.9.50\0":
        return "the peer is %r" % p[800:810]
    rule = records.get(RULE, [b""] * 3)[2]
    if struct.unpack_from("<IIII", rule) != (1, 0, 0x20000000, 3):
        return "rule 2 is %r" % rule
    return None


def defaults(records):
    """None when the records hold the defaults that replace the oldest layout."""
    if FEATURE not in records:
        return "no mark of the current layout"
    p = records.get(POLICY, [b""])[0]
    if len(p) != 956 or p[:1] != b"\0" or b"Oldest" in p:
        return "policy 0 is %r" % p[:40]
    if records.get(STATE, [b"\0\0\0\0"])[0] != bytes(4):
        return "the IPsec state is %r" % records.get(STATE)
    rule = records.get(RULE, [b""] * 3)[2]
    if rule[:4] == struct.pack("<I", 1):
        return "the rule of the oldest policy stayed: %r" % rule
    return None


def main():
    host, seed = sys.argv[1], sys.argv[2]
    subprocess.run(["ip", "addr", "add", CARD + "/32", "dev", "lo"], check=True)
    cases = [("manual", upgraded, "Enabled"), ("oldest", defaults, "Disabled")]
    for layout, check, state in cases:
        with run_folder("policy-" + layout) as root:
            r = subprocess.run([seed, root, layout], capture_output=True, text=True, timeout=120)
            if r.returncode != 0:
                fail("policySeed %s: exit %d\n%s" % (layout, r.returncode, r.stderr[-2000:]))
            _, before = decrypt(root)
            if FEATURE in before or POLICY not in before:
                fail("the seeded image of %s is not an older one: %r" % (layout, sorted(before)))
            for start in ("the first start", "the restart"):
                printer = Printer(host, root)
                CURRENT[:] = [printer]
                try:
                    printer.wait_line("Finished with Netvora Startup", 120)
                    printer.wait_console(60)
                    got = ipsec_config()
                    if got != state:
                        fail("%s of %s: ipsec-config %s, not %s" % (start, layout, got, state))
                    stored(root, check)
                finally:
                    printer.stop()
    print("older stored policies through a restart: ok")


main()
