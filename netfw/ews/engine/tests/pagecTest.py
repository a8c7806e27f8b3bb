#!/usr/bin/env python3
"""The page compiler: a table of manifests it refuses (exit status 1, nothing written) and one
it takes, twice, to the same bytes; a compressed body decodes back to its source; pages set
into the archive's frame, with and without its optional names."""
import json
import os
import struct
import subprocess
import sys
from zvkPrinter import run_folder

PAGEC = sys.argv[1]


def run(folder, manifests, env=None):
    paths = []
    for i, m in enumerate(manifests):
        p = os.path.join(folder, "m%d.json" % i)
        with open(p, "w") as f:
            json.dump(m, f)
        paths.append(p)
    out = os.path.join(folder, "out.cpp")
    if os.path.exists(out):
        os.remove(out)
    e = dict(os.environ, SOURCE_DATE_EPOCH="1658390401")
    e.update(env or {})
    r = subprocess.run([sys.executable, PAGEC, "-o", out, *paths], capture_output=True, env=e)
    return r.returncode, r.stderr.decode(), out


def archive(name, docs, **extra):
    return dict(archive=name, documents=docs, **extra)


def page(url, source="p.html", **extra):
    return dict(url=url, source=source, mime="text/html", **extra)


def data_bytes(cpp, name):
    text = open(cpp).read()
    start = text.index("%s_data[" % name, text.index("alignas(4) const uint8_t %s_data" % name))
    body = text[text.index("{", start) + 1:text.index("};", start)]
    return bytes(int(x, 16) for x in body.replace("\n", " ").split(",") if x.strip())


def decompress(data, body_at, length):
    dic = struct.unpack(">I", data[28:32])[0]
    width = data[dic + 1]
    n = struct.unpack(">H", data[dic + 2:dic + 4])[0]
    low, high, lens = dic + 8, dic + 8 + n, dic + 8 + 2 * n
    text = dic + 8 + 3 * n
    out = bytearray()
    bits = count = 0
    at = body_at
    while len(out) < length:
        while count < width:
            bits |= data[at] << count
            at += 1
            count += 8
        code = bits & ((1 << width) - 1)
        bits >>= width
        count -= width
        if code < 256:
            out.append(code)
        else:
            i = code - 256
            off = data[high + i] * 256 + data[low + i]
            out += data[text + off:text + off + data[lens + i]]
    return bytes(out[:length])


def body_of(data, index):
    """The stored body of the archive's document number index, decoded."""
    at = struct.unpack(">I", data[24:28])[0]
    for _ in range(index):
        at = struct.unpack(">I", data[at:at + 4])[0]
    flags, length = data[at + 9], struct.unpack(">I", data[at + 24:at + 28])[0]
    stored, body = struct.unpack(">II", data[at + 28:at + 36])
    return decompress(data, body, length) if flags & 1 else data[body:body + stored]


FRAME = "<h>{title}</h>\n<m>{menu}</m>\n<n>{!menu}</n>\n<y>{?menu}</y>\n{body}\n<e/>\n"
FRAMED = {
    "f-menu.html": ('<?pagec frame title="T" menu=7?>\n<p>B</p>\n', "<h>T</h>\n<m>7</m>\n<y></y>\n<p>B</p>\n<e/>\n"),
    "f-plain.html": ('<?pagec frame title="U"?>\n<p>C</p>\n', "<h>U</h>\n<n></n>\n<p>C</p>\n<e/>\n"),
}
FRAME_REFUSED = {
    "f-unknown.html": '<?pagec frame title="T" colour=3?>\n',
    "f-text-id.html": '<?pagec frame title="T" menu="seven"?>\n',
    "f-no-title.html": '<?pagec frame menu=7?>\n',
    "f-flow.html": '<?pagec frame title="T" flow=5?>\n',
    "f-twice.html": '<?pagec frame title="T" menu=7 menu=8?>\n',
    "f-malformed.html": '<?pagec frame title=T?>\n',
}


def frame_cases(folder, failures):
    for name, text in [("frame.htm", FRAME), ("badframe.htm", "{colour}\n{body}\n")] + [
            (n, t[0]) for n, t in FRAMED.items()] + list(FRAME_REFUSED.items()):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    for name in FRAME_REFUSED:
        rc, err, out = run(folder, [archive("a", [page("/x.html", name)], frame="frame.htm")])
        if rc != 1 or os.path.exists(out) or "refused" not in err:
            failures.append("frame line %s: rc %d, %r" % (name, rc, err))
    for what, manifest in (("a frame line without a frame", archive("a", [page("/x.html", "f-menu.html")])),
                           ("a frame marking an unknown name",
                            archive("a", [page("/x.html", "f-menu.html")], frame="badframe.htm"))):
        rc, err, out = run(folder, [manifest])
        if rc != 1 or os.path.exists(out) or "refused" not in err:
            failures.append("%s: rc %d, %r" % (what, rc, err))
    names = sorted(FRAMED)
    rc, err, out = run(folder, [archive("a", [page("/%s" % n, n) for n in names], frame="frame.htm")])
    if rc != 0:
        failures.append("framed pages refused: " + err)
        return
    data = data_bytes(out, "a")
    for i, n in enumerate(names):
        got = body_of(data, i).decode()
        if got != FRAMED[n][1]:
            failures.append("%s set into the frame: %r, not %r" % (n, got, FRAMED[n][1]))


