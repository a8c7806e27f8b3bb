#!/usr/bin/env python3
"""Writes a language partition (host image 2) with one German pack for the page tests:
   makeGermanPartition.py ENGLISH_INC OUT
The pack holds the card's English texts (ENGLISH_INC) with the labels of the configuration
page's first sections in German."""
import re
import sys
import zlib

GROUPS = [("standard", 0, 719), ("menus", 1800, 280), ("errmsg", 3000, 307), ("webgen", 4000, 1026),
          ("webnotes", 6000, 732), ("webscan", 7000, 56), ("universal", 8192, 92), ("ddp", 12288, 1),
          ("wirelessddp", 13056, 1), ("webhelp", 12544, 1)]
GERMAN = {
    88: "Allgemeine Informationen", 105: "Sicherheitseinstellungen", 58: "Netzwerkstatistik",
    89: "QV Netvora Konfigurationsseite", 32: "Modellnummer", 75: "Hardware-Adresse",
    55: "Firmware-Version", 33: "Port-Konfig.", 34: "Automatische Aushandlung", 35: "Herstellungs-ID",
    36: "Herstellungsdatum", 19: "Hostname", 480: "Host", 15: "IP-Adresse", 16: "Subnetzmaske",
    17: "Standard-Gateway", 21: "Konfig. durch", 46: "Bereit", 47: "Ein", 48: "Aus",
    51: "Aktiviert", 52: "Deaktiviert", 69: "Nicht angegeben", 70: "Angegeben",
    106: "Administratorkennwort", 38: "Empfangene Pakete gesamt", 59: "Sek.", 18: "Zeit\u00fcberschreitung",
    76: "E/A-Karte bereit", 110: "Nicht zutreffend", 67: "Nicht konfiguriert",
}
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'"}


def table():
    t = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        t.append(c)
    t[0] = 0x7FFFFFFF
    return t


T = table()


def checksum(data):
    c, r = 0, 0
    for b in data:
        i = b ^ (c >> 24)
        if i == 0:
            e = T[r]
            r = (r + 1) & 0xFF
        else:
            e = T[i]
        c = (e ^ (c << 8)) & 0xFFFFFFFF
    return c


def english(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'\{(\d+), "((?:[^"\\]|\\.)*)"\},', line.strip())
            if m:
                out[int(m.group(1))] = re.sub(r'\\(.)', lambda x: ESCAPES[x.group(1)], m.group(2))
    return out


def pack(texts):
    out = bytearray(b"pack germ\0")
    for name, first, count in GROUPS:
        out += f"c1_nls_start_{name}\0".encode()
        for n in range(count):
            out += texts.get(first + n, "").encode("utf-8") + b"\0"
        out += f"c1_nls_end_{name}\0".encode()
    return bytes(out)


def partition(code, data):
    head_len = len("0x01234567,0x89ABCDEF,NLS 1.0 test,0x00000000,0x00000000\r\n")
    line = lambda s, e: f"{code},{1:08d},{s:08d},{e:08d}\r\n"
    at = head_len + len(line(0, 0)) + len("0,0,0,0\r\n")
    area = (line(at, at + len(data)) + "0,0,0,0\r\n").encode() + data
    header = f"0x01234567,0x89ABCDEF,NLS 1.0 test,0x{len(area):08X},0x{checksum(area):08X}\r\n".encode()
    assert len(header) == head_len
    return header + area


def main():
    texts = english(sys.argv[1])
    texts.update(GERMAN)
    with open(sys.argv[2], "wb") as f:
        f.write(partition("germ", zlib.compress(pack(texts))))


main()
