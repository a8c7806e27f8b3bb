"""The card's network roads side by side, in one run (tools/netns-run --pair): the printer with
its own Ethernet driver on the MAC model (--netdev card0 --umac) and on the host device itself
(--netdev card0), each leased its address by dnsmasq on the far side. Per road: iperf3 TCP from
the far side to a server on the card's address in the card's namespace, and the MB/s of a raw
job (UMAC_BENCH_MB, default 100) sent with nc -N to port 9100 until the card reports it printed.
The goal lines give the model's road against the host device's (goal: 500 Mb/s of iperf3, as a
share of the host device's figure, and half its raw job rate); the model's road loses no buffer
(ifInDiscards of "umac0" over SNMP stays 0)."""
import json
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netdevE2E as nd  # noqa: E402
from zvkPrinter import run_folder  # noqa: E402

DEV, RUN = nd.DEV, nd.RUN
FAR_DEV = os.environ.get("ZVK_NETNS_FAR_DEV", "far0")
MB = int(os.environ.get("UMAC_BENCH_MB", "100"))
SECONDS = int(os.environ.get("UMAC_BENCH_SECONDS", "10"))
GOAL_MBIT = 500.0


def leased(device):
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", device], capture_output=True, text=True).stdout
    return [w.split("/")[0] for w in out.split() if w.startswith("10.77.0.")]


def iperf(address):
    """Mb/s of iperf3 TCP from the far side to a server on the card's address."""
    server = subprocess.Popen(["iperf3", "-s", "-B", address], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    try:
        said = ""
        for attempt in range(20):
            r = subprocess.run([RUN, "--far", "iperf3", "-c", address, "-t", str(SECONDS), "-J"], capture_output=True,
                               text=True, timeout=SECONDS + 60)
            try:
                end = json.loads(r.stdout).get("end", {})
            except ValueError:
                end = {}
            # a run the server refused or cut short can end without its sums, whatever iperf3's status
            if r.returncode == 0 and "sum_sent" in end and "sum_received" in end:
                print("iperf3 to %s: %d retransmissions" % (address, end["sum_sent"].get("retransmits", -1)), flush=True)
                return end["sum_received"]["bits_per_second"] / 1e6
            said = r.stdout[-400:] + r.stderr[-400:]
            time.sleep(0.5)
        nd.fail("iperf3 to %s: %s" % (address, said))
    finally:
        nd.end(server)


def raw_job(printer, root, address, job, number):
    """MB/s of the job sent with nc -N from the far side until the card reports it printed."""
    path = os.path.join(root, "spool", "job-%05d.prn" % number)
    start = time.time()
    r = subprocess.run([RUN, "--far", "sh", "-c", 'nc -N "$0" 9100 < "$1"', address, job], capture_output=True,
                       timeout=600)
    if r.returncode != 0:
        nd.fail("nc of the job to %s: %r" % (address, r.stderr))
    printer.wait_line("printed in %s (%d bytes)" % (path, MB << 20), 600)
    return (MB << 20) / 1e6 / (time.time() - start)


def discards(address, device):
    oid = "1.3.6.1.2.1.2.2.1.13.%d" % socket.if_nametoindex(device)
    r = subprocess.run([RUN, "--far", "snmpget", "-v1", "-c", "public", "-t", "2", "-r", "3", "-Oqv", address, oid],
                       capture_output=True, text=True)
    return int(r.stdout.strip()) if r.stdout.strip().isdigit() else None


def road(host, work, name, device, options, job):
    """iperf3 Mb/s, raw job MB/s and the interface's discards (None off the model) of one road."""
    root = os.path.join(work, name)
    leases = os.path.join(work, name + ".leases")
    dnsmasq = subprocess.Popen([RUN, "--far", "dnsmasq", "--no-daemon", "--port=0", "--interface=" + FAR_DEV,
                                "--bind-interfaces", "--dhcp-authoritative", "--no-ping",
                                "--dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,3600", "--dhcp-leasefile=" + leases],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    printer = None
    try:
        printer = nd.CardPrinter(host, root, "--netdev", DEV, *options)
        printer.wait_line("Finished with Netvora Startup", 120)
        nd.eventually(lambda: leased(device), "no lease on %s" % device, 120)
        address = leased(device)[0]
        nd.eventually(lambda: subprocess.run([RUN, "--far", "ping", "-c", "1", "-W", "1", address],
                                             capture_output=True).returncode == 0, "no ping of %s" % address, 60)
        mbit = iperf(address)
        mbs = raw_job(printer, root, address, job, 1)
        lost = discards(address, device) if device == "umac0" else None
        print("%s: iperf3 %.1f Mb/s, raw job %.1f MB/s%s" % (name, mbit, mbs, "" if lost is None else
                                                            ", ifInDiscards %d" % lost), flush=True)
        printer.stop()
        printer = None
        return mbit, mbs, lost
    finally:
        if printer is not None:
            printer.stop()
        nd.end(dnsmasq)
        subprocess.run(["ip", "addr", "flush", "dev", DEV], capture_output=True)


def main():
    host = sys.argv[1]
    with run_folder("umac-bench") as work:
        job = os.path.join(work, "job.bin")
        with open(job, "wb") as f:
            for _ in range(MB):
                f.write(os.urandom(1 << 20))
        model = road(host, work, "umac", "umac0", ["--umac"], job)
        direct = road(host, work, "hostdev", DEV, [], job)
    print("bench-goal: iperf3 TCP through umac / host device | %.1f Mb/s | peer %.1f Mb/s | ratio %.3f | goal %.3f" %
          (model[0], direct[0], model[0] / direct[0], min(1.0, GOAL_MBIT / direct[0])))
    print("bench-goal: %d MB raw job through umac / host device | %.1f MB/s | peer %.1f MB/s | ratio %.3f | goal 0.5" %
          (MB, model[1], direct[1], model[1] / direct[1]))
    if model[2] is None or model[2] != 0:
        nd.fail("buffers lost on umac0: ifInDiscards %r" % (model[2],))
    print("PASS")


if __name__ == "__main__":
    main()
