#!/usr/bin/env python3
"""The cloud's side of the XMPP tunnel tests.

  xmppCloud.py web --port 80 --dir D
      The card's web server on 127.0.0.1: each request (request line, headers, body) goes to
      D/req-N.bin; the answer is an IPP response of D/answer-size bytes (default 3000), then the
      connection closes.
  xmppCloud.py cloud --jid J --password P --to PRINTER --send FILE --out OUT [--sid S] [--block N]
      The cloud print service's component: logs in (STARTTLS), opens an in-band byte stream to
      the printer, sends FILE in blocks of N bytes (iq stanzas), collects the printer's answer
      (data messages) into OUT until the HTTP answer is whole, closes the stream. OUT.status
      holds "ok", or "refused <condition>" when the open or a block was refused.
  xmppCloud.py sink --jid J --password P --dir D
      A second XMPP client in the printer's place: accepts byte streams, counts each stream's
      bytes and, once a request's body (its Content-Length) is whole, answers as the web server
      would (D/answer-size bytes, by data messages); D/ready once it is online, D/sink-N.size
      per stream.
"""
import argparse
import asyncio
import base64
import os
import socket
import ssl
import sys
import threading
import xml.etree.ElementTree as ET

IBB = "http://jabber.org/protocol/ibb"


def web(args):
    os.makedirs(args.dir, exist_ok=True)
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(8)
    open(os.path.join(args.dir, "ready"), "w").close()
    count = 0

    def serve(c, n):
        data = b""
        while b"\r\n\r\n" not in data:
            got = c.recv(65536)
            if not got:
                return
            data += got
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            k, _, v = line.partition(b":")
            if k.strip().lower() == b"content-length":
                length = int(v.strip())
        while len(body) < length:
            got = c.recv(65536)
            if not got:
                break
            body += got
        with open(os.path.join(args.dir, "req-%d.bin" % n), "wb") as f:
            f.write(head + b"\r\n\r\n" + body)
        size = args.answer_size
        answer = bytes([2, 0, 0, 0, 0, 0, 0, 1, 3]) + bytes((i * 7) % 251 for i in range(size - 9))
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                  % len(answer) + answer)
        c.close()

    while True:
        c, _ = srv.accept()
        count += 1
        threading.Thread(target=serve, args=(c, count), daemon=True).start()


def cloud(args):
    import slixmpp
    from slixmpp.exceptions import IqError, IqTimeout
    from slixmpp.xmlstream.handler import Callback
    from slixmpp.xmlstream.matcher import MatchXPath

    status = os.path.abspath(args.out) + ".status"
    answer = bytearray()
    done = asyncio.Event()  # the answer is whole
    finished = asyncio.Event()  # the status is written

    class Cloud(slixmpp.ClientXMPP):
        def __init__(self):
            super().__init__(args.jid, args.password)
            self.add_event_handler("session_start", self.start)
            # The "message" event is only for messages with a body: the data messages need a
            # handler of their own.
            self.register_handler(Callback("ibb data", MatchXPath("{jabber:client}message/{%s}data" % IBB),
                                           self.on_message))
            self.add_event_handler("failed_auth", lambda e: self.finish("auth failed"))

        def finish(self, text):
            with open(status, "w") as f:
                f.write(text)
            finished.set()

        def on_message(self, msg):
            data = msg.xml.find("{%s}data" % IBB)
            if data is None or data.get("sid") != args.sid:
                return
            answer.extend(base64.b64decode(data.text or ""))
            head, sep, body = bytes(answer).partition(b"\r\n\r\n")
            if sep:
                for line in head.split(b"\r\n")[1:]:
                    k, _, v = line.partition(b":")
                    if k.strip().lower() == b"content-length" and len(body) >= int(v.strip()):
                        done.set()

        def iq(self, child):
            iq = self.Iq()
            iq["type"] = "set"
            iq["to"] = args.to
            iq.append(child)
            return iq.send(timeout=60)

        async def start(self, _):
            self.send_presence()
            try:
                op = ET.Element("{%s}open" % IBB, {"sid": args.sid, "block-size": "4096", "stanza": "iq"})
                await self.iq(op)
                payload = open(args.send, "rb").read()
                for seq, at in enumerate(range(0, len(payload), args.block)):
                    d = ET.Element("{%s}data" % IBB, {"sid": args.sid, "seq": str(seq % 65536)})
                    d.text = base64.b64encode(payload[at:at + args.block]).decode()
                    await self.iq(d)
                await asyncio.wait_for(done.wait(), 120)
                await self.iq(ET.Element("{%s}close" % IBB, {"sid": args.sid}))
                with open(args.out, "wb") as f:
                    f.write(bytes(answer))
                self.finish("ok")
            except IqError as e:
                cond = e.iq["error"]["condition"]
                self.finish("refused %s" % cond)
            except (IqTimeout, asyncio.TimeoutError):
                self.finish("timeout")
            self.disconnect()

    xmpp = Cloud()
    xmpp.ssl_context.check_hostname = False
    xmpp.ssl_context.verify_mode = ssl.CERT_NONE
    xmpp.connect(address=("127.0.0.1", args.port))
    loop = asyncio.get_event_loop()
    try:
        loop.run_until_complete(asyncio.wait_for(finished.wait(), args.timeout))
    except asyncio.TimeoutError:
        with open(status, "w") as f:
            f.write("timeout")
    xmpp.disconnect()
    loop.run_until_complete(asyncio.sleep(0.2))


