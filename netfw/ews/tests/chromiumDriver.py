#!/usr/bin/env python3
"""A small driver of headless chromium over its DevTools protocol (a WebSocket of its own, no
library): it opens the card's settings page, types a value into a field and submits the form
the way a user does, reloads and reads the field back; then it posts a file through the upload
page's file input. It prints one JSON line: the value read after the reload, the pages' titles
and status, and exits 0 when the browser did all of it.

    chromiumDriver.py BASE_URL FIELD VALUE FILE FOLDER
"""
import base64
import json
import os
import re
import socket
import struct
import subprocess
import sys
import time
import urllib.request


class Socket:
    """A WebSocket client: the upgrade, masked text frames out, frames in."""

    def __init__(self, url):
        m = re.match(r"ws://([^:/]+):(\d+)(/.*)", url)
        self.s = socket.create_connection((m.group(1), int(m.group(2))), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                        % (m.group(3), m.group(1), m.group(2), key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.s.recv(1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("no WebSocket: %r" % head)
        self.next = 1
        self.events = []

    def exact(self, n):
        out = b""
        while len(out) < n:
            piece = self.s.recv(n - len(out))
            if not piece:
                raise RuntimeError("the browser closed its socket")
            out += piece
        return out

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        head = struct.pack("!B", 0x81)
        if n < 126:
            head += struct.pack("!B", 0x80 | n)
        elif n < 65536:
            head += struct.pack("!BH", 0x80 | 126, n)
        else:
            head += struct.pack("!BQ", 0x80 | 127, n)
        self.s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self):
        message = b""
        while True:
            b0, b1 = self.exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self.exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self.exact(8))[0]
            message += self.exact(n)
            if b0 & 0x80:
                return json.loads(message.decode())

    def call(self, method, **params):
        ident = self.next
        self.next += 1
        self.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            m = self.receive()
            if m.get("id") == ident:
                if "error" in m:
                    raise RuntimeError("%s: %s" % (method, m["error"]))
                return m.get("result", {})
            self.events.append(m)

    def wait(self, event, seconds=30):
        end = time.time() + seconds
        while time.time() < end:
            for i, m in enumerate(self.events):
                if m.get("method") == event:
                    del self.events[i]
                    return m
            self.events.append(self.receive())
        raise RuntimeError("no %s" % event)


def evaluate(ws, expression):
    r = ws.call("Runtime.evaluate", expression=expression, returnByValue=True)
    return r.get("result", {}).get("value")


def load(ws, action):
    """Runs action (a navigation or a submit) and waits until the next page has loaded."""
    ws.events = [m for m in ws.events if m.get("method") != "Page.loadEventFired"]
    action()
    ws.wait("Page.loadEventFired")


def main():
    base, field, value, upload, folder = sys.argv[1:6]
    profile = os.path.join(folder, "chromium")
    browser = subprocess.Popen(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--disable-extensions", "--remote-debugging-port=0", "--user-data-dir=" + profile,
                                "about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        port = None
        end = time.time() + 60
        while port is None and time.time() < end:
            line = browser.stderr.readline().decode(errors="replace")
            m = re.search(r"DevTools listening on ws://127.0.0.1:(\d+)/", line)
            if m:
                port = m.group(1)
            elif not line and browser.poll() is not None:
                break
        if port is None:
            print(json.dumps({"error": "chromium did not start"}))
            return 1
        targets = json.loads(urllib.request.urlopen("http://127.0.0.1:%s/json" % port, timeout=10).read())
        page = next(t for t in targets if t.get("type") == "page")
        ws = Socket(page["webSocketDebuggerUrl"])
        ws.call("Page.enable")
        ws.call("Runtime.enable")
        ws.call("DOM.enable")
        out = {}
        load(ws, lambda: ws.call("Page.navigate", url=base + "/form.html"))
        out["title"] = evaluate(ws, "document.title")
        out["before"] = evaluate(ws, "document.querySelector('[name=%s]').value" % field)
        # as a user: the field's text replaced, then the form's submit button
        evaluate(ws, "document.querySelector('[name=%s]').value = %s" % (field, json.dumps(value)))
        load(ws, lambda: evaluate(ws, "document.querySelector('[name=Apply]').click()"))
        out["after_submit"] = evaluate(ws, "location.pathname")
        load(ws, lambda: ws.call("Page.reload", ignoreCache=True))
        out["after_reload"] = evaluate(ws, "document.querySelector('[name=%s]').value" % field)
        # a file through the upload page's file input
        load(ws, lambda: ws.call("Page.navigate", url=base + "/upload.html"))
        doc = ws.call("DOM.getDocument")
        node = ws.call("DOM.querySelector", nodeId=doc["root"]["nodeId"], selector="input[type=file]")
        ws.call("DOM.setFileInputFiles", nodeId=node["nodeId"], files=[upload])
        load(ws, lambda: evaluate(ws, "document.querySelector('input[type=submit]').click()"))
        out["upload_page"] = evaluate(ws, "location.pathname")
        out["upload_href"] = evaluate(ws, "location.href + ' ' + document.title")
        print(json.dumps(out))
        return 0
    except Exception as e:  # the test reads what went wrong
        print(json.dumps({"error": str(e)}))
        return 1
    finally:
        browser.kill()
        browser.wait()


if __name__ == "__main__":
    sys.exit(main())
