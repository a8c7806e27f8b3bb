#!/usr/bin/env python3
"""wstClient.py HOST FILE: posts the SOAP envelope in FILE to http://HOST:3910/ with the standard
library and prints the reply's body."""
import http.client
import sys


def main():
    host, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        body = f.read()
    c = http.client.HTTPConnection(host, 3910, timeout=60)
    c.request("POST", "/", body, {"Content-Type": "application/soap+xml; charset=utf-8"})
    sys.stdout.buffer.write(c.getresponse().read())


if __name__ == "__main__":
    main()
