#!/usr/bin/env python3
# Checks the AKA digest of a REGISTER: the response of its Authorization header, computed with
# the RES (hexadecimal, first argument) as the password (RFC 3310), over the request in the
# file named by the second argument. Prints "ok" or what differs; exit 0 only for "ok".
import hashlib
import re
import sys


def md5(data):
    return hashlib.md5(data).hexdigest()


res = bytes.fromhex(sys.argv[1])
text = open(sys.argv[2], "rb").read().decode("latin-1")
line = next((l for l in text.split("\r\n") if l.lower().startswith("authorization:")), None)
if line is None:
    print("no Authorization")
    sys.exit(1)
params = dict((m.group(1).lower(), m.group(2) if m.group(2) is not None else m.group(3))
              for m in re.finditer(r'(\w+)=(?:"([^"]*)"|([^,\s]+))', line))
ha1 = md5(params["username"].encode() + b":" + params["realm"].encode() + b":" + res)
ha2 = md5(("REGISTER:" + params["uri"]).encode())
if "qop" in params:
    expected = md5(":".join([ha1, params["nonce"], params["nc"], params["cnonce"], params["qop"], ha2]).encode())
else:
    expected = md5(":".join([ha1, params["nonce"], ha2]).encode())
if expected != params.get("response"):
    print("response %s, expected %s" % (params.get("response"), expected))
    sys.exit(1)
print("ok")
