#!/usr/bin/env python3
"""The first SNMPv3 account delivered over SNMP to the printer as `./run printer` starts it: from
the far side of a veth (`netns-run --pair`) a manager with the set community typed on the telnet
console chooses SHA-1, AES-128 and pass phrases (ENT.2.4.3.20.44 to .46), reads the card's RSA
public key (npSecurityDot11PublicKey, .4.0), encrypts the user name and the two pass phrases
with `openssl pkeyutl` (RSA-OAEP) and writes them to .13 to .15 with `snmpset` in two requests;
then `snmpget -v3 -l authPriv -n Netvora` with that account answers, also after a restart on the
same run folder. A cipher text one byte short and one in PKCS#1 v1.5 are refused, the secret
leaves are never walked, and the account leaves refuse once the account is installed. Every
wait has a deadline.

    printerSecurityE2E.py ZVKHOST"""
import os
import subprocess
import sys
import tempfile

from zvkPrinter import Printer, run_folder
from farSnmp import CARD, CURRENT, DEV, RUN, Console, eventually, fail, snmp

SEC = ".1.3.6.1.4.1.32473.2.4.3.20"
SYS_UP_TIME = ".1.3.6.1.2.1.1.3.0"
SET_COMMUNITY = "s3cret-wr"
ACCOUNT = ("deliverer", "auth-phrase-1", "priv-phrase-1")


def v3get(user, oid):
    name, auth, priv = user
    command = [RUN, "--far", "snmpget", "-m", "", "-On", "-Oqv", "-r2", "-t2", "-v3", "-l", "authPriv", "-u", name,
               "-a", "SHA", "-A", auth, "-x", "AES", "-X", priv, "-n", "Netvora", CARD, oid]
    r = subprocess.run(command, capture_output=True, text=True, timeout=60)
    return r.returncode, [l for l in (r.stdout + r.stderr).splitlines() if l]


def public_key():
    """The card's RSA public key (PKCS#1 DER) from its hexadecimal answer."""
    status, lines = snmp("snmpget", "-Ox", "-Oqv", SEC + ".4.0")
    text = " ".join(lines)
    if status != 0 or "No Such" in text:
        return None
    try:
        return bytes.fromhex(text.replace('"', " "))
    except ValueError:
        fail("the public key reads %r" % lines)


def encrypt(folder, der, plain, padding="oaep"):
    key, given, out = (os.path.join(folder, n) for n in ("card.der", "plain", "cipher"))
    with open(key, "wb") as f:
        f.write(der)
    with open(given, "wb") as f:
        f.write(plain.encode())
    subprocess.run(["openssl", "pkeyutl", "-encrypt", "-pubin", "-keyform", "DER", "-inkey", key, "-pkeyopt",
                    "rsa_padding_mode:" + padding, "-in", given, "-out", out], check=True, capture_output=True)
    with open(out, "rb") as f:
        return f.read()


def set_octets(*pairs):
    args = []
    for arc, data in pairs:
        args += [SEC + arc, "x", data.hex()]
    return snmp("snmpset", *args, community=SET_COMMUNITY)


def set_community():
    console = Console()
    console.set("set-cmnty-name " + SET_COMMUNITY)
    console.save()


def answers(user):
    status, lines = v3get(user, SYS_UP_TIME)
    return status == 0 and len(lines) == 1 and "No Such" not in lines[0]


def deliver(folder):
    eventually(lambda: public_key() is not None, "npSecurityDot11PublicKey does not answer on " + CARD, 120)
    der = public_key()
    check = subprocess.run(["openssl", "rsa", "-pubin", "-RSAPublicKey_in", "-inform", "DER", "-noout", "-text"],
                           input=der, capture_output=True)
    if check.returncode != 0 or b"2048 bit" not in check.stdout:
        fail("the public key is not the card's RSA-2048 key: %r" % check.stderr[-300:])
    # the account's algorithms and pass phrases first (SHA-1, AES-128)
    status, lines = snmp("snmpset", SEC + ".44.0", "i", "3", SEC + ".45.0", "i", "3", SEC + ".46.0", "i", "1",
                         community=SET_COMMUNITY)
    if status != 0:
        fail("the account's settings were refused: %r" % lines)
    user, auth, priv = (encrypt(folder, der, p) for p in ACCOUNT)
    if not len(user) == len(auth) == len(priv) == 256:
        fail("cipher texts of %d, %d, %d bytes" % (len(user), len(auth), len(priv)))
    # refused: one byte short, PKCS#1 v1.5 padding
    for what, data in (("one byte short", user[1:]), ("PKCS#1 v1.5", encrypt(folder, der, ACCOUNT[0], "pkcs1"))):
        status, lines = set_octets((".13.0", data))
        if status == 0 or not any("wrongValue" in l for l in lines):
            fail("a user name %s answered %r" % (what, lines))
    status, lines = set_octets((".13.0", user), (".14.0", auth))
    if status != 0:
        fail("the user name and authentication pass phrase were refused: %r" % lines)
    if answers(ACCOUNT):
        fail("the account answers before its privacy pass phrase came")
    status, lines = set_octets((".15.0", priv))
    if status != 0:
        fail("the privacy pass phrase was refused: %r" % lines)
    eventually(lambda: answers(ACCOUNT), "the delivered account is not answered", 30)
    # installed: a second delivery is refused; the write-only leaves are never walked
    status, lines = set_octets((".13.0", user))
    if status == 0 or not any("inconsistentName" in l for l in lines):
        fail("a user name after the account answered %r" % lines)
    status, lines = snmp("snmpwalk", SEC)
    walked = [l.split(" = ")[0] for l in lines if " = " in l]
    if status != 0 or not walked or any(o in walked for o in (SEC + ".13.0", SEC + ".14.0", SEC + ".15.0",
                                                             SEC + ".63.0")):
        fail("the security group's walk: %d %r" % (status, lines[-20:]))
    if SEC + ".48.0" not in walked:
        fail("the walk lacks the context name: %r" % walked)


def main():
    host = sys.argv[1]
    subprocess.run(["ip", "addr", "add", CARD + "/24", "dev", DEV], check=True)
    with run_folder("snmp-security") as root, tempfile.TemporaryDirectory() as folder:
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            set_community()
            deliver(folder)
            status, lines = snmp("snmpget", "-Oqv", SEC + ".48.0")
            if status != 0 or lines != ['"Netvora"']:
                fail("npSecuritySnmpV3ContextName reads %r" % lines)
        finally:
            printer.stop()
        printer = Printer(host, root)
        CURRENT[:] = [printer]
        try:
            printer.wait_line("Finished with Netvora Startup", 120)
            eventually(lambda: answers(ACCOUNT), "after the restart the delivered account is not answered", 60)
            if answers(("deliverer", "wrong-phrase-1", ACCOUNT[2])):
                fail("a wrong pass phrase is answered")
        finally:
            printer.stop()
    print("PASS")


if __name__ == "__main__":
    main()
