#!/usr/bin/env python3
"""./run's usage: where it goes, its exit code, and that asking for help installs and builds
nothing (apt-get, dpkg, cmake, ninja and ctest are stand-ins here that note each call)."""
import os
import subprocess
import sys
import tempfile

run = sys.argv[1]
TOOLS = ["apt-get", "dpkg", "dpkg-query", "cmake", "ninja", "ctest", "sudo"]

CASES = [
    # (arguments, exit code, usage on stdout, usage on stderr, texts on the usage's stream)
    (["--help"], 0, True, False, ["./run test [CTEST ARGS...]", "the arguments go to ctest", "./run printer"]),
    (["-h"], 0, True, False, ["./run scanner", "./run preboot", "./run bench"]),
    (["frobnicate"], 2, False, True, ["unknown command 'frobnicate'", "./run test"]),
    ([], 2, False, True, ["./run printer"]),
    (["printer", "--help"], 0, True, False, ["./run printer [--root DIR]", "--host"]),
    (["printer", "--root", "x", "-h"], 0, True, False, ["./run printer [--root DIR]"]),
    (["scanner", "--help"], 0, True, False, ["./run scanner [--root DIR]"]),
    (["preboot", "--help"], 0, True, False, ["./run preboot [--root DIR]", "--install FILE"]),
    (["test", "--help"], 0, True, False, ["./run test [CTEST ARGS...]", "go to ctest"]),
    (["bench", "-h"], 0, True, False, ["./run bench [FILTER]"]),
]

failures = 0
with tempfile.TemporaryDirectory() as tmp:
    calls = os.path.join(tmp, "calls")
    for tool in TOOLS:
        path = os.path.join(tmp, tool)
        with open(path, "w") as f:
            f.write('#!/bin/sh\necho "%s $*" >>%s\nexit 1\n' % (tool, calls))
        os.chmod(path, 0o755)
    env = dict(os.environ, PATH=tmp + ":" + os.environ["PATH"])
    for args, code, onOut, onErr, texts in CASES:
        if os.path.exists(calls):
            os.unlink(calls)
        p = subprocess.run([run] + args, env=env, capture_output=True, text=True, timeout=60)
        what = "./run " + " ".join(args)
        problems = []
        if p.returncode != code:
            problems.append("exit %d, not %d" % (p.returncode, code))
        if ("usage:" in p.stdout) != onOut:
            problems.append("usage %s standard output" % ("missing from" if onOut else "on"))
        if ("usage:" in p.stderr) != onErr:
            problems.append("usage %s standard error" % ("missing from" if onErr else "on"))
        stream = p.stdout if onOut else p.stderr
        problems += ["no %r" % t for t in texts if t not in stream]
        if os.path.exists(calls):
            problems.append("it ran: " + open(calls).read().strip().replace("\n", "; "))
        if problems:
            failures += 1
            print("FAIL %s: %s\n--- stdout:\n%s--- stderr:\n%s" % (what, ", ".join(problems), p.stdout, p.stderr))
        else:
            print("ok   %s" % what)
print("%d passed, %d failed" % (len(CASES) - failures, failures))
sys.exit(1 if failures else 0)
