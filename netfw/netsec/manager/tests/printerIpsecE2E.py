#!/usr/bin/env python3
"""The virtual printer as `./run printer --netdev` starts it, with its IPsec policy off: in the
card's namespace `ip xfrm policy` shows the pass-all set bound to the card's device (both
families, both directions) and no SA; curl on the far side of the veth reaches the web server
over HTTP and HTTPS. In host mode (the same printer without --netdev) nothing is installed.
Runs in the two namespaces of `netns-run --pair`; every wait has a deadline."""
import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
from zvkPrinter import Printer, run_folder  # noqa: E402
from telnetConsole import PROMPT, Telnet  # noqa: E402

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
        finally:
            if printer is not None:
                printer.stop()
    print("ok")


if __name__ == "__main__":
    main()
