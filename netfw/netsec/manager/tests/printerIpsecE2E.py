#!/usr/bin/env python3
"""The virtual printer as `./run printer --netdev` starts it, with its IPsec policy off: in the
card's namespace `ip xfrm policy` shows the pass-all set bound to the card's device (both
families, both directions) and no SA; curl on the far side of the veth reaches the web server
over HTTP and HTTPS. Then an administrator on the far side makes an "HTTPS only" rule on the
IPsec pages (a service template of TCP 443 allowed, everything else dropped): `ip xfrm policy`
shows it, curl over HTTP gets nothing and over HTTPS the page; switched off on the main page, the
pass-all set is back and HTTP answers again. In host mode (the same printer without --netdev)
nothing is installed. Runs in the two namespaces of `netns-run --pair`; every wait has a
deadline."""
import os
import re
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
from zvkPrinter import Printer, run_folder  # noqa: E402
from telnetConsole import PROMPT, Telnet  # noqa: E402
from ipsecE2E import Walk, option_value  # noqa: E402

DEV = os.environ.get("ZVK_NETNS_CARD_DEV", "card0")
RUN = os.environ.get("ZVK_NETNS_RUN", "netns-run")
CARD, MASK = "10.77.0.10", "255.255.255.0"


def fail(text, printer=None):
    if printer is not None:
        printer.pump(0.5)
        text += "\nthe printer printed:\n" + "\n".join(printer.lines[-60:])
    sys.exit("FAIL: " + text)


def xfrm(what):
    return subprocess.run(["ip", "xfrm", what], capture_output=True, text=True, timeout=30).stdout


def http_code(url):
    out = subprocess.run([RUN, "--far", "curl", "-k", "-s", "-o", "/dev/null", "-m", "5", "-w", "%{http_code}", url],
                         capture_output=True, text=True, timeout=60).stdout
    return out.strip()


def reached(url):
    return http_code(url) not in ("", "000")


def https_only(root):
    """The rule walked on the pages from the far side: all addresses, a new service template with
    the card's TCP 443, ALLOW, the rest dropped."""
    w = Walk(os.path.join(root, "jar"), base="https://" + CARD, browser=(RUN, "--far", "curl"))
    w.open("/ipsec_main.htm")
    w.post([("action_list", "DROP"), ("ipsec_addrule", "Add Rule...")])
    w.expect("/ipsec_addrtmpl.htm")
    w.post([("addrlist", option_value(w.page, "addrlist", "All IP Addresses")), ("CfgIdName", "All IP Addresses"),
            ("Next", "Next")])
    w.expect("/ipsec_sertmpl.htm")
    w.post([("ServiceTemplates", "1"), ("SvrTmpName", "0"), ("New", "New...")])
    w.expect("/ipsec_cresrv.htm")
    w.post([("IPsecTemplateName", "Web only"), ("SelectSrv", "Select Services...")])
    w.expect("/ipsec_selcustsrv.htm")
    w.post([("MngCusSrv", "Manage Custom Services...")])
    w.expect("/ipsec_addcustsrv.htm")
    w.post([("IPsec_CustServiceName", "Card web"), ("IPsec_protocol", "TCP"), ("IPsec_service", "LOCALSRV"),
            ("IPsec_sourceports", "SINGPORT"), ("LocalSinglePort", "443"), ("IPsec_destports", "ALLPORT"),
            ("IPsec_Add", "Add >>")])
    w.expect("/ipsec_addcustsrv.htm")
    w.post([("Ok", "OK")])
    w.expect("/ipsec_selcustsrv.htm")
    box = re.search(r'name="([^"]*rowOne)" value="on"[^>]*/></td><td>Card web<', w.page)
    if box is None:
        fail("the selection does not offer the custom service:\n" + w.page)
    w.post([(box.group(1), "on"), ("Ok", "OK")])
    w.expect("/ipsec_cresrv.htm")
    w.post([("IPsecTemplateName", "Web only"), ("Ok", "OK")])
    w.expect("/ipsec_sertmpl.htm")
    w.post([("ServiceTemplates", option_value(w.page, "ServiceTemplates", "Web only")), ("SvrTmpName", "Web only"),
            ("Next", "Next")])
    w.expect("/ipsec_action.htm")
    w.post([("ipsec_action", "ALLOW"), ("Next", "Next")])
    w.expect("/ipsec_summary.htm")
    w.post([("Finish", "Finish")])
    w.expect("/ipsec_confirm.htm")
    w.post([("IPsec_confirm", "YES"), ("IPsec_Failsafeconfirm", "YES"), ("yes", "Yes")], redirected=True)
    w.expect("/ipsec_main.htm")
    return w


