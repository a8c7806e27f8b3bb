#!/usr/bin/env python3
"""The card takes its address by RARP: rarpd on the far side of the veth, with an ethers file
naming the card's MAC address bound over /etc in a mount namespace of its own, answers the
card's request (the first one 30 s after the start for a card not yet configured); the address
is on the device and the telnet listing names rarpd's host as the configuration server. Runs in
the two namespaces of `netns-run --pair`; every wait has a deadline."""
import os
import re
import subprocess
import sys

import netdevE2E as nd
from zvkPrinter import run_folder

DEV, RUN = nd.DEV, nd.RUN
ADDRESS = "10.77.0.77"


def main():
    host = sys.argv[1]
    with run_folder("rarp-e2e") as work:
        root = os.path.join(work, "card")
        printer = rarpd = None
        try:
            mac = nd.first_start_mac(host, root)
            for d in ("upper", "work"):
                os.makedirs(os.path.join(work, d))
            script = os.path.join(work, "rarpd.sh")
            open(script, "w").write(
                "mount -t overlay overlay -o lowerdir=/etc,upperdir=%s,workdir=%s /etc\n"
                "echo '%s %s' > /etc/ethers\nexec rarpd -d -e -v far0\n"
                % (os.path.join(work, "upper"), os.path.join(work, "work"), mac, ADDRESS))
            rarpd = subprocess.Popen([RUN, "--far", "unshare", "-m", "--propagation", "private", "sh", script],
                                     start_new_session=True, stdout=open(os.path.join(work, "rarpd.log"), "w"),
                                     stderr=subprocess.STDOUT)
            printer = nd.CardPrinter(host, root, "--netdev", DEV, "--clock-rate", "4")
            nd.eventually(lambda: any(a.startswith(ADDRESS + "/") for a in nd.addresses()),
                          "the RARP address is not on %s: %r\n%s" % (DEV, nd.addresses(),
                                                                      nd.read(os.path.join(work, "rarpd.log"))), 120)
            console = nd.Console()
            os.write(console.fd, b"/\r")
            if not console.wait_for(r"Config Server\s*: \S+", 30):
                nd.fail("no listing:\n" + console.text)
            server = re.search(r"Config Server\s*: (\S+)", console.text).group(1)
            console.close()
            if server != os.environ.get("ZVK_NETNS_FAR_ADDR", "10.77.0.2"):
                nd.fail("the configuration server is %s, not rarpd's host" % server)
        finally:
            if printer is not None:
                printer.stop()
            nd.end(rarpd)
    print("RARP: rarpd's address on the device, its host the configuration server")


if __name__ == "__main__":
    main()
