#!/usr/bin/env python3
"""tools/install-deps over stand-ins of dpkg, dpkg-query, apt-get, systemctl and service that
note each call (nothing is installed): which packages it asks apt for with and without --test,
one line for each package apt sets up, apt's output on a failure, and the daemons it stops and
disables when it installs them. Runs on a copy of tools/ with a package list of its own."""
import os
import shutil
import subprocess
import sys
import tempfile

tools = sys.argv[1]

PACKAGES = """# a comment
cmake
libfoo-dev:i386

[test]
snmpd
lighttpd
tftpd-hpa
wrk
"""

STUBS = {
    # i386 is there already; every package is missing.
    "dpkg": 'if [ "$1" = --print-foreign-architectures ]; then echo i386; fi',
    "dpkg-query": "exit 1",
    # apt: "Setting up" for each package asked (and one dependency), among other lines.
    "apt-get": """case "$1" in
  update) echo "Reading package lists..." ;;
  install)
    [ -n "$APT_FAIL" ] && { echo "E: Unable to locate package nosuch"; exit 100; }
    echo "Reading package lists..."
    echo "Unpacking libdep1 (1.0) ..."
    echo "Setting up libdep1 (1.0) ..."
    shift
    while [ $# -gt 0 ]; do
      case "$1" in
        -o) shift ;;
        -*) ;;
        *) echo "Unpacking $1 (1.0) ..."; echo "Setting up $1 (1.0) ..." ;;
      esac
      shift
    done
    echo "Processing triggers for man-db (2.11.2-2) ..." ;;
esac""",
    "systemctl": "exit 0",
    "service": "exit 0",
    "sudo": 'exec "$@"',
}


def run(work, *args, **env):
    calls = os.path.join(work, "calls")
    if os.path.exists(calls):
        os.unlink(calls)
    e = dict(os.environ, PATH=os.path.join(work, "bin") + ":" + os.environ["PATH"], **env)
    p = subprocess.run([os.path.join(work, "tools", "install-deps"), *args], env=e, capture_output=True, text=True,
                       timeout=60)
    noted = open(calls).read().splitlines() if os.path.exists(calls) else []
    return p, noted


failures = []


def check(what, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok else "\n" + detail))
    if not ok:
        failures.append(what)


with tempfile.TemporaryDirectory() as work:
    os.makedirs(os.path.join(work, "tools"))
    shutil.copy(os.path.join(tools, "install-deps"), os.path.join(work, "tools"))
    with open(os.path.join(work, "tools", "packages.txt"), "w") as f:
        f.write(PACKAGES)
    os.makedirs(os.path.join(work, "bin"))
    for name, body in STUBS.items():
        path = os.path.join(work, "bin", name)
        with open(path, "w") as f:
            f.write('#!/bin/bash\necho "%s $*" >>%s/calls\n%s\n' % (name, work, body))
        os.chmod(path, 0o755)

    p, calls = run(work)
    install = [c for c in calls if c.startswith("apt-get install")]
    check("without --test: only the build's packages", len(install) == 1 and install[0].endswith(" cmake libfoo-dev:i386"),
          "\n".join(calls))
    lines = p.stdout.splitlines()
    check("one line for each package set up",
          lines == ["install-deps: installing cmake libfoo-dev:i386", "install-deps: libdep1", "install-deps: cmake",
                    "install-deps: libfoo-dev:i386"], p.stdout)
    check("no daemon touched without --test", not any(c.startswith(("systemctl", "service")) for c in calls),
          "\n".join(calls))

    p, calls = run(work, "--test")
    install = [c for c in calls if c.startswith("apt-get install")]
    check("with --test: the test packages too",
          len(install) == 1 and install[0].endswith(" cmake libfoo-dev:i386 snmpd lighttpd tftpd-hpa wrk"), "\n".join(calls))
    stopped = sorted(c for c in calls if c.startswith("systemctl"))
    check("the daemons installed are stopped and disabled",
          stopped == ["systemctl disable --now %s" % d for d in ("lighttpd", "snmpd", "tftpd-hpa")], "\n".join(calls))

    p, calls = run(work, APT_FAIL="1")
    check("a failed install exits non-zero and shows apt's output",
          p.returncode != 0 and "Unable to locate package nosuch" in p.stderr, p.stdout + p.stderr)

    p, calls = run(work, "--tset")
    check("an unknown option is refused", p.returncode == 2 and "usage" in p.stderr, p.stdout + p.stderr)

print("%d passed, %d failed" % (7 - len(failures), len(failures)))
sys.exit(1 if failures else 0)
