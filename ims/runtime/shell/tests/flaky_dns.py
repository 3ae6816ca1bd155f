#!/usr/bin/env python3
# A DNS server on 127.0.0.1 that answers "try again" (SERVFAIL) to the first N queries and then
# an A record for every name. Usage: flaky_dns.py PORT_FILE FAILURES ADDRESS; it writes the UDP
# port it bound to PORT_FILE and ends after 60 s or 50 queries.
import socket
import sys
import time

from dnslib import DNSRecord, RCODE, RR, A, QTYPE

port_file, failures, address = sys.argv[1], int(sys.argv[2]), sys.argv[3]
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
sock.settimeout(1.0)
with open(port_file + ".tmp", "w") as f:
    f.write(str(sock.getsockname()[1]))
import os
os.rename(port_file + ".tmp", port_file)
end = time.time() + 60
seen = 0
while time.time() < end and seen < 50:
    try:
        data, peer = sock.recvfrom(4096)
    except socket.timeout:
        continue
    request = DNSRecord.parse(data)
    reply = request.reply()
    seen += 1
    if seen <= failures:
        reply.header.rcode = RCODE.SERVFAIL
    elif request.q.qtype in (QTYPE.A, QTYPE.ANY):
        reply.add_answer(RR(request.q.qname, QTYPE.A, rdata=A(address), ttl=60))
    sock.sendto(reply.pack(), peer)
