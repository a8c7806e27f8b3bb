#!/usr/bin/env python3
"""tools/bench-run (./run bench) over stand-in benchmarks: every one runs, even after one that
fails, the summary at the end holds each goal under its benchmark's name, a ratio below its goal,
each failure and each benchmark without a goal, the exit code says whether one of those came
up, and a filter that matches nothing fails."""
import os
import subprocess
import sys
import tempfile

run = sys.argv[1]
BENCHES = {
    "a/bench_one": 'echo "warm-up"; echo "bench-goal: raw 9100 | 900 MB/s | peer 1000 MB/s | ratio 0.900 | goal 0.50"',
    "b/bench_two": 'echo "bench-goal: snmp get | 20 us | peer 10 us | ratio 0.500 | goal 0.50"; exit 3',
    "b/bench_three": 'echo "no figure here"',
    "b/bench_four": 'echo "bench-goal: lpd | 100 MB/s | peer 1000 MB/s | ratio 0.100 | goal 0.50"',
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
    table = out[out.find("benchmark summary:"):]
    rows = [line.split() for line in table.splitlines()[2:]]
    check("a failed benchmark fails the run", p.returncode == 1, out + p.stderr)
    check("every benchmark ran, and only those", all("== " + os.path.join(build, b) in out for b in BENCHES
                                                      if "bench_" in b) and "never run" not in out, out)
    check("the summary holds each goal under its benchmark, the short one marked",
          ["bench_one", "raw", "9100", "900", "MB/s", "1000", "MB/s", "0.900", "0.50", "ok"] in rows and
          ["bench_four", "lpd", "100", "MB/s", "1000", "MB/s", "0.100", "0.50", "BELOW"] in rows, table)
    check("the summary names the failure and the benchmark without a goal",
          "bench_two: failed (exit 3)" in table and "bench_three: printed no goal" in table, table)
    p = subprocess.run([run, build, "one"], capture_output=True, text=True, timeout=60)
    check("a filter runs its matches alone", p.returncode == 0 and "bench_two" not in p.stdout, p.stdout)
    p = subprocess.run([run, build, "nomatch"], capture_output=True, text=True, timeout=60)
    check("a filter that matches nothing fails", p.returncode != 0 and "no benchmark" in p.stderr, p.stderr)
print("%d passed, %d failed" % (6 - len(failures), len(failures)))
sys.exit(1 if failures else 0)
