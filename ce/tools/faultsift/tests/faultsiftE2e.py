#!/usr/bin/env python3
"""Faultsift as a program, run as `./run ce Faultsift ...` runs it (WINCE_RUN_DIR names the run
folder): the command-line table, a dump run on a CE program of three parked threads installed as
"qv.common.services.systemmain.exe" (thread ids against `ps -L`, each dump holding its own
thread's marker, the main thread's stack at the top of the address space), the process selection
against `pgrep`, a dump the layer fails, the registry after a run through `cetool reg get`, and
the ring-buffer runs with the platform library, a library without "DumpSysTrace" and no library
at all.

faultsiftE2e.py FAULTSIFT CETOOL TARGET RINGONLY"""
import glob
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

FAULTSIFT, CETOOL, TARGET, RINGONLY = [os.path.abspath(p) for p in sys.argv[1:5]]
MAIN = "qv.common.services.systemmain.exe"
BANNER = "faultsift.exe ver 1.0.0.6\r\n"
SETTINGS = "System\\ErrorReporting\\DumpSettings"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def usage(message):
    return (message + "\r\nArguments: \r\n"
            "-attach          Attach the debugger.\r\n"
            "-n\t\t\t\t Name of the process on which to perform actions.\r\n"
            "-d\t\t\t\t Create a crash dump for each thread in the process.\r\n"
            "-k\t\t\t\t Kill the process.\r\n"
            "-tid\t\t\t Create a crash dump for a single thread (versus all threads); should be in decimal (not hex) "
            "format.\r\n"
            "-pid\t\t\t Specify the process id (versus -n); should be in decimal (not hex) format.\r\n"
            "-ml\t\t\t     Dump a list of modules.\r\n"
            "-ringdump file   Dumps the system ring buffers, file name (and path) is required.\r\n"
            "-wtf\t\t\t What is The Failure?  Does the best to analize what's going wrong.  You MUST provide -n or "
            "-pid for this to work correctly!\r\n"
            "-hang\t\t\t Dumps .net and native callstacks.")


NO_KDMPS = usage("The -dump and -wtf cmd arguments require a process id (-pid) or name (-n).  WILL NOT generate kdmps.")


def env(root, rate=None):
    e = dict(os.environ, WINCE_RUN_DIR=root)
    e.pop("WINCE_CLOCK_RATE", None)
    if rate:
        e["WINCE_CLOCK_RATE"] = str(rate)
    return e


def faultsift(root, *args, rate=None):
    r = subprocess.run([FAULTSIFT, *args], env=env(root, rate), stdout=subprocess.PIPE, timeout=120)
    check(r.returncode == 0, "exit code 0 for %s" % (args,))
    return r.stdout.decode("utf-8", "replace")


def cetool(root, *args):
    return subprocess.run([CETOOL, "--root", root, *args], env=env(root), stdout=subprocess.PIPE,
                          timeout=60).stdout.decode()


def host(root, ce_path):
    return os.path.join(root, "ce", *[p for p in ce_path.split("\\") if p])


def read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return b"" if "b" in mode else ""


def fresh_root(parent, name):
    root = os.path.join(parent, name)
    os.makedirs(os.path.join(root, "ce", "MachineData", "Log"))
    os.makedirs(os.path.join(root, "ce", "Windows"))
    return root


class Targets:
    """CE programs under cetool run, parked until the event FaultsiftTargetStop is set."""

    def __init__(self, root):
        self.root, self.runs = root, []

    def start(self, name, *args, fixed_layout=False):
        """fixed_layout: without address randomisation, so the main stack ends at the top of the
        address space."""
        exe = os.path.join(self.root, "ce", "Windows", name)
        if not os.path.exists(exe):
            os.symlink(TARGET, exe)
        before = set(glob.glob(os.path.join(self.root, "ce", "ready_*.txt")))
        prefix = ["setarch", "-R"] if fixed_layout else []
        self.runs.append(subprocess.Popen(prefix + [CETOOL, "--root", self.root, "run", "\\Windows\\" + name, *args],
                                          env=env(self.root)))
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            new = [p for p in set(glob.glob(os.path.join(self.root, "ce", "ready_*.txt"))) - before
                   if read(p).endswith("\n")]
            if new:
                pid = int(re.search(r"ready_(\d+)\.txt$", new[0]).group(1))
                return pid, [int(t) for t in read(new[0]).split()]
            time.sleep(0.02)
        raise SystemExit("FAIL: %s did not get ready" % name)

    def stop(self):
        cetool(self.root, "event", "set", "FaultsiftTargetStop")
        for r in self.runs:
            try:
                check(r.wait(timeout=60) == 0, "a target ends with 0")
            except subprocess.TimeoutExpired:
                r.kill()
                check(False, "a target ends")
        self.runs = []
        for p in glob.glob(os.path.join(self.root, "ce", "ready_*.txt")):
            os.unlink(p)


def lwps(pid):
    out = subprocess.run(["ps", "-L", "-o", "lwp=", "-p", str(pid)], stdout=subprocess.PIPE).stdout.decode()
    return sorted(int(x) for x in out.split())