def switch_off(w):
    """The main page's switch unticked (not posted), the rule's own box kept."""
    w.open("/ipsec_main.htm")
    rows = re.findall(r'name="([\d.]+)RuleNo" value="(\d+)"', w.page)
    if not rows:
        fail("the main page lists no rule:\n" + w.page)
    posted = [(p + "RuleNo", v) for p, v in rows] + [(rows[0][0] + "ruleEnable", "on")]
    w.post(posted + [("action_list", "DROP"), ("ipsec_apply", "Apply")])
    if "The settings were applied." not in w.page:
        fail("Apply gave:\n" + w.page)


def eventually(check, what, deadline=30):
    end = time.monotonic() + deadline
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > end:
            fail(what)
        time.sleep(0.2)


def main():
    host = sys.argv[1]
    with run_folder("ipsec") as root:
        printer = None
        try:
            # Host mode: nothing reaches the kernel; the card's address is set for the next run.
            printer = Printer(host, root)
            printer.wait_line("Finished with Netvora Startup", 120)
            if xfrm("policy").strip():
                fail("host mode installed policies:\n" + xfrm("policy"), printer)
            console = Telnet(host="127.0.0.1")
            console.expect(PROMPT)  # the greeting, so that each answer is its own line's
            for line in ["ip-config manual", "ip " + CARD, "subnet-mask " + MASK]:
                console.command(line)
            console.type("save")
            console.closed()
            printer.stop()

            printer = Printer(host, root, "--netdev", DEV)
            printer.wait_line("Finished with Netvora Startup", 120)
            policies = eventually(lambda: xfrm("policy") if xfrm("policy").count("dir ") >= 4 else None,
                                  "no pass-all set in the card's namespace:\n" + xfrm("policy"))
            for want in ["src 0.0.0.0/0 dst 0.0.0.0/0 dev %s" % DEV, "src ::/0 dst ::/0 dev %s" % DEV, "dir in",
                         "dir out"]:
                if want not in policies:
                    fail("the pass-all set lacks %r:\n%s" % (want, policies), printer)
            if "action block" in policies:
                fail("the pass-all set blocks:\n" + policies, printer)
            if xfrm("state").strip():
                fail("SAs with the policy off:\n" + xfrm("state"), printer)
            for url in ["http://%s/" % CARD, "https://%s/" % CARD]:
                code = eventually(lambda: (lambda c: c if c not in ("", "000") else None)(http_code(url)),
                                  "curl does not reach " + url, 120)
                print("%s: HTTP %s" % (url, code))

            # HTTPS only, made on the pages from the far side.
            w = https_only(root)
            policies = eventually(lambda: xfrm("policy") if "action block" in xfrm("policy") else None,
                                  "no blocking policy after the commit:\n" + xfrm("policy"))
            if not re.search(r"proto tcp (sport|dport) 443", policies):
                fail("no policy names TCP 443:\n" + policies, printer)
            if not reached("https://%s/" % CARD):
                fail("HTTPS does not pass the HTTPS-only rule", printer)
            eventually(lambda: not reached("http://%s/" % CARD), "HTTP still passes the HTTPS-only rule", 60)
            print("https only: HTTP refused, HTTPS served")
            switch_off(w)
            eventually(lambda: "action block" not in xfrm("policy"), "the rule stays after the switch-off", 60)
            eventually(lambda: reached("http://%s/" % CARD), "HTTP does not come back after the switch-off", 60)
        finally:
            if printer is not None:
                printer.stop()
    print("ok")


if __name__ == "__main__":
    main()
