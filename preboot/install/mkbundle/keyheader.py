#!/usr/bin/env python3
"""keyheader.py KEY.pem HEADER: makes the bundle-signing key pair KEY.pem when it is missing (once
per build tree; the private half stays there) and writes HEADER with the public half as the
install manager builds it in: the modulus and the exponent as Base64 text."""
import base64
import os
import re
import subprocess
import sys

key, header = sys.argv[1], sys.argv[2]
if not os.path.exists(key):
    os.makedirs(os.path.dirname(key) or ".", exist_ok=True)
    subprocess.run(["openssl", "genrsa", "-out", key + ".new", "2048"], check=True, capture_output=True)
    os.chmod(key + ".new", 0o600)
    os.replace(key + ".new", key)
text = subprocess.run(["openssl", "rsa", "-in", key, "-noout", "-text"], check=True, capture_output=True,
                      text=True).stdout
mod = re.search(r"modulus:\s*\n((?:\s+[0-9a-f:]+\n)+)", text).group(1)
mod = bytes.fromhex(re.sub(r"[\s:]", "", mod)).lstrip(b"\0")
exp = int(re.search(r"publicExponent: (\d+)", text).group(1))
exp = exp.to_bytes((exp.bit_length() + 7) // 8, "big")
out = ("/* The bundle-signing authority's public key (made for this build tree). */\n"
       "#define FIM_KEY_MODULUS \"%s\"\n#define FIM_KEY_EXPONENT \"%s\"\n"
       % (base64.b64encode(mod).decode(), base64.b64encode(exp).decode()))
if not os.path.exists(header) or open(header).read() != out:
    with open(header, "w") as f:
        f.write(out)