def skarn(root):
    d = host(root, "\\MachineData\\Log\\Skarn")
    return sorted(os.listdir(d)) if os.path.isdir(d) else []


def dump_header(path):
    d = read(path, "rb")
    if len(d) < 96 or d[:8] != b"CEKDMP1\0":
        return None, d
    return struct.unpack("<IIII", d[8:24]), d


def dumped_pids(out):
    return sorted(int(m) for m in re.findall(r"Trying to dump [^\r]*\.\.\.\r\nPID: (\d+),", out))


def reg_get(root, name):
    return cetool(root, "reg", "get", SETTINGS, name).strip()


def dump_list(root):
    return cetool(root, "reg", "list", "System\\ErrorReporting\\DumpFiles").strip()


def dump_runs(parent):
    root = fresh_root(parent, "dumps")
    t = Targets(root)
    pid, tids = t.start(MAIN, fixed_layout=True)
    other, _ = t.start("other.exe", "2")
    check(sorted(tids) == lwps(pid), "the target's own ids are its ps -L threads: %s %s" % (tids, lwps(pid)))

    # The command-line table.
    check(faultsift(root) == BANNER, "no arguments: the banner alone")
    out = faultsift(root, "-?", "-n", "nosuch.exe", "-d")
    check(out.startswith(BANNER + usage("Usage") + "Creating toolhelp snapshot.\r\n"), "-? then more options")
    check(out.endswith("ERROR: Failed to create kdmps, could not find a matching process!  Were your command line "
                       "arguments correct?\r\n"), "no matching process: " + out[-200:])
    check(faultsift(root, "-n") == BANNER + usage("The -n argument requires a process name."), "-n last")
    check(faultsift(root, "-pid", "0x1A", "-d") == BANNER + NO_KDMPS, "-pid 0x1A -d")
    check(not skarn(root), "nothing dumped yet")
    out = faultsift(root, "-attach", "-d", "-ringdump", "\\MachineData\\Log\\attach.log")
    # Without a process the attach run ends at once, without a word.
    check(out == BANNER + NO_KDMPS, "-attach: " + out)
    check(not os.path.exists(host(root, "\\MachineData\\Log\\attach.log")), "-attach runs no ring-buffer run")

    # The dump run by name: one dump per thread, named by the thread ids.
    cetool(root, "reg", "set", SETTINGS, "MaxDumpSize", "dword", "134217728")
    out = faultsift(root, "-n", "TARSK", "-d")
    check(dumped_pids(out) == [pid], "-n TARSK dumps the main application only: " + out)
    check("PID: %d, Threads: 3 Exe: %s\r\n" % (pid, MAIN) in out, "the process line")
    check("PID: %d, Threads: 2 Exe: other.exe\r\n" % other in out, "every CE program is listed")
    check("Dumped 3 threads, failed to dump 0 threads, total = 3\r\n" in out, "the summary: " + out)
    check(skarn(root) == sorted("Thread_0x%08x.kdmp" % x for x in lwps(pid)), "Skarn: %s" % skarn(root))
    for tid in tids:
        ids, d = dump_header(host(root, "\\MachineData\\Log\\Skarn\\Thread_0x%08x.kdmp" % tid))
        check(ids is not None and ids[1] == pid and ids[2] == tid, "the dump of %d names its thread" % tid)
        if b"FAULTSIFT-MARK:%d;" % tid not in d:
            regs = struct.unpack("<24I", d[:96]) if len(d) >= 96 else ()
            check(False, "the dump of %d holds its own marker (esp 0x%x eip 0x%x, stack 0x%x + %d, file %d)" %
                  ((tid,) + (regs[13], regs[14], regs[22], regs[23]) + (len(d),) if regs else (tid, 0, 0, 0, 0, len(d))))
        for other_tid in tids:
            check(other_tid == tid or b"FAULTSIFT-MARK:%d;" % other_tid not in d, "no other thread's marker")
    check(os.listdir(host(root, "\\MachineData\\Log\\DumpFiles")) == [], "the dump folder is emptied")
    check(dump_list(root) == "", "the dump list is emptied: " + dump_list(root))
    check(reg_get(root, "MaxDumpSize") == "dword 0x08000000", "MaxDumpSize kept")
    check(reg_get(root, "MaxLogFileSize") == "dword 0x04000000", "MaxLogFileSize made")
    check(reg_get(root, "MaxDiskUsage") == "dword 0x04000000", "MaxDiskUsage made")
    check(reg_get(root, "DumpEnabled") == "dword 0x00000001", "dumps stay on")
    check(cetool(root, "reg", "get", "System\\ErrorReporting\\UploadSettings", "DontUpload").strip() ==
          "dword 0x00000001", "DontUpload")

    # By id; the name printed is the process's own.
    out = faultsift(root, "-d", "-pid", str(pid))
    check("Trying to dump %s...\r\n" % MAIN in out and dumped_pids(out) == [pid], "-d -pid N: " + out)
    check(len(skarn(root)) == 3, "-pid dumps the three threads again")

    # Two processes of one name: both dumped, pgrep's processes.
    second, second_tids = t.start(MAIN.upper(), "2")
    pgrep = subprocess.run(["pgrep", "-f", "-i", re.escape(os.path.join(root, "ce", "Windows", MAIN))],
                           stdout=subprocess.PIPE).stdout.decode()
    out = faultsift(root, "-n", "systemmain", "-d")
    check(dumped_pids(out) == sorted(int(x) for x in pgrep.split()), "the processes pgrep finds: %s" % pgrep)
    # The folder keeps the dumps of the process dumped last (the list's order, which need not be
    # the order of the starts: process ids wrap).
    order = [int(m) for m in re.findall(r"Trying to dump [^\r]*\.\.\.\r\nPID: (\d+),", out)]
    last_tids = second_tids if order and order[-1] == second else lwps(order[-1]) if order else []
    check(skarn(root) == sorted("Thread_0x%08x.kdmp" % x for x in last_tids), "the last one's dumps remain")
    listed = sorted(int(m) for m in re.findall(r"^PID: (\d+),", out, re.M))
    check(set([pid, other, second]) <= set(listed), "the processes listed: %s" % listed)

    # -hang with -cmd: the incompatibility line; no debugger, so only the ring-buffer run.
    out = faultsift(root, "-hang", "-cmd", "x")
    check(out == BANNER + usage("The -cmd and -hang arguments are incompatible, ignoring -cmd switch, performing "
                                "hang analysis") + "DumpRingBuffers returned 0\r\nDumpSysTrace returned 0\r\n",
          "-hang -cmd x: " + out)
    check("faultsift target %d line 20" % pid in read(host(root, "\\MachineData\\Log\\ringbuffer_wtf.log")),
          "-hang writes the wtf ring buffers")
    t.stop()

    # A dump the layer fails: counted, no file, the folders and the list emptied.
    pid, tids = t.start(MAIN, "3", "refuse", "1")
    out = faultsift(root, "-n", "tarsk", "-d", rate=10)
    check("Dumped 2 threads, failed to dump 1 threads, total = 3\r\n" in out, "one failed: " + out)
    check("Dump attempt returned 0x5b4 (1460)...\r\n" in out, "the failure's code")
    check(skarn(root) == sorted("Thread_0x%08x.kdmp" % x for x in tids if x != tids[1]), "no file of the failed one")
    check(os.listdir(host(root, "\\MachineData\\Log\\DumpFiles")) == [] and dump_list(root) == "", "all emptied")
    t.stop()


