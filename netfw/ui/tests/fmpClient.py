"""A Flex Menu Protocol client for the tests: requests of a 16-byte header (reserved, session,
command, status, spare, flags, length; big-endian words) and text data, replies read whole with
a deadline; helpers to find an element of the menu document and to check it with xmllint."""
import socket
import struct
import subprocess
import sys


class Fmp:
    def __init__(self, port=9032, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.settimeout(timeout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.sock.close()

    def _exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("the card closed the connection")
            data += chunk
        return data

    def send(self, handle, command, data=b""):
        self.sock.sendall(struct.pack(">IIBBBBI", 0x5EED, handle, command, 0, 0, 0, len(data)) + data)

    def reply(self):
        """(status, handle, flags, data without its terminating zero)."""
        _, handle, _, status, _, flags, length = struct.unpack(">IIBBBBI", self._exact(16))
        data = self._exact(length) if length else b""
        return status, handle, flags, data[:-1] if data.endswith(b"\0") else data

    def ask(self, handle, command, data=b""):
        self.send(handle, command, data)
        return self.reply()


def element_of(root, label, tags=("textbox", "ip-address", "spinner", "choice")):
    """The id of the first element of the document whose widget is labelled so."""
    for elem in root.iter("elem"):
        for widget in elem:
            if widget.tag in tags and widget.findtext("label") == label:
                return int(elem.get("id"))
    return None


def xml_ok(document):
    r = subprocess.run(["xmllint", "--noout", "-"], input=document, capture_output=True, timeout=30)
    if r.returncode != 0:
        sys.stderr.write(r.stderr.decode(errors="replace")[:2000])
    return r.returncode == 0
