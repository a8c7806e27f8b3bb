#!/usr/bin/env python3
"""The page language as a browser meets it: zvkhost on a fresh run folder whose language
partition (host image 2) is the test partition of netfw/nls/tests/makePartition.py (with German
texts), in a network namespace of its own. curl: "/index.html?Lang=3" sets the cookie
"Lang=3;SECURE;HTTPOnly", Lang=99 and no query set none; "/langs.html" with that cookie, or with
Accept-Language "de-DE,de;q=0.9", selects option 3 and shows the German label, and without
either option 0 and the English one. xmllint reads the page sources as XML and the served
pages as HTML without a complaint. Every wait has a deadline.

    langE2E.py ZVKHOST MAKEPARTITION PAGES"""
import glob
import os
import re
import shutil
import socket
import subprocess
import sys
import time
from importlib.machinery import SourceFileLoader

from zvkPrinter import Printer, run_folder

BASE = "https://127.0.0.1"  # HTTPS is required once the card has its identity


def fail(text):
    sys.exit("FAIL: " + text)


def listening(port):
    s = socket.socket()
    s.settimeout(1)
    try:
        s.connect(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def wait(done, what, deadline=60):
    end = time.time() + deadline
    while not done():
        if time.time() > end:
            fail(what)
        time.sleep(0.2)


def get(path, *args):
    """Status line, header lines and body of one GET."""
    r = subprocess.run(["curl", "-sk", "-m", "10", "-D", "-", *args, BASE + path], capture_output=True, timeout=30)
    head, _, body = r.stdout.decode(errors="replace").partition("\r\n\r\n")
    lines = head.split("\r\n")
    return lines[0], lines[1:], body


def cookie_lines(headers):
    # the web server's session cookie comes with every page of a request without one
    return [h for h in headers if h.lower().startswith("set-cookie:") and not h.startswith("Set-Cookie: sessionId=")]


def selected(body):
    """The option values marked selected, and the select's label."""
    values = re.findall(r'<option value="(\d+)" selected="selected">', body)
    label = re.search(r'<label for="Lang" accesskey="1">(.*?)&nbsp;', body)
    return values, label.group(1) if label else None


def xmllint(files, html, what):
    args = ["xmllint", "--noout", "--nonet"] + (["--html"] if html else []) + files
    r = subprocess.run(args, capture_output=True, timeout=60)
    if r.returncode != 0 or r.stderr:
        fail("xmllint on %s: %s" % (what, r.stderr.decode(errors="replace")))


def page_bodies(pages, root):
    """The page sources as the page compiler sets them into the frame."""
    pagec = SourceFileLoader("pagec", os.path.join(pages, "../../../../tools/ezv-pagec")).load_module()
    with open(os.path.join(pages, "frame.htm"), "rb") as f:
        frame = f.read()
    out = []
    for i, source in enumerate(sorted(glob.glob(os.path.join(pages, "*.html")))):
        with open(source, "rb") as f:
            text = pagec.apply_frame(f.read(), frame, source)
        path = os.path.join(root, "source-%d.xml" % i)
        with open(path, "wb") as f:
            f.write(text)
        out.append(path)
    return out


def main():
    host, make_partition, pages = sys.argv[1:4]
    with run_folder("webui-e2e") as root:
        p = None
        try:
            parts = os.path.join(root, "partitions")
            subprocess.run([sys.executable, make_partition, parts], check=True, timeout=60)
            shutil.copy(os.path.join(parts, "good.bin"), os.path.join(root, "image2.bin"))
            p = Printer(host, root)
            p.wait_line("Finished with Netvora Startup", 120)
            wait(lambda: listening(80), "port 80 does not listen")
            # The first start makes the card's identity, then turns HTTPS on, which sets the web
            # server up again and ends the connections it has: 443 listens once that is done.
            wait(lambda: listening(443), "port 443 does not listen", 120)
            # A connection made while the stack comes up may be ended by its reconfiguration.
            end = time.time() + 30
            while get("/index.html")[0] != "HTTP/1.1 200 OK":
                if time.time() > end:
                    fail("no answer on 443")
                time.sleep(1)

            for query, want in (("?Lang=3", ["Set-Cookie: Lang=3;SECURE;HTTPOnly"]), ("?Lang=99", []), ("", []),
                                ("?foo=1&Lang=12", ["Set-Cookie: Lang=12;SECURE;HTTPOnly"])):
                status, headers, _ = get("/index.html" + query)
                if "Cache-Control: no-cache" not in headers:
                    fail("/index.html%s may be cached: %s" % (query, headers))
                if status != "HTTP/1.1 200 OK" or cookie_lines(headers) != want:
                    fail("/index.html%s: %s %s, not %s" % (query, status, cookie_lines(headers), want))

            # The cookie a browser keeps, the header it sends, and neither.
            jar = os.path.join(root, "jar")
            get("/index.html?Lang=3", "-c", jar)
            if "\tLang\t3" not in open(jar).read():
                fail("curl kept no Lang cookie:\n" + open(jar).read())
            served = {}
            for what, args, values, label in (
                    ("the kept cookie", ["-b", jar], ["3"], "Sprache:"),
                    ("the cookie header", ["-H", "Cookie: Lang=3"], ["3"], "Sprache:"),
                    ("Accept-Language", ["-H", "Accept-Language: de-DE,de;q=0.9"], ["3"], "Sprache:"),
                    ("the query before the cookie", ["-b", jar, "-G", "-d", "Lang=0"], ["0"], "Language:"),
                    ("nothing", [], ["0"], "Language:")):
                status, _, body = get("/langs.html", *args)
                got = selected(body)
                if status != "HTTP/1.1 200 OK" or got != (values, label):
                    fail("/langs.html with %s: %s %s, not %s\n%s" % (what, status, got, (values, label), body))
                german = '<option value="3"%s>Deutsch</option>' % (' selected="selected"' if values == ["3"] else "")
                if german not in body:
                    fail("/langs.html with %s: no %r:\n%s" % (what, german, body))
                served[what] = body

            # The home tab's language page: the same choice, sent back to the home page.
            for args, values, label in ((["-b", jar], ["3"], "Sprache:"), ([], ["0"], "Language:")):
                status, _, body = get("/lang_home.htm", *args)
                if (status != "HTTP/1.1 200 OK" or selected(body) != (values, label)
                        or '<form method="get" action="/index.html">' not in body or 'class= "tabOn"><a href="/"' not in body):
                    fail("/lang_home.htm with %s: %s %s\n%s" % (args, status, selected(body), body))
                served["/lang_home.htm %s" % args] = body
            files = []
            for what, body in served.items():
                path = os.path.join(root, "served-%d.html" % len(files))
                with open(path, "w") as f:
                    f.write(body)
                files.append(path)
            xmllint(files, True, "the served pages")
            xmllint(page_bodies(pages, root), False, "the page sources")
            print("page language end to end: ok")
        finally:
            if p is not None:
                p.stop()


main()
