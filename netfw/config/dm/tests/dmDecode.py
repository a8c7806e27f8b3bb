#!/usr/bin/env python3
"""Reads the persistence image on its own: the "/sfs" sectors of flash.bin (sfsDecode.py), the
file "dm", its body decrypted by the openssl tool with the storage key of the secure storage
(secStoreDecode.py: its seed, the run folder's key table), then the image's records. Checks that values survive a restart of the process and that no
value lies on the medium in the clear. Then kills the firmware (a cut of power) at random
points of the writer's saves; every restart must read the last complete configuration."""
import os
import random
import struct
import subprocess
import sys

# Its readers: the flash file system's beside it, the secure storage's of the security tests.
from sfsDecode import DecodeError, check, decode
from secStoreDecode import read_store
from zvkPrinter import run_folder

IMAGE = 47984
VERSION_KEY = 0x88790001


def run(probe, *args):
    r = subprocess.run([probe, *args], capture_output=True, text=True)
    return r.returncode, r.stdout, r.stderr


def need(condition, text):
    """A condition of a readable image: DecodeError when it does not hold."""
    if not condition:
        raise DecodeError(text)


def records(image):
    try:
        return read_records(image)
    except struct.error as e:
        raise DecodeError(f"records cut short: {e}")


def read_records(image):
    need(image[0] == 16, f"format byte {image[0]}")
    (total,) = struct.unpack_from("<H", image, 1)
    at, out = 3, {}
    while at + 5 <= total:
        key, n = struct.unpack_from("<IB", image, at)
        at += 5
        values = []
        for _ in range(n):
            (length,) = struct.unpack_from("<H", image, at)
            values.append(image[at + 2:at + 2 + length])
            at += 2 + length
        out[key] = values
    need(at == total, f"the records end at {at}, the image says {total}")
    need(image[total:] == bytes(IMAGE - total), "the image is not cleared behind the records")
    return out


def decrypt(root):
    """The medium and the records of the persistence image on it; DecodeError when the medium
    holds no readable image."""
    with open(os.path.join(root, "flash.bin"), "rb") as f:
        flash = f.read()
    files = {name: data for name, data in decode(flash).values()}
    need("dm" in files, "no file dm on the medium")
    body = files["dm"]
    _, key, _ = read_store(root)
    need(len(body) == IMAGE + 1 and body[0] == 17, f"the file dm: {len(body)} bytes, format {body[:1]!r}")
    r = subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key.hex(), "-iv", "0" * 32],
                       input=body[1:], capture_output=True)
    need(r.returncode == 0, "openssl could not decrypt the image: " + r.stderr.decode(errors="replace"))
    plain = r.stdout
    need(len(plain) == IMAGE - 1, f"the decrypted image has {len(plain)} bytes")
    return flash, records(bytes([16]) + plain)


def main():
    probe = sys.argv[1]
    with run_folder("dm-decode") as root:
        rc, out, err = run(probe, "set", root, "41")
        check(rc == 0, f"set: exit {rc}\n{err[-2000:]}")
        rc, out, err = run(probe, "get", root)
        check(rc == 0 and out.split()[-1:] == ["41"], f"get: exit {rc}\n{out[-300:]}\n{err[-2000:]}")
        try:
            flash, recs = decrypt(root)
        except DecodeError as e:
            sys.exit(f"FAIL: the image: {e}")
        check(recs.get(VERSION_KEY) == [struct.pack("<I", 41)], f"version record {recs.get(VERSION_KEY)}")
        first = recs.get(0x98790010, [b""])[0]
        check(first.startswith(b"secret-41/0:"), f"first value {first[:20]!r}")
        check(b"secret-" not in flash, "a value in the clear on the medium")
    runs = int(os.environ.get("DM_KILL_RUNS", "100"))
    rng = random.Random(20261221)
    with run_folder("dm-kill") as root:
        cuts = 0
        for k in range(runs):
            rc, out, err = run(probe, "cycle", root, str(rng.randrange(1 << 30)))
            check(rc in (0, 77), f"run {k}: exit {rc}\n{err[-2000:]}")
            cuts += rc == 77
        check(cuts == runs, f"only {cuts} of {runs} runs were cut")
        rc, out, err = run(probe, "cycle", root, "1")
        check(rc in (0, 77), err[-2000:])
        with open(os.path.join(root, "state")) as f:
            complete = int(f.read().split()[0])
        check(complete >= runs // 2, f"only {complete} saves completed in {runs} runs")
    print(f"decoded, {runs} kills, {complete} saves")


if __name__ == "__main__":
    main()
