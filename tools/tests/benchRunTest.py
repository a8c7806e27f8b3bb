#!/usr/bin/env python3
"""tools/bench-run (./run bench) over stand-in benchmarks: every one runs, even after one that
fails, the table at the end holds each line with a ratio under its benchmark's name and each
failure, the exit code says whether one failed, and a filter that matches nothing fails."""
import os
import subprocess
import sys
import tempfile

run = sys.argv[1]
BENCHES = {
    "a/bench_one": 'echo "warm-up"; echo "9100: 900 MB/s, socat 1000 MB/s, ratio 0.90"',
    "b/bench_two": 'echo "snmp: card 20 us, snmpd 10 us, ratio 2.00"; exit 3',
    "b/bench_three": 'echo "no figure here"',
    "b/not_a_bench": 'echo "never run"',
}
failures = []


def check(what, ok, detail):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok else "\n" + detail))
    if not ok:
        failures.append(what)


with tempfile.TemporaryDirectory() as build:
    for path, body in BENCHES.items():
        full = os.path.join(build, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(full, 0o755)
    p = subprocess.run([run, build], capture_output=True, text=True, timeout=60)
    out = p.stdout
    table = out[out.find("== every benchmark's figures and ratios"):]
    check("a failed benchmark fails the run", p.returncode == 1, out + p.stderr)
    check("every benchmark ran, and only those", all("== " + os.path.join(build, b) in out for b in BENCHES
                                                      if "bench_" in b) and "never run" not in out, out)
    check("the table holds each ratio under its benchmark and each failure",
          table.splitlines()[1:] == ["bench_one  9100: 900 MB/s, socat 1000 MB/s, ratio 0.90",
                                     "bench_two  snmp: card 20 us, snmpd 10 us, ratio 2.00",
                                     "bench_two  FAILED (exit 3)"], table)
    p = subprocess.run([run, build, "one"], capture_output=True, text=True, timeout=60)
    check("a filter runs its matches alone", p.returncode == 0 and "bench_two" not in p.stdout, p.stdout)
    p = subprocess.run([run, build, "nomatch"], capture_output=True, text=True, timeout=60)
    check("a filter that matches nothing fails", p.returncode != 0 and "no benchmark" in p.stderr, p.stderr)
print("%d passed, %d failed" % (5 - len(failures), len(failures)))
sys.exit(1 if failures else 0)
