#!/usr/bin/env python3
"""Reads the secure storage of a run folder on its own: the image at 0x20000 of flash.bin, its
checksum, the storage key derived from its seed, the run folder's key table and the card's
hardware address (mfginfo.bin), the body decrypted by the openssl tool, and the records.

    secStoreDecode.py ROOT     prints the tags and lengths of the records
"""
import hashlib
import os
import struct
import subprocess
import sys

L = 65536
STORE_AT = 0x20000
MAC_AT = 1273


class StoreError(Exception):
    """The image is not a store of this format."""


def need(condition, text):
    if not condition:
        raise StoreError(text)


def _table():
    t = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        t.append(c)
    t[0] = 0x7FFFFFFF
    return t


TABLE = _table()


def crc(data):
    value, steps = 0, 0
    for b in data:
        i = (b ^ (value >> 24)) & 0xFF
        if i == 0:
            e = TABLE[steps]
            steps = (steps + 1) & 0xFF
        else:
            e = TABLE[i]
        value = (e ^ (value << 8)) & 0xFFFFFFFF
    return value


def sha(data):
    return hashlib.sha256(data).digest()


def storage_key(seed, table, mac, mode=1):
    d2 = sha(sha(seed) + bytes(32))
    x = d2 + bytes(32)
    m = bytes(d2[i] ^ x[i + 16] for i in range(32))
    six = bytes(seed[seed[4 + j] % 64] for j in range(6)) if mode == 1 else mac
    m = bytes(a ^ b for a, b in zip(m, sha(six)))
    k = m[31] & 0x0F
    m = bytes(a ^ b for a, b in zip(m, sha(table[32 * k:32 * k + 32])))
    return sha(m)


def folder_key(root, seed, mode=1):
    with open(os.path.join(root, "keytable.bin"), "rb") as f:
        table = f.read()
    with open(os.path.join(root, "mfginfo.bin"), "rb") as f:
        mac = f.read()[MAC_AT:MAC_AT + 6]
    need(len(table) == 512, f"key table of {len(table)} bytes")
    return storage_key(seed, table, mac, mode)


def decrypt(key, body):
    return subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key.hex(), "-iv", "0" * 32],
                          input=body, capture_output=True, check=True).stdout


def walk(area):
    """The records of the plain record area, tags 1 to 5 and the free one, as {tag: data}."""
    out, at = {}, 0
    for tag in (1, 2, 3, 4, 5, 0):
        t, n = struct.unpack_from("<II", area, at)
        need(t == tag, f"tag {t} at {at}, not {tag}")
        need(at + 8 + n <= len(area), f"record {tag} of {n} bytes runs past the area")
        out[tag] = area[at + 8:at + 8 + n]
        at += 8 + n
    need(at == len(area), f"records end at {at}, the area at {len(area)}")
    need(out[0] == bytes(len(out[0])), "free record not zero")
    return out


def read_store(root):
    """(seed, key, records) of the run folder's store; StoreError when its format is wrong."""
    with open(os.path.join(root, "flash.bin"), "rb") as f:
        f.seek(STORE_AT)
        image = f.read(L)
    need(image[:13] == b"SECSTORE_1.1\0", f"header {image[:13]!r}")
    (stored,) = struct.unpack_from("<I", image, 13)
    need(crc(image[17:]) == stored, "checksum")
    seed = image[17:81]
    key = folder_key(root, seed)
    area = decrypt(key, image[81:81 + 65440])
    need(len(area) == L - 97, f"record area of {len(area)} bytes")
    need(image[81 + 65440:] == bytes(15), "tail not zero")
    records = walk(area)
    return seed, key, records


def main():
    try:
        _, _, records = read_store(sys.argv[1])
    except StoreError as e:
        sys.exit(f"secStoreDecode: {e}")
    for tag in (1, 2, 3, 4, 5, 0):
        data = records[tag]
        print(tag, 0 if tag and data == b"\0" else len(data))


if __name__ == "__main__":
    main()
