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
    assert len(table) == 512, len(table)
    return storage_key(seed, table, mac, mode)


def decrypt(key, body):
    return subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key.hex(), "-iv", "0" * 32],
                          input=body, capture_output=True, check=True).stdout


def walk(area):
    """The records of the plain record area, tags 1 to 5 and the free one, as {tag: data}."""
    out, at = {}, 0
    for tag in (1, 2, 3, 4, 5, 0):
        t, n = struct.unpack_from("<II", area, at)
        assert t == tag, (t, tag, at)
        assert at + 8 + n <= len(area), (tag, n)
        out[tag] = area[at + 8:at + 8 + n]
        at += 8 + n
    assert at == len(area), (at, len(area))
    assert out[0] == bytes(len(out[0])), "free record not zero"
    return out


def read_store(root):
    """(seed, key, records) of the run folder's store; asserts its format."""
    with open(os.path.join(root, "flash.bin"), "rb") as f:
        f.seek(STORE_AT)
        image = f.read(L)
    assert image[:13] == b"SECSTORE_1.1\0", image[:13]
    (stored,) = struct.unpack_from("<I", image, 13)
    assert crc(image[17:]) == stored, "checksum"
    seed = image[17:81]
    key = folder_key(root, seed)
    area = decrypt(key, image[81:81 + 65440])
    assert len(area) == L - 97, len(area)
    assert image[81 + 65440:] == bytes(15)
    records = walk(area)
    return seed, key, records


def main():
    _, _, records = read_store(sys.argv[1])
    for tag in (1, 2, 3, 4, 5, 0):
        data = records[tag]
        print(tag, 0 if tag and data == b"\0" else len(data))


if __name__ == "__main__":
    main()
