#!/usr/bin/env python3
"""A firewall rule made on the IPsec/firewall pages, in force in the kernel of the card's
namespace: zvkhost with --netdev on the near end of a veth (`netns-run --pair`), its address
set on the console in host mode first. From the far side curl with a cookie jar walks "Add
Rule...", "All IPv4 Addresses", "All Netvora Print Services", "DROP", Finish and the
confirmation: `nc` no longer reaches the raw print port while the pages still answer, and `ip
xfrm policy` in the card's namespace blocks the port. The rule deleted and an "ALLOW" one made in
its place, `nc` connects again. Every wait has a deadline.

    ipsecFirewallE2E.py ZVKHOST"""
import re
import subprocess
import sys

from ipsecE2E import Walk, option_value, rule_rows
from printerIpsecE2E import CARD, DEV, MASK, RUN, xfrm
from telnetConsole import save_settings
from webuiE2E import CURRENT, fail, wait
from zvkPrinter import Printer, run_folder

BASE = "https://" + CARD
FAR_BROWSER = (RUN, "--far", "curl")
PORT = 9100  # the raw print server: a print service, which the web server's ports are not
ADDRESSES, SERVICES = "All IPv4 Addresses", "All Netvora Print Services"


def reaches():
    """Whether nc on the far side connects to the raw print port."""
    r = subprocess.run([RUN, "--far", "nc", "-z", "-w", "3", CARD, str(PORT)], capture_output=True, timeout=30)
    return r.returncode == 0


def blocks():
    """The policies of the card's namespace that block TCP to the raw print port, received."""
    return [p for p in re.split(r"\n(?=src )", xfrm("policy"))
            if re.search(r"proto tcp dport %d\b.*dir in action block" % PORT, p, re.S)]


def add_rule(w, action):
    """"Add Rule...", the address and service templates, the action, Finish and the confirmation
    with the policy switched on."""
    w.open("/ipsec_main.htm")
    w.post([("action_list", "ALLOW"), ("ipsec_addrule", "Add Rule...")])
    w.expect("/ipsec_addrtmpl.htm")
    w.post([("addrlist", option_value(w.page, "addrlist", ADDRESSES)), ("CfgIdName", ADDRESSES), ("Next", "Next")])
    w.expect("/ipsec_sertmpl.htm")
    w.post([("ServiceTemplates", option_value(w.page, "ServiceTemplates", SERVICES)), ("SvrTmpName", SERVICES),
            ("Next", "Next")])
    w.expect("/ipsec_action.htm")
    w.post([("ipsec_action", action), ("Next", "Next")])
    w.expect("/ipsec_summary.htm")
    w.post([("Finish", "Finish")])
    w.expect("/ipsec_confirm.htm")
    w.post([("IPsec_confirm", "YES"), ("IPsec_Failsafeconfirm", "YES"), ("yes", "Yes")], redirected=True)
    w.expect("/ipsec_main.htm")
    if rule_rows(w.page) != [action.capitalize()] or not re.search(r'name="IP_SEC"[^>]*checked', w.page, re.I):
        fail("after the %s rule's confirmation the main page shows:\n%s" % (action, w.page))


def main():
    host = sys.argv[1]
    with run_folder("webui-ipsec-firewall") as root:
        printer = None
        try:
            # Host mode: the card's address for the run on its own device.
            printer = Printer(host, root)
            CURRENT[:] = [printer]
            printer.wait_line("Finished with Netvora Startup", 120)
            refused = save_settings("127.0.0.1", ["ip-config manual", "ip " + CARD, "subnet-mask " + MASK])
            if refused:
                fail("the console refused " + refused)
            printer.stop()

            printer = Printer(host, root, "--netdev", DEV)
            CURRENT[:] = [printer]
            printer.wait_line("Finished with Netvora Startup", 120)
            wait(reaches, "nc from the far side does not reach port %d before any rule" % PORT, 120)
            w = Walk(root + "/jar", BASE, FAR_BROWSER)
            wait(lambda: w.get("/ipsec_main.htm")[0] == 200, "the far side gets no main page", 120)
            if rule_rows(w.open("/ipsec_main.htm")):
                fail("a fresh card shows rules:\n" + w.page)

            add_rule(w, "DROP")
            wait(lambda: not reaches(), "nc from the far side still reaches port %d after the drop rule" % PORT, 60)
            if w.get("/ipsec_main.htm")[0] != 200:
                fail("the pages do not answer the far side beside the drop rule")
            if not blocks():
                fail("no policy of the card's namespace blocks port %d:\n%s" % (PORT, xfrm("policy")))

            # The rule deleted (the policy goes off with the last one), then an ALLOW rule.
            w.open("/ipsec_delete.htm")
            row = re.search(r'name="([\d.]+)ruleDelete"', w.page)
            if row is None:
                fail("the delete page has no rows:\n" + w.page)
            w.post([(row.group(1) + "ruleDelete", "on"), ("Delete_Ok", "Ok")], redirected=True)
            w.expect("/ipsec_main.htm")
            if rule_rows(w.page):
                fail("the deleted rule is still shown:\n" + w.page)
            add_rule(w, "ALLOW")
            wait(reaches, "nc from the far side does not reach port %d after the allow rule" % PORT, 60)
            if blocks():
                fail("the allow rule left port %d blocked:\n%s" % (PORT, xfrm("policy")))
        finally:
            if printer is not None:
                printer.stop()
    print("IPsec firewall rule in the card's kernel: ok")


if __name__ == "__main__":
    main()
