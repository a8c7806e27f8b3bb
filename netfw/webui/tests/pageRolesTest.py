#!/usr/bin/env python3
"""The page compiler against the management archive's role table: a table of one-page
archives whose nodes ask value ids of each role, taken or refused (exit status 1, nothing
written); broken role files refused; the management archive's own pages taken, with the
role table written as the file says.

    pageRolesTest.py EZV-PAGEC PAGES-FOLDER"""
import json
import os
import re
import subprocess
import sys
from zvkPrinter import run_folder

PAGEC, PAGES = sys.argv[1], os.path.abspath(sys.argv[2])
ROLES = os.path.join(PAGES, "valueRoles.txt")
failures = []


def compile_page(folder, body, cookies=(), roles=ROLES):
    with open(os.path.join(folder, "p.html"), "w") as f:
        f.write(body)
    manifest = {"archive": "t_archive", "string": "tString", "cookies": [["Lang", None], ["wiz", "/"]],
                "roles": {"source": roles, "table": "tRoles"},
                "documents": [{"url": "/p.html", "source": "p.html", "mime": "text/html",
                               "cookies": [{"row": r, "string": s} for r, s in cookies]}]}
    path = os.path.join(folder, "m.json")
    with open(path, "w") as f:
        json.dump(manifest, f)
    out = os.path.join(folder, "out.cpp")
    if os.path.exists(out):
        os.remove(out)
    r = subprocess.run([sys.executable, PAGEC, "-o", out, path], capture_output=True,
                       env=dict(os.environ, SOURCE_DATE_EPOCH="1658390401"))
    return r.returncode, r.stderr.decode(), out


def form(repeat):
    return ("<?node form aclForm 3?><?node field repeat %s max=10?><?node field text acl?>"
            "<?node field endrepeat?><?node endform?>" % repeat)


# (what, page body, cookie rows, taken?)
CASES = [
    ("text id in a text node", "<?node string 1281?>", (), True),
    ("text id with no value yet", "<?node string 1?>", (), True),
    ("number id in a text node", "<?node string 38?>", (), False),
    ("number id as unsigned decimal", "<?node string 38 type=9?>", (), True),
    ("text id as unsigned decimal", "<?node string 1281 type=9?>", (), False),
    ("text id as another value type", "<?node string 1281 type=7?>", (), False),
    ("condition id in a text node", "<?node string 11?>", (), False),
    ("cookie id in a text node", "<?node string 302?>", (), False),
    ("id 0", "<?node string 0?>", (), False),
    ("id past the last", "<?node string 3268?>", (), False),
    ("condition chain", "<?node if 11?>a<?node elseif 15?>b<?node else?>c<?node endif?>", (), True),
    ("text id as a condition", "<?node if 1281?>a<?node endif?>", (), False),
    ("iteration id as a condition", "<?node if 1299?>a<?node endif?>", (), False),
    ("text id as an else-if", "<?node if 11?>a<?node elseif 1281?>b<?node endif?>", (), False),
    ("iteration", "<?node iterate 1299?>row<?node enditerate?>", (), True),
    ("condition id as an iteration", "<?node iterate 11?>row<?node enditerate?>", (), False),
    ("repeat count", form("count=22"), (), True),
    ("text id as a repeat count", form("count=1281"), (), False),
    ("repeat without a count", form(""), (), False),
    ("cookie ids", "x", ((0, 302), (1, 1913)), True),
    ("text id as a cookie", "x", ((0, 1281),), False),
    ("repeat id as a cookie", "x", ((0, 22),), False),
    ("raw text node", "<?node raw 1 0 1281?>", (), True),
    ("raw unsigned decimal node with a text id", "<?node raw 1 0 0x09000501?>", (), False),
    ("raw condition with a text id", "<?node raw 26 2 1281?><?node raw 27 0 0?>", (), False),
    ("raw iteration with a number id", "<?node raw 18 0 38?><?node raw 19 0 0?>", (), False),
    ("include ids are not value ids", "<?node include 37?>", (), True),
]

with run_folder("page-roles") as tmp:
    for what, body, cookies, taken in CASES:
        rc, err, out = compile_page(tmp, body, cookies)
        if taken and rc != 0:
            failures.append("%s: refused: %s" % (what, err.strip()))
        elif not taken and (rc != 1 or os.path.exists(out) or "value id" not in err):
            failures.append("%s: rc %d, output %s, %r" % (what, rc, os.path.exists(out), err.strip()))

    # Broken role files.
    BAD_ROLES = [
        ("no last line", "number 38\n"),
        ("an id in two roles", "last 100\nnumber 38\ncondition 11 38\n"),
        ("an id past the last", "last 100\nnumber 38 101\n"),
        ("an unknown role", "last 100\nnumbers 38\n"),
        ("id 0", "last 100\nnumber 0\n"),
        ("a backwards range", "last 100\nnumber 40-38\n"),
        ("two last lines", "last 100\nlast 200\n"),
    ]
    for what, text in BAD_ROLES:
        path = os.path.join(tmp, "roles.txt")
        with open(path, "w") as f:
            f.write(text)
        rc, err, out = compile_page(tmp, "x", roles=path)
        if rc != 1 or os.path.exists(out):
            failures.append("role file with %s: rc %d" % (what, rc))

    # A small role file, written into the output as it says.
    path = os.path.join(tmp, "roles.txt")
    with open(path, "w") as f:
        f.write("# comment\nlast 8\nnumber 2\ncondition 3-4 # two\niteration 5\nrepeat 6\ncookie 7\n")
    rc, err, out = compile_page(tmp, "<?node string 8?><?node string 2 type=9?>", roles=path)
    if rc != 0:
        failures.append("small role file refused: %s" % err.strip())
    else:
        text = open(out).read()
        m = re.search(r"const uint8_t tRoles\[(\d+)\] = \{([^}]*)\};", text)
        table = [int(x) for x in m.group(2).replace("\n", " ").split(",") if x.strip()] if m else None
        if not m or int(m.group(1)) != 9 or table != [0, 1, 2, 3, 3, 4, 5, 6, 1]:
            failures.append("small role table written as %r" % (table,))
        if "const uint32_t tRolesCount = 9u;" not in text:
            failures.append("small role table count missing")

    # The management archive's own pages pass the check.
    out = os.path.join(tmp, "ew.cpp")
    r = subprocess.run([sys.executable, PAGEC, "-o", out, "--include", "webuiForms.h",
                        os.path.join(PAGES, "archive.json")], capture_output=True)
    if r.returncode != 0:
        failures.append("management archive refused: %s" % r.stderr.decode().strip())
    elif "const uint8_t vorawebValueRoles[3268]" not in open(out).read():
        failures.append("management archive without its role table")

for f in failures:
    print("FAIL:", f)
print("%d cases, %d failures" % (len(CASES) + 7 + 2, len(failures)))
sys.exit(1 if failures else 0)
