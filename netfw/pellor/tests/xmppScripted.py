#!/usr/bin/env python3
"""A scripted XMPP server for the client's failure paths (what prosody cannot be made to do).

  xmppScripted.py --port P --cert C --key K --dir D

Each connection plays the scenario named in D/scenario, read when it is accepted, and appends
lines to D/log, each starting with the connection's number N ("N connect <scenario>", then what
happened). Scenarios:
  nostarttls  features without STARTTLS
  wrongfrom   a stream header from another domain
  saslfail    STARTTLS, then SASL PLAIN refused
  end         a whole log-in, then the stream's end
  silent      a whole log-in, then nothing (pings go unanswered)
  ok          a whole log-in, pings answered
"""
import argparse
import os
import re
import socket
import ssl
import threading

NS = ('xmlns:stream="http://etherx.jabber.org/streams" xmlns="jabber:client" '
      'version="1.0" from="cloud.test"')


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--dir", required=True)
    a = p.parse_args()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", a.port))
    srv.listen(4)
    lock = threading.Lock()
    count = [0]

    # Every line starts with its connection's number.
    def log(n, text):
        with lock, open(os.path.join(a.dir, "log"), "a") as f:
            f.write("%d %s\n" % (n, text))

    def serve(c, n, scenario):
        buf = [b""]
        tls = [False]

        def want(pattern):
            while not re.search(pattern, buf[0], re.S):
                got = c.recv(65536)
                if not got:
                    raise EOFError
                buf[0] += got
                if not tls[0] and b"<auth" in buf[0]:
                    log(n, "auth in the clear")
            m = re.search(pattern, buf[0], re.S)
            buf[0] = buf[0][m.end():]
            return m

        def send(text):
            c.sendall(text.encode())

        def header(features):
            want(rb"<stream:stream[^>]*>")
            send('<?xml version="1.0"?><stream:stream %s id="s%d">' % (
                NS.replace("cloud.test", "other.test") if scenario == "wrongfrom" else NS, n))
            send("<stream:features>%s</stream:features>" % features)

        try:
            if scenario == "nostarttls":
                header('<mechanisms xmlns="urn:ietf:params:xml:ns:xmpp-sasl"><mechanism>PLAIN</mechanism></mechanisms>')
                want(rb"</stream:stream>")
                log(n, "closed by the client")
                return
            header('<starttls xmlns="urn:ietf:params:xml:ns:xmpp-tls"/>')
            if scenario == "wrongfrom":
                want(rb"</stream:stream>")
                log(n, "closed by the client")
                return
            want(rb"<starttls[^>]*>")
            send('<proceed xmlns="urn:ietf:params:xml:ns:xmpp-tls"/>')
            c = ctx.wrap_socket(c, server_side=True)
            tls[0] = True
            buf[0] = b""
            header('<mechanisms xmlns="urn:ietf:params:xml:ns:xmpp-sasl"><mechanism>PLAIN</mechanism></mechanisms>')
            want(rb"<auth[^>]*>[^<]*</auth>")
            if scenario == "saslfail":
                send('<failure xmlns="urn:ietf:params:xml:ns:xmpp-sasl"><not-authorized/></failure>')
                log(n, "sasl refused")
                want(rb"</stream:stream>")
                return
            send('<success xmlns="urn:ietf:params:xml:ns:xmpp-sasl"/>')
            header('<bind xmlns="urn:ietf:params:xml:ns:xmpp-bind"/><session xmlns="urn:ietf:params:xml:ns:xmpp-session"/>')
            m = want(rb'<iq id="(\d+)" type="set"><bind')
            send('<iq id="%s" type="result"><bind xmlns="urn:ietf:params:xml:ns:xmpp-bind"><jid>prn-7@cloud.test/card</jid>'
                 '</bind></iq>' % m.group(1).decode())
            m = want(rb'<iq id="(\d+)" type="set"><session')
            send('<iq id="%s" type="result"/>' % m.group(1).decode())
            want(rb"<presence>.*?</presence>")
            log(n, "logged in")
            if scenario == "end":
                send("</stream:stream>")
                log(n, "stream ended")
            while True:
                m = want(rb'(<iq[^>]*id="(\d+)"[^>]*type="get"><ping)|(</stream:stream>)')
                if m.group(3):
                    log(n, "closed by the client")
                    return
                log(n, "ping")
                if scenario == "ok":
                    send('<iq id="%s" type="result" from="cloud.test"/>' % m.group(2).decode())
        except (EOFError, OSError, ssl.SSLError) as e:
            log(n, "connection ended: %s" % type(e).__name__)
        finally:
            c.close()

    open(os.path.join(a.dir, "ready"), "w").close()
    while True:
        c, _ = srv.accept()
        count[0] += 1
        scenario = open(os.path.join(a.dir, "scenario")).read().strip()
        log(count[0], "connect %s" % scenario)
        threading.Thread(target=serve, args=(c, count[0], scenario), daemon=True).start()


if __name__ == "__main__":
    main()
