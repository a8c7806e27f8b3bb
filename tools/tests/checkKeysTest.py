#!/usr/bin/env python3
"""tools/check-keys against small source trees: one table row per tree, each with the files it
holds, whether the check must refuse it and the texts its report must name."""
import os
import subprocess
import sys
import tempfile

check = sys.argv[1]

HEADER = """/* Data-manager keys of group 0x0B. */
#ifndef DM_KEYS_0B_H
#define DM_KEYS_0B_H
#include <stdint.h>
constexpr uint32_t cKeyBpNumPorts = 0x080B0000u;
constexpr uint32_t cKeyBpState = 0x080B0003u;
#endif
"""
DM = "int dmGetUint32(uint32_t key, uint32_t *out, uint32_t index);\nint nmAddFilter(int fd, uint32_t filter);\n"
KEYS = {"netfw/config/keys/include/dmKeys0B.h": HEADER, "netfw/config/include/dmLib.h": DM}


def tree(**sources):
    files = dict(KEYS)
    files.update({"netfw/backplane/" + name.replace("__", "/") + ".cpp": text for name, text in sources.items()})
    return files


CASES = [
    # (what, files, refused, texts the report names)
    ("names only", tree(a="void f() { dmGetUint32(cKeyBpState, 0, 0); }\n"), False, []),
    ("a defined key as a literal", tree(a="void f()\n{\n    dmGetUint32(0x080B0003u, 0, 0);\n}\n"), True,
     ["netfw/backplane/a.cpp:3", "use cKeyBpState"]),
    ("a defined key without its leading zero, outside a call", tree(a="unsigned k = 0x80b0000;\n"), True,
     ["netfw/backplane/a.cpp:1", "cKeyBpNumPorts"]),
    ("an undefined key as a call's key argument", tree(a="void f() { nmAddFilter(3, 0x88011999); }\n"), True,
     ["passed to nmAddFilter", "group 0x01"]),
    ("a status code where a key goes is no key", tree(a="void f() { dmGetUint32(0x03130005, 0, 0); }\n"), False, []),
    ("other constants", tree(a="unsigned crc = 0xEDB88320u, mask = 0x00FF0000u, code = 0x1930010d;\n"), False, []),
    ("comments and strings are not code",
     tree(a='// key 0x080B0003\nconst char *t = "0x080B0003";\n/* 0x080B0000 */\n'), False, []),
    ("a status code equal to a key, marked as such",
     tree(a="int f() { return (int)0x080B0003u; // not a key: the short-buffer result\n}\n"), False, []),
    ("the mark covers its own line only",
     tree(a="int f() { return (int)0x080B0003u; // not a key\n}\nunsigned k = 0x080B0000u;\n"), True,
     ["a.cpp:3", "cKeyBpNumPorts"]),
    ("tests keep their literals", tree(tests__aTest="unsigned k = 0x080B0003u;\n"), False, []),
    ("a key in the header of another group",
     dict(KEYS, **{"netfw/config/keys/include/dmKeys32.h": "constexpr uint32_t cKeyX = 0x08330001u;\n"}), True,
     ["dmKeys32.h:1", "not a key of group 0x32"]),
    ("a name defined twice",
     dict(KEYS, **{"netfw/config/keys/include/dmKeys32.h": "constexpr uint32_t cKeyBpState = 0x08320009u;\n"}), True,
     ["cKeyBpState is also defined"]),
    ("a key header outside the key folder",
     dict(KEYS, **{"netfw/ui/include/dmKeys32.h": "constexpr uint32_t cKeyPruiX = 0x08320008u;\n"}), True,
     ["netfw/ui/include/dmKeys32.h", "outside the key folder"]),
    ("a definition with a comment after it",
     dict(KEYS, **{"netfw/config/keys/include/dmKeys32.h": "constexpr uint32_t cKeyPruiX = 0x08320008u; // 1 shown\n"}), False, []),
    ("a definition of another form",
     dict(KEYS, **{"netfw/config/keys/include/dmKeys32.h": "#define cKeyPruiX 0x08320008u\n"}), True,
     ["dmKeys32.h:1", "not a key definition"]),
]

failed = 0
for what, files, refused, texts in CASES:
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        run = subprocess.run([sys.executable, check, root], capture_output=True, text=True)
        report = run.stdout + run.stderr
        ok = (run.returncode != 0) == refused and all(t in report for t in texts)
        if not ok:
            failed += 1
            print(f"FAIL {what}: exit {run.returncode}\n{report}")
print(f"{len(CASES) - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
