#!/usr/bin/env python3
"""Exact TCP cuts against the SIP stack adapter: two messages in one segment, one message split
over two segments, one message larger than the receive buffer, eleven silent connections."""
import socket
import sys
import time

HOST, PORT = sys.argv[1], int(sys.argv[2])


def invite(call_id, body_len=0, body=""):
    return (f"INVITE sip:nobody@{HOST}:{PORT} SIP/2.0\r\n"
            f"Via: SIP/2.0/TCP 127.0.0.1:5099;branch=z9hG4bK{call_id}\r\n"
            "From: <sip:py@127.0.0.1>;tag=py1\r\n"
            "To: <sip:nobody@127.0.0.1>\r\n"
            f"Call-ID: {call_id}@py\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\n"
            f"Content-Length: {body_len}\r\n\r\n{body}").encode()


def connect():
    s = socket.create_connection((HOST, PORT), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def statuses(sock, count):
    data, codes = b"", []
    deadline = time.time() + 10
    while len(codes) < count and time.time() < deadline:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
        while b"\r\n\r\n" in data:
            head, data = data.split(b"\r\n\r\n", 1)
            codes.append(head.split(b"\r\n", 1)[0].split(b" ")[1].decode())
    return codes


def closed_by_peer(sock):
    sock.settimeout(10)
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return True
    except ConnectionResetError:
        return True  # closed with bytes unread: the kernel answers with a reset
    except socket.timeout:
        return False


s = connect()
s.sendall(invite("a") + invite("b"))
print("two in one segment:", " ".join(statuses(s, 2)))
whole = invite("c")
s.sendall(whole[:37])
time.sleep(0.3)
s.sendall(whole[37:])
print("split:", " ".join(statuses(s, 1)))
s.close()

big = connect()
big.sendall(invite("d", 20000, "x" * 10300))
print("oversized:", "closed" if closed_by_peer(big) else "open")
big.close()

time.sleep(0.3)
silent = [connect() for _ in range(10)]
time.sleep(0.3)
eleventh = connect()
print("eleventh:", "closed" if closed_by_peer(eleventh) else "open")
for c in silent + [eleventh]:
    c.close()
time.sleep(0.5)
