"""What the Diskwarden end-to-end scripts share: the failure list and host tools' runs."""
import subprocess

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def run(*args, **kw):
    """A host tool's output (stdout and stderr); a failing tool raises unless check=False."""
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=kw.get("check", True),
                          input=kw.get("input"), text=True, timeout=kw.get("timeout", 300)).stdout
