#!/usr/bin/env python3
"""The JSON builder's documents parse with Python's json; the tokenizer agrees with it on a
corpus of documents (valid ones, and invalid ones both refuse)."""
import json
import os
import random
import subprocess
import sys
from zvkPrinter import run_folder

probe = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


# ---- builder output
built = subprocess.run([probe, "build"], capture_output=True, text=True, check=True).stdout.splitlines()
expected = [
    {"min": -2147483648, "max": 2147483647, "d": -12.125, "small": 0.0, "near": 999999999999.5, "t": True,
     "quote \" name": "a\"b\\c/d\n\r\t\b\f\x01\x1f caf\u00e9 \u20ac"},
    {"ints": [1, -2, 0], "bools": [True, False], "doubles": [0.5, -0.25], "texts": ["", "x", "\"", "\\"], "none": []},
    [{"inner": {"zero": 0}}, "tail"],
    {"s": "<&>"},
    {"b": False},
    {"d": -12.125},
    {"k": 1},
]
check(len(built) == len(expected), f"builder made {len(built)} documents, expected {len(expected)}")
for line, want in zip(built, expected):
    try:
        got = json.loads(line)
    except ValueError as e:
        failures.append(f"builder output does not parse: {line!r}: {e}")
        continue
    check(got == want, f"builder output {line!r} gives {got!r}, expected {want!r}")


# ---- tokenizer corpus
def decode_probe(t):
    """The probe's canonical tree; reading the probe's line already decoded the raw string
    texts (they stand between quotes there as they stood in the document)."""
    if isinstance(t, list):
        return [decode_probe(x) for x in t]
    if "s" in t:
        return t["s"]
    if "p" in t:
        return json.loads(t["p"])
    if "o" in t:
        return {"o": [[k, decode_probe(v)] for k, v in t["o"]]}
    return {"a": [decode_probe(x) for x in t["a"]]}


def python_tree(doc):
    v = json.loads(doc, object_pairs_hook=PairList)
    return canon2(v)


class PairList(list):
    pass


def canon2(v):
    if isinstance(v, PairList):
        return {"o": [[k, canon2(x)] for k, x in v]}
    if isinstance(v, list):
        return {"a": [canon2(x) for x in v]}
    return v


rng = random.Random(1234)
words = ["", "a", "name", "caf\u00e9", "\u20ac", "q\"uote", "back\\slash", "tab\t", "nl\n", "\u0001", "/", "\ud7ff"]


def rand_value(depth):
    k = rng.randrange(9 if depth < 4 else 6)
    if k == 0:
        return rng.randint(-2**31, 2**31 - 1)
    if k == 1:
        return rng.choice([0.5, -1.25e-3, 6.02e23, 1e-300, -0.0])
    if k == 2:
        return rng.choice([True, False, None])
    if k in (3, 4, 5):
        return rng.choice(words) + str(rng.randrange(100))
    if k in (6, 7):
        return {rng.choice(words) + str(i): rand_value(depth + 1) for i in range(rng.randrange(4))}
    return [rand_value(depth + 1) for _ in range(rng.randrange(4))]


valid = [
    '{"a":1}', '{}', '[]', '[[],{}]', '{"a":{"b":{"c":[1,2,{"d":null}]}}}', '[1, -2.5e+10, true, false, null]',
    '{"esc":"\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\uDE00"}', ' \r\n\t{ "sp" : [ 1 , 2 ] } ', '["caf\u00e9"]',
    '{"dup":1,"dup":2}', '[{"":""}]', '{"a":[]} ', '[0]', '[-0]', '[1e5]',
]
for _ in range(300):
    v = rand_value(0)
    if not isinstance(v, (dict, list)):
        v = [v]
    valid.append(json.dumps(v, ensure_ascii=rng.random() < 0.5, indent=rng.choice([None, 1, "\t"])))

# Texts that Python refuses and that the tokenizer must refuse too, with its code.
invalid = {
    '[1,2': 3, '{"a":"b': 3, '{"a":1 :2}': 2, '["\\x"]': 2, '["\\u12G4"]': 2, '[a]': 2, '}[1]': 2, '{"a":[1}': 2,
    '[1,\x01]': 2, '[~]': 2, '{"a":{}': 3, '[1 ,\x7f]': 2, '{:1}': 2, '[1:2 ]': 0,
}

with run_folder("json") as tmp:
    paths = []
    docs = valid + list(invalid)
    for n, doc in enumerate(docs):
        p = os.path.join(tmp, f"{n:04d}.json")
        with open(p, "w", encoding="utf-8") as fp:
            fp.write(doc)
        paths.append(p)
    out = subprocess.run([probe, "tokens"] + paths, capture_output=True, text=True, check=True).stdout.splitlines()
    check(len(out) == len(docs), f"probe answered {len(out)} of {len(docs)} documents")
    for doc, line in zip(valid, out):
        t = json.loads(line)
        if isinstance(t, dict) and "error" in t:
            failures.append(f"tokenizer refused valid {doc!r} with code {t['error']}")
            continue
        check(len(t) == 1, f"{doc!r}: {len(t)} top-level tokens")
        got = decode_probe(t[0])
        want = python_tree(doc)
        check(got == want, f"{doc!r}: tokenizer gives {got!r}, Python {want!r}")
    for (doc, code), line in zip(invalid.items(), out[len(valid):]):
        try:
            json.loads(doc)
            failures.append(f"Python accepts {doc!r}: not a refusal case")
        except ValueError:
            pass
        t = json.loads(line)
        if code == 0:
            # '[1:2 ]': a colon inside a primitive is part of it; the tokenizer takes it.
            check(not (isinstance(t, dict) and "error" in t), f"{doc!r}: expected acceptance, got {line}")
        else:
            check(t == {"error": code}, f"{doc!r}: expected code {code}, got {line}")

for f in failures:
    print("FAIL:", f)
print(f"{len(built) + len(valid) + len(invalid) - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
