"""What the QvShell end-to-end tests share: failing, cetool on a run folder, reading files and
a bounded wait between looks."""
import subprocess
import sys


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def cetool(tool, root, *args, check=True):
    r = subprocess.run([tool, "--root", root] + list(args), capture_output=True, text=True, timeout=60)
    if check and r.returncode != 0:
        fail("cetool %s: %s %s" % (" ".join(args), r.stdout, r.stderr))
    return r


def read(path, mode="r"):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        data = b""
    return data if "b" in mode else data.decode("utf-8", "replace")


def until(tool, root, what, test, looks=1000):
    """Waits until test() holds: between looks, cetool waits 20 ms of the platform on the
    boot-complete event (at once when it is set or not there)."""
    for _ in range(looks):
        if test():
            return
        cetool(tool, root, "event", "wait", "Global\\QV_BootComplete", "20", check=False)
    fail("never: " + what)
