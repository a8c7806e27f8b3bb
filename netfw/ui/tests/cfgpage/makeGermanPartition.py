#!/usr/bin/env python3
"""Writes a language partition (host image 2) with one German pack for the page tests:
   makeGermanPartition.py ENGLISH_INC OUT
The pack holds the card's English texts (ENGLISH_INC) with the labels of the configuration
page's first sections in German (the writers of netfw/nls/tests/makePartition.py, on
PYTHONPATH)."""
import re
import sys
import zlib

from makePartition import pack, partition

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


def english(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'\{(\d+), "((?:[^"\\]|\\.)*)"\},', line.strip())
            if m:
                out[int(m.group(1))] = re.sub(r'\\(.)', lambda x: ESCAPES[x.group(1)], m.group(2))
    return out


def main():
    texts = english(sys.argv[1])
    texts.update(GERMAN)
    with open(sys.argv[2], "wb") as f:
        f.write(partition([("germ", zlib.compress(pack("germ", texts, empty=True)))]))


main()
