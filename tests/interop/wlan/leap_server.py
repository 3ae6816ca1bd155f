#!/usr/bin/env python3
"""A scripted LEAP authenticator on a wired interface (neither hostapd nor freeradius has LEAP).

It answers an EAPOL-Start with an EAP-Request/Identity, challenges the identity with LEAP (8
bytes), checks the 24-byte answer against the user's password, sends EAP-Success (or
EAP-Failure), answers the supplicant's own challenge with MD4 of the NT password hash as key,
and prints the session key it derives: MD5(hash hash, peer challenge, its response, its
challenge, the peer's response). MD4 and the LEAP computations are written out here; DES is
python3-cryptography's.
"""
import argparse
import hashlib
import os
import socket
import struct
import sys

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # older python3-cryptography
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
from cryptography.hazmat.primitives.ciphers import Cipher, modes

ETH_P_PAE = 0x888E
LEAP = 17


def md4(data):
    """RFC 1320."""
    def f(x, y, z): return (x & y) | (~x & z)
    def g(x, y, z): return (x & y) | (x & z) | (y & z)
    def h(x, y, z): return x ^ y ^ z
    def rot(v, s): return ((v << s) | (v >> (32 - s))) & 0xFFFFFFFF
    msg = data + b"\x80" + b"\x00" * ((55 - len(data)) % 64) + struct.pack("<Q", len(data) * 8)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[off:off + 64])
        aa, bb, cc, dd = a, b, c, d
        for i in range(16):
            k, s = i, (3, 7, 11, 19)[i % 4]
            a, b, c, d = d, rot((a + f(b, c, d) + x[k]) & 0xFFFFFFFF, s), b, c
        for i in range(16):
            k, s = (i % 4) * 4 + i // 4, (3, 5, 9, 13)[i % 4]
            a, b, c, d = d, rot((a + g(b, c, d) + x[k] + 0x5A827999) & 0xFFFFFFFF, s), b, c
        order = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)
        for i in range(16):
            k, s = order[i], (3, 9, 11, 15)[i % 4]
            a, b, c, d = d, rot((a + h(b, c, d) + x[k] + 0x6ED9EBA1) & 0xFFFFFFFF, s), b, c
        a, b, c, d = [(v + w) & 0xFFFFFFFF for v, w in zip((a, b, c, d), (aa, bb, cc, dd))]
    return struct.pack("<4I", a, b, c, d)


def des_key(key7):
    bits = int.from_bytes(key7, "big")
    return bytes(((bits >> (49 - 7 * i)) & 0x7F) << 1 for i in range(8))


def challenge_response(challenge, hash16):
    padded = hash16 + b"\x00" * 5
    out = b""
    for i in range(3):
        k = des_key(padded[7 * i:7 * i + 7])
        out += Cipher(TripleDES(k * 3), modes.ECB()).encryptor().update(challenge)
    return out


def nt_hash(password):
    return md4(password.encode("utf-16-le"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--interface", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    args = ap.parse_args()
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_PAE))
    s.bind((args.interface, ETH_P_PAE))
    s.settimeout(30)
    own = s.getsockname()[4][:6]
    print("listening", flush=True)
    peer = None

    def send(eap):
        s.send(peer + own + struct.pack(">H", ETH_P_PAE) + struct.pack(">BBH", 2, 0, len(eap)) + eap)

    def eap(code, ident, type_=None, data=b""):
        body = (bytes([type_]) if type_ is not None else b"") + data
        return struct.pack(">BBH", code, ident, 4 + len(body)) + body

    def leap(code, ident, value):
        return eap(code, ident, LEAP, bytes([1, 0, len(value)]) + value + b"server")

    challenge = os.urandom(8)
    phash = nt_hash(args.password)
    peer_response = peer_challenge = None
    while True:
        frame = s.recv(2048)
        src, ptype = frame[6:12], frame[15]
        if src == own:
            continue
        if ptype == 1:  # EAPOL-Start
            peer = src
            send(eap(1, 1, 1))
            continue
        if ptype != 0 or peer is None:
            continue
        code, ident, length = struct.unpack(">BBH", frame[18:22])
        body = frame[22:18 + length]
        if code == 2 and body[0] == 1:
            print("identity", body[1:].decode(errors="replace"), flush=True)
            send(leap(1, 2, challenge))
        elif code == 2 and body[0] == LEAP:
            count = body[3]
            peer_response = body[4:4 + count]
            if count != 24 or peer_response != challenge_response(challenge, phash):
                print("wrong response", flush=True)
                send(eap(4, 2))
                return 0
            send(eap(3, 3))
        elif code == 1 and body[0] == LEAP:
            count = body[3]
            peer_challenge = body[4:4 + count]
            hash_hash = md4(phash)
            answer = challenge_response(peer_challenge, hash_hash)
            send(leap(2, ident, answer))
            key = hashlib.md5(hash_hash + peer_challenge + answer + challenge + peer_response).digest()
            print("session-key", key.hex().upper(), flush=True)
            return 0


if __name__ == "__main__":
    sys.exit(main())