def sink(args):
    import slixmpp
    from slixmpp.xmlstream.handler import Callback
    from slixmpp.xmlstream.matcher import MatchXPath

    streams = {}
    count = [0]

    class Sink(slixmpp.ClientXMPP):
        def __init__(self):
            super().__init__(args.jid, args.password)
            self.add_event_handler("session_start", self.start)
            for kind in ("open", "data", "close"):
                self.register_handler(Callback("ibb " + kind, MatchXPath("{jabber:client}iq/{%s}%s" % (IBB, kind)),
                                               self.on_iq))

        async def start(self, _):
            self.send_presence()
            open(os.path.join(args.dir, "ready"), "w").close()

        def answer(self, to, sid):
            body = b"\0" * args.answer_size
            reply = b"HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: %d\r\n\r\n" % len(body)
            reply += body
            for seq, at in enumerate(range(0, len(reply), 2000)):
                m = self.Message()
                m["to"] = to
                d = ET.Element("{%s}data" % IBB, {"sid": sid, "seq": str(seq)})
                d.text = base64.b64encode(reply[at:at + 2000]).decode()
                m.append(d)
                m.send()

        def on_iq(self, iq):
            el = iq.xml[0]
            sid = el.get("sid")
            kind = el.tag.split("}")[1]
            if kind == "open":
                streams[sid] = bytearray()
            elif kind == "data" and sid in streams:
                data = streams[sid]
                was = len(data)
                data.extend(base64.b64decode(el.text or ""))
                head, sep, body = bytes(data).partition(b"\r\n\r\n")
                if sep:
                    for line in head.split(b"\r\n")[1:]:
                        k, _, v = line.partition(b":")
                        if k.strip().lower() == b"content-length":
                            whole = len(head) + 4 + int(v.strip())
                            if was < whole <= len(data):
                                iq.reply().send()
                                self.answer(iq["from"], sid)
                                return
            elif kind == "close" and sid in streams:
                count[0] += 1
                with open(os.path.join(args.dir, "sink-%d.size" % count[0]), "w") as f:
                    f.write(str(len(streams.pop(sid))))
            iq.reply().send()

    xmpp = Sink()
    xmpp.ssl_context.check_hostname = False
    xmpp.ssl_context.verify_mode = ssl.CERT_NONE
    xmpp.connect(address=("127.0.0.1", args.port))
    asyncio.get_event_loop().run_forever()


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="what", required=True)
    w = sub.add_parser("web")
    w.add_argument("--port", type=int, default=80)
    w.add_argument("--dir", required=True)
    w.add_argument("--answer-size", type=int, default=3000)
    c = sub.add_parser("cloud")
    c.add_argument("--jid", required=True)
    c.add_argument("--password", required=True)
    c.add_argument("--to", required=True)
    c.add_argument("--send", required=True)
    c.add_argument("--out", required=True)
    c.add_argument("--sid", default="job1")
    c.add_argument("--block", type=int, default=3072)
    c.add_argument("--port", type=int, default=5222)
    c.add_argument("--timeout", type=int, default=300)
    k = sub.add_parser("sink")
    k.add_argument("--jid", required=True)
    k.add_argument("--password", required=True)
    k.add_argument("--dir", required=True)
    k.add_argument("--answer-size", type=int, default=3000)
    k.add_argument("--port", type=int, default=5222)
    args = p.parse_args()
    {"web": web, "cloud": cloud, "sink": sink}[args.what](args)


if __name__ == "__main__":
    sys.exit(main())
