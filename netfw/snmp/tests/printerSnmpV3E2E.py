#!/usr/bin/env python3
"""SNMPv3 on the printer as `./run printer` starts it: the administrator sets the SNMPv3 account
on the SNMP page ("/snmp_creds.html", user name and SHA/AES pass phrases), then snmpget,
snmpwalk and snmpset -v3 -l authPriv -n Netvora reach the card with it; snmpusm clones two more
users from it and changes their pass phrases, snmpvacm puts them in the account's group "FullAccess";
a fourth user is refused. A target made with snmpset -v3 gets the printer's cover-open alert as
SNMPv3 traps through "all-t", which snmptrapd (the user under the card's engine ID) prints:
in context "Netvora", the printerV2Alert whose five prtAlert var-binds are the alert row as
snmpget reads it, and the status trap of the condition's alert 40021. After a restart on the same run folder (Ctrl-C, then zvkhost again)
the three users still answer, and snmpEngineBoots has grown by one. Every wait has a deadline.

    printerSnmpV3E2E.py ZVKHOST"""
import os
import re
import subprocess
import sys
import time

from printerAlertsE2E import PRINTER_V2_ALERT, alert_row
from zvkPrinter import Printer, run_folder

CARD, ADMIN = "10.9.9.1", "10.9.9.2"
SYS_UP_TIME, SYS_CONTACT, BOOTS = ".1.3.6.1.2.1.1.3.0", ".1.3.6.1.2.1.1.4.0", ".1.3.6.1.6.3.10.2.1.2.0"
ACCOUNT = ("webadmin", "auth-pass-1", "priv-pass-1")
CLONES = [("second", "auth-pass-2", "priv-pass-2"), ("third", "auth-pass-3", "priv-pass-3")]
CURRENT = []
ENT = ".1.3.6.1.4.1.32473"
UPTIME, TRAP_OID = ".1.3.6.1.2.1.1.3.0", ".1.3.6.1.6.3.1.1.4.1.0"

STATUS_TRAP, COVER_OPEN = ENT + ".2.4.3.0.2", (ENT + ".2.3.9.1.1.2.17.0", "INTEGER: 1")
COVER_LOCATION = 10003  # the virtual printer's location of its cover alerts
SECURITY = "TRAP2, SNMP v3, user %s, context Netvora" % ACCOUNT[0]


def fail(text):
    if CURRENT:
        CURRENT[0].pump(0.5)
        text += "\nthe printer printed:\n" + "\n".join(CURRENT[0].lines[-60:])
    sys.exit("FAIL: " + text)


def wait(done, what, deadline=60):
    end = time.time() + deadline
    while not done():
        if time.time() > end:
            fail(what)
        time.sleep(0.2)


def curl(path, jar, *args, card=CARD, source=ADMIN, via=()):
    """A page of the card's web server; source None: the system's choice, via: a command prefix
    (another namespace)."""
    bind = ["--interface", source] if source else []
    r = subprocess.run([*via, "curl", "-s", "-k", "-m", "20", *bind, "-c", jar, "-b", jar, "-o", "-", "-w",
                        "\n%{http_code}", *args, "https://" + card + path], capture_output=True, timeout=40)
    body, _, code = r.stdout.decode(errors="replace").rpartition("\n")
    return int(code or 0), body


def post(path, jar, fields, **where):
    code, page = curl(path, jar, **where)
    m = re.search(r'name="CSRFToken" value="([^"]*)"', page)
    if code != 200 or m is None:
        return code, page
    data = []
    for k, v in fields + [("CSRFToken", m.group(1))]:
        data += ["--data-urlencode", "%s=%s" % (k, v)]
    return curl(path + "/config", jar, *data, **where)


def account_fields(user, community=""):
    """The SNMP page's form: SNMPv1/v2c read-write with the set community, SNMPv3 with the user."""
    return [("snmpv1v2config", "SNMPV1_RW"), ("setcomm", community), ("confsetcomm", community), ("getcomm", ""),
            ("confgetcomm", ""), ("snmpv3status", "on"), ("username", user[0]),
            ("authPassphraseAlgorithm", "AuthPassphraseSHA1"), ("authPassphrase", user[1]),
            ("privacyPassphraseAlgorithm", "privPassphraseAES128"), ("privacyPassphrase", user[2]),
            ("Apply", "Apply")]


