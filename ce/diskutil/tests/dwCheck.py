"""What the Diskwarden end-to-end scripts share: the failure list and host tools' runs."""
import shutil
import subprocess
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def run(*args, **kw):
    """A host tool's output (stdout and stderr); a failing tool raises unless check=False."""
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=kw.get("check", True),
                          input=kw.get("input"), text=True, timeout=kw.get("timeout", 300)).stdout


def steps(prefix, *funcs):
    """Runs each step on one temporary folder, removed after; the script's exit status."""
    top = tempfile.mkdtemp(prefix=prefix)
    try:
        for step in funcs:
            step(top)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("all passed")
    return 0
