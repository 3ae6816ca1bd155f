#!/usr/bin/python3
"""Sends RTP packets built with scapy to ADDRESS:PORT in four groups 200 ms apart:
reordered, duplicated and late sequence numbers, as the jitter-buffer test expects them."""
import socket
import sys
import time

from scapy.layers.rtp import RTP

GROUPS = [[10, 12, 11], [14, 13, 13, 15], [16, 18, 17], [19, 12]]


def main():
    address, port = sys.argv[1], int(sys.argv[2])
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start = time.monotonic()
    for index, group in enumerate(GROUPS):
        while time.monotonic() < start + 0.2 * index:
            time.sleep(0.001)
        for seq in group:
            packet = RTP(version=2, payload_type=96, sequence=seq, timestamp=seq * 3000, sourcesync=0x1234)
            sender.sendto(bytes(packet) + b"payload", (address, port))
    return 0


if __name__ == "__main__":
    sys.exit(main())