def ring_runs(parent):
    root = fresh_root(parent, "rings")
    t = Targets(root)
    pid, _ = t.start(MAIN)
    t.stop()
    log = host(root, "\\MachineData\\Log")
    out = faultsift(root, "-wtf")
    check(out == BANNER + NO_KDMPS + "DumpRingBuffers returned 0\r\nDumpSysTrace returned 0\r\n", "-wtf: " + out)
    check(sorted(os.listdir(log)) == ["SysTrace.bin", "ringbuffer_wtf.log"], "-wtf writes: %s" % os.listdir(log))
    ring = read(os.path.join(log, "ringbuffer_wtf.log"))
    check(ring.rstrip().endswith("faultsift target %d line 20" % pid), "the test program's last lines: " + ring[-200:])
    check("Faultsift.Target: faultsift target %d line 20" % pid in read(os.path.join(log, "SysTrace.bin")),
          "the trace")

    out = faultsift(root, "-ringdump", "\\MachineData\\Log\\rings.log")
    check(out == BANNER + "DumpRingBuffers returned 0\r\nDumpSysTrace returned 0\r\n", "-ringdump: " + out)
    check("line 20" in read(os.path.join(log, "rings.log")), "-ringdump writes its file")

    # The library without DumpSysTrace, then no library at all.
    with open(os.path.join(root, "wince", "libraries.map"), "w") as f:
        f.write("QV.Common.System.OS.dll %s\n" % RINGONLY)
    out = faultsift(root, "-ringdump", "\\MachineData\\Log\\only.log")
    check(out == BANNER + "DumpRingBuffers returned 0\r\nCannot find entry point DumpSysTrace\r\n", "ring only: " + out)
    check(read(os.path.join(log, "only.log")) == "ring buffers, mode 2\n", "the export gets the path and 2")
    with open(os.path.join(root, "wince", "libraries.map"), "w") as f:
        f.write("QV.Common.System.OS.dll /nonexistent/a.so\nQV.Platform.OS.dll /nonexistent/b.so\n")
    check(faultsift(root, "-ringdump", "\\MachineData\\Log\\none.log") == BANNER, "neither library: nothing printed")
    check(not os.path.exists(os.path.join(log, "none.log")), "and nothing written")


def main():
    with tempfile.TemporaryDirectory(prefix="faultsift-") as parent:
        dump_runs(parent)
        ring_runs(parent)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
