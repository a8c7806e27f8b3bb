#!/usr/bin/env python3
"""Checks that every ELF file the build produced is 32-bit x86: programs, shared objects,
object files (CMakeFiles/ among them) and every member of static libraries. The generators
and test peers are scripts."""
import os
import sys

ELF = b"\x7fELF"


def elf_is_i386(head):
    return head[4] == 1 and int.from_bytes(head[18:20], "little") == 3


def archive_members(data):
    """(name, first 20 bytes) of each member of an ar archive (symbol and name tables left out)."""
    at, names = 8, b""
    while at + 60 <= len(data):
        header = data[at:at + 60]
        if header[58:60] != b"`\n":
            raise ValueError(f"member header at {at}")
        name = header[:16].rstrip()
        size = int(header[48:58])
        body = data[at + 60:at + 60 + size]
        if name == b"//":
            names = body
        elif name not in (b"/", b"/SYM64/"):
            if name.startswith(b"/") and name[1:].isdigit():
                start = int(name[1:])
                name = names[start:names.index(b"/\n", start)]
            yield name.rstrip(b"/").decode(errors="replace"), body[:20]
        at += 60 + size + (size & 1)


def main():
    root = sys.argv[1]
    checked = {"program or shared object": 0, "object file": 0, "archive member": 0}
    bad = []
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames:
            path = os.path.join(dirpath, name)
            try:
                with open(path, "rb") as f:
                    head = f.read(20)
                    if head[:8] == b"!<arch>\n":
                        head += f.read()
            except OSError:
                continue
            if head[:4] == ELF:
                kind = "object file" if name.endswith(".o") else "program or shared object"
                checked[kind] += 1
                if not elf_is_i386(head):
                    bad.append(path)
            elif head[:8] == b"!<arch>\n":
                try:
                    members = list(archive_members(head))
                except ValueError as e:
                    bad.append(f"{path}: unreadable archive ({e})")
                    continue
                for member, mhead in members:
                    if mhead[:4] != ELF or not elf_is_i386(mhead):
                        bad.append(f"{path}({member})")
                    checked["archive member"] += 1
    if bad:
        sys.exit("not 32-bit x86:\n" + "\n".join(bad))
    for kind, count in checked.items():
        if count == 0:
            sys.exit(f"no {kind} found under {root}")
    print(", ".join(f"{n} {kind}s" for kind, n in checked.items()) + ": all 32-bit x86")


if __name__ == "__main__":
    main()
