#!/usr/bin/env python3
"""A real mDNS peer (python3-zeroconf) on the far side of the card's veth.

  mdnsPeer.py browse SECONDS TYPE...   resolves every instance of the types; prints one JSON
                                       object: {type: [{name, port, server, txt (hex)}]}
  mdnsPeer.py watch TYPE               prints "added NAME" / "removed NAME" lines as they come
  mdnsPeer.py publish NAME TYPE PORT [SERVER ADDRESS]
                                       registers the service (and the host's address when
                                       given), prints "published NAME", stays until killed
"""
import json
import socket
import sys
import time

from zeroconf import IPVersion, ServiceBrowser, ServiceInfo, Zeroconf

ADDRESS = "10.77.0.2"


def zeroconf():
    return Zeroconf(interfaces=[ADDRESS], ip_version=IPVersion.V4Only)


def browse(seconds, types):
    zc = zeroconf()
    found = {t: set() for t in types}

    def handler(zeroconf, service_type, name, state_change):
        if state_change.name == "Added":
            found[service_type].add(name)

    browsers = [ServiceBrowser(zc, t, handlers=[handler]) for t in types]
    time.sleep(seconds)
    out = {}
    for t in types:
        out[t] = []
        for name in sorted(found[t]):
            info = zc.get_service_info(t, name, timeout=3000)
            if info is None:
                out[t].append({"name": name, "unresolved": True})
                continue
            out[t].append({"name": name, "port": info.port, "server": info.server, "txt": info.text.hex(),
                           "addresses": [socket.inet_ntoa(a) for a in info.addresses]})
    for b in browsers:
        b.cancel()
    zc.close()
    print(json.dumps(out), flush=True)


def watch(service_type):
    zc = zeroconf()

    def handler(zeroconf, service_type, name, state_change):
        print("%s %s" % (state_change.name.lower(), name), flush=True)

    ServiceBrowser(zc, service_type, handlers=[handler])
    print("watching", flush=True)
    try:
        while True:
            time.sleep(1)
    finally:
        zc.close()


def publish(name, service_type, port, server=None, address=None):
    zc = zeroconf()
    info = ServiceInfo(service_type, "%s.%s" % (name, service_type), port=port,
                       addresses=[socket.inet_aton(address or ADDRESS)], server=server, properties={"peer": "1"})
    zc.register_service(info, allow_name_change=False)
    print("published %s" % info.name, flush=True)
    try:
        while True:
            time.sleep(1)
    finally:
        zc.close()


def main():
    what = sys.argv[1]
    if what == "browse":
        browse(float(sys.argv[2]), sys.argv[3:])
    elif what == "watch":
        watch(sys.argv[2])
    elif what == "publish":
        publish(sys.argv[2], sys.argv[3], int(sys.argv[4]), *sys.argv[5:7])


if __name__ == "__main__":
    main()