def v3(tool, user, *args, card=CARD, source=ADMIN, via=()):
    name, auth, priv = user
    bind = ["--clientaddr=" + source] if source else []
    r = subprocess.run([*via, tool, "-m", "", "-On", "-r2", "-t2", "-v3", "-l", "authPriv", "-u", name, "-a", "SHA",
                        "-A", auth, "-x", "AES", "-X", priv, "-n", "Netvora", *bind, card, *args],
                       capture_output=True, text=True, timeout=60)
    return r.returncode, [l for l in (r.stdout + r.stderr).splitlines() if l]


def answers(user):
    status, lines = v3("snmpget", user, SYS_UP_TIME)
    return status == 0 and len(lines) == 1 and lines[0].startswith(SYS_UP_TIME + " = Timeticks:")


def boots(user):
    status, lines = v3("snmpget", user, "-Oqv", BOOTS)
    return int(lines[0]) if status == 0 and len(lines) == 1 else None


def alert_through_all_t(printer, root):
    """The printer's cover-open alert as an SNMPv3 trap to a target of tag "all-t"."""
    status, lines = v3("snmpget", ACCOUNT, "-Ox", ".1.3.6.1.6.3.10.2.1.1.0")
    m = re.search(r"Hex-STRING: ([0-9A-F ]+)", " ".join(lines))
    if status != 0 or m is None:
        fail("snmpEngineID not read: %s" % lines)
    engine = m.group(1).replace(" ", "")
    conf, log, pid = (os.path.join(root, n) for n in ("snmptrapd.conf", "snmptrapd.log", "snmptrapd.pid"))
    with open(conf, "w") as f:
        f.write("createUser -e 0x%s %s SHA %s AES %s\nauthUser log %s\n" % (engine, *ACCOUNT, ACCOUNT[0]))
        f.write("format2 V3 [%P] %V| %v\\n\n")
    trapd = subprocess.Popen(["snmptrapd", "-f", "-Lf", log, "-C", "-c", conf, "-p", pid, "-m", "", "-On",
                              "udp:%s:16262" % ADMIN], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait(lambda: os.path.exists(log) and "NET-SNMP version" in open(log).read(), "snmptrapd did not start", 20)
        params, addr = ".1.3.6.1.6.3.12.1.3.1.", ".1.3.6.1.6.3.12.1.2.1."
        p1, t1 = ".112.49", ".116.49"
        status, lines = v3("snmpset", ACCOUNT, params + "2" + p1, "i", "3", params + "3" + p1, "i", "3",
                           params + "4" + p1, "s", ACCOUNT[0], params + "5" + p1, "i", "3", params + "7" + p1, "i", "4")
        if status != 0:
            fail("target parameters not made: %s" % lines)
        status, lines = v3("snmpset", ACCOUNT, addr + "2" + t1, "o", ".1.3.6.1.6.1.1", addr + "3" + t1, "x",
                           "0A0909023F86", addr + "6" + t1, "s", "all-t", addr + "7" + t1, "s", "p1",
                           addr + "9" + t1, "i", "4")
        if status != 0:
            fail("target not made: %s" % lines)
        events = printer.control_printer()
        try:
            wait(lambda: events.enabled("1.6.2"), "the card did not enable the printer alert's traps", 60)
            if events.raise_event("cover-open") == 0:
                fail("the printer sent no trap for its cover-open alert")
            wait(lambda: notifications(log, PRINTER_V2_ALERT),
                 "no SNMPv3 printerV2Alert at snmptrapd:\n" + open(log).read(), 30)
            wait(lambda: [COVER_OPEN] in notifications(log, STATUS_TRAP),
                 "no SNMPv3 status trap of alert 40021 at snmptrapd:\n" + open(log).read(), 30)
        finally:
            events.close()
        alert = notifications(log, PRINTER_V2_ALERT)[-1]
        for wanted, got in alert_row(alert):
            status, lines = v3("snmpget", ACCOUNT, wanted)
            if status != 0 or lines != ["%s = %s" % (wanted, got)]:
                fail("%s is %r in the alert but reads %r" % (wanted, got, lines))
        if alert[3][1] != "INTEGER: %d" % COVER_LOCATION:
            fail("the alert's location is %r" % alert[3][1])
        status, lines = v3("snmpset", ACCOUNT, addr + "9" + t1, "i", "6", params + "7" + p1, "i", "6")
        if status != 0:
            fail("target not destroyed: %s" % lines)
    finally:
        trapd.terminate()
        trapd.wait(10)


def notifications(log, trap_oid):
    """The var-binds past sysUpTime.0 and snmpTrapOID.0 of each SNMPv3 notification of the trap in
    the snmptrapd log; any notification that is not of the account in context "Netvora", or
    does not begin so, fails."""
    out = []
    with open(log) as f:
        for security, line in re.findall(r"^V3 \[([^\]]*)\] (.*)$", f.read(), re.M):
            vbs = [tuple(vb.strip().split(" = ", 1)) for vb in line.split("|")]
            if security != SECURITY:
                fail("a notification of %r, not %r: %r" % (security, SECURITY, vbs))
            if len(vbs) < 2 or vbs[0][0] != UPTIME or not vbs[0][1].startswith("Timeticks: ") or vbs[1][0] != TRAP_OID:
                fail("a notification does not begin with sysUpTime.0 and snmpTrapOID.0: %r" % vbs)
            if vbs[1][1] == "OID: " + trap_oid:
                out.append(vbs[2:])
    return out


def start(host, root):
    printer = Printer(host, root, "--printer-control")
    CURRENT[:] = [printer]
    printer.wait_line("Finished with Netvora Startup", 120)
    return printer


def main():
    host = sys.argv[1]
    for address in (CARD, ADMIN):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    with run_folder("snmp-v3-printer") as root:
        printer = start(host, root)
        try:
            jar = os.path.join(root, "jar")
            wait(lambda: curl("/snmp_creds.html", jar)[0] == 200, "the SNMP page does not answer", 120)
            code, body = post("/snmp_creds.html", jar, account_fields(ACCOUNT))
            if code != 200 or "The settings were applied." not in body:
                fail("the SNMP page did not take the account: %d\n%s" % (code, body[-2000:]))
            wait(lambda: answers(ACCOUNT), "the account set on the SNMP page is not answered", 30)
            status, walked = v3("snmpwalk", ACCOUNT, ".1.3.6.1.2.1.1")
            if status != 0 or len(walked) < 5:
                fail("snmpwalk -v3: %d %s" % (status, walked))
            status, lines = v3("snmpset", ACCOUNT, SYS_CONTACT, "s", "v3-ops")
            if status != 0:
                fail("snmpset -v3: %s" % lines)
            # two more users cloned from the account, their pass phrases changed, in its group
            for user in CLONES:
                for args in (["create", user[0], ACCOUNT[0]], ["passwd", "-Ca", ACCOUNT[1], user[1], user[0]],
                             ["passwd", "-Cx", ACCOUNT[2], user[2], user[0]]):
                    status, lines = v3("snmpusm", ACCOUNT, *args)
                    if status != 0 or any("rror" in l for l in lines):
                        fail("snmpusm %s: %s" % (" ".join(args), lines))
                status, lines = v3("snmpvacm", ACCOUNT, "createSec2Group", "3", user[0], "FullAccess")
                if status != 0:
                    fail("snmpvacm createSec2Group %s: %s" % (user[0], lines))
                wait(lambda: answers(user), "the cloned user %s is not answered" % user[0], 30)
            status, lines = v3("snmpusm", ACCOUNT, "create", "fourth", ACCOUNT[0])
            if not any("resourceUnavailable" in l for l in lines):
                fail("a fourth user was not refused: %s" % lines)
            alert_through_all_t(printer, root)
            before = boots(ACCOUNT)
            if before is None:
                fail("snmpEngineBoots not read")
            time.sleep(3)  # the configuration store writes its flash behind the sets
        finally:
            printer.stop()
        printer = start(host, root)
        try:
            for user in [ACCOUNT] + CLONES:
                wait(lambda: answers(user), "after the restart %s is not answered" % user[0], 60)
            after = boots(ACCOUNT)
            if after != before + 1:
                fail("snmpEngineBoots %s after the restart, %s before" % (after, before))
            status, lines = v3("snmpget", ("fourth", ACCOUNT[1], ACCOUNT[2]), SYS_UP_TIME)
            if status == 0:
                fail("the refused fourth user answers after the restart")
        finally:
            printer.stop()
    print("PASS")


if __name__ == "__main__":
    main()