def main():
    with run_folder("pagec") as folder:
        failures = []
        with open(os.path.join(folder, "p.html"), "w") as f:
            f.write("<p>" + "<td class=\"value\">network printer</td>\n" * 200 + "<?node string 5?></p>\n")
        with open(os.path.join(folder, "bad.html"), "w") as f:
            f.write("<p><?node if 3?>open</p>\n")
        forms = {
            "open.html": "<?node form F 0?><?node field text A?>",
            "stray.html": "<?node field text A?>",
            "option.html": "<?node form F 0?><?node field radiogroup R options=1,2?><?node field radio option=3?>"
                           "<?node endform?>",
            "lone.html": "<?node form F 0?><?node field radio option=1?><?node endform?>",
            "repeat.html": "<?node form F 0?><?node field endrepeat?><?node endform?>",
            "unnamed.html": "<?node form F 0?><?node field text?><?node endform?>",
            "select.html": "<?node form F 0?><?node field dynamic D element=8 select=f?><?node endform?>",
        }
        for name, text in forms.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        refused = [
            ("a URL in two archives", [archive("a", [page("/x.html")]), archive("b", [page("/x.html")])]),
            ("a URL twice in one archive", [archive("a", [page("/x.html"), page("/x.html")])]),
            ("a relative URL", [archive("a", [page("x.html")])]),
            ("an unknown kind", [archive("a", [page("/x.html", kind="frame")])]),
            ("an alias without target", [archive("a", [dict(url="/", kind="alias")])]),
            ("an unclosed condition", [archive("a", [page("/x.html", "bad.html")])]),
            ("a missing source", [archive("a", [page("/x.html", "none.html")])]),
            ("an archive name that is no C name", [archive("a-b", [page("/x.html")])]),
            ("a string index beyond 24 bits", [archive("a", [page("/y.html", "big.html")])]),
            ("a cookie row that is not there", [archive("a", [page("/x.html", cookies=[dict(row=0, string=1)])])]),
            ("a form without its end", [archive("a", [page("/x.html", "open.html")])]),
            ("a field outside a form", [archive("a", [page("/x.html", "stray.html")])]),
            ("an option not of its group", [archive("a", [page("/x.html", "option.html")])]),
            ("an option without a group", [archive("a", [page("/x.html", "lone.html")])]),
            ("a repeat end without its start", [archive("a", [page("/x.html", "repeat.html")])]),
            ("a text field without a name", [archive("a", [page("/x.html", "unnamed.html")])]),
            ("a dynamic select of a bad element kind", [archive("a", [page("/x.html", "select.html")])]),
            ("a form table without a row count", [archive("a", [page("/x.html")], forms=["t", 0])]),
        ]
        with open(os.path.join(folder, "big.html"), "w") as f:
            f.write("<?node string 16777216?>")
        for name, manifests in refused:
            rc, err, out = run(folder, manifests)
            if rc != 1 or os.path.exists(out) or "refused" not in err:
                failures.append("%s: rc %d, %r" % (name, rc, err))
        good = [archive("a", [dict(url="/", kind="alias", target="/x.html"), page("/x.html")])]
        rc, err, out = run(folder, good)
        if rc != 0:
            failures.append("a good archive refused: " + err)
        else:
            first = open(out, "rb").read()
            rc, _, out = run(folder, good)
            if open(out, "rb").read() != first:
                failures.append("the same sources gave other bytes")
            data = data_bytes(out, "a")
            if data[:8] != b"EWda\x02\x02\x00\x00" or struct.unpack(">I", data[8:12])[0] != len(data):
                failures.append("header: %r" % data[:12])
            # the second descriptor is /x.html: compressed, its body decodes to the source less the node
            first_desc = struct.unpack(">I", data[24:28])[0]
            desc = struct.unpack(">I", data[first_desc:first_desc + 4])[0]
            flags, length = data[desc + 9], struct.unpack(">I", data[desc + 24:desc + 28])[0]
            stored, body = struct.unpack(">II", data[desc + 28:desc + 36])
            source = open(os.path.join(folder, "p.html"), "rb").read().replace(b"<?node string 5?>", b"")
            if not flags & 1 or stored >= length:
                failures.append("the page is not stored compressed (flags %d, %d of %d)" % (flags, stored, length))
            elif decompress(data, body, length) != source:
                failures.append("the compressed page does not decode to its source")
            rc, _, out = run(folder, good, {"SOURCE_DATE_EPOCH": "1658390402"})
            if b"08:00:02 GMT" not in open(out, "rb").read():
                failures.append("SOURCE_DATE_EPOCH not used")
        frame_cases(folder, failures)
        if failures:
            sys.exit("FAIL:\n" + "\n".join(failures))
    print("page compiler: ok")


main()
