#!/usr/bin/python3
"""Frames EAPOL exchanges as 802.11 data frames in a pcap for tshark's decryption.

Input lines: "<direction> <bssid> <station> <hex>", direction "ap" (from the access point) or
"sta" (to it). Output: a pcap with link type 802.11, one frame per line, 1 ms apart.
"""
import sys

from scapy.layers.dot11 import Dot11, Dot11Beacon, Dot11Elt
from scapy.layers.l2 import LLC, SNAP
from scapy.packet import Raw
from scapy.utils import PcapWriter


def main(source, target, ssid):
    writer = PcapWriter(target, linktype=105, sync=True)
    t = 1700000000.0
    first = True
    for line in open(source):
        direction, bssid, station, payload = line.split()
        if first:
            beacon = (Dot11(type=0, subtype=8, addr1="ff:ff:ff:ff:ff:ff", addr2=bssid, addr3=bssid) /
                      Dot11Beacon(cap=0x0411) / Dot11Elt(ID=0, info=ssid.encode()))
            beacon.time = t
            writer.write(beacon)
            first = False
        t += 0.001
        if direction == "ap":
            header = Dot11(type=2, subtype=0, FCfield="from-DS", addr1=station, addr2=bssid, addr3=bssid)
        else:
            header = Dot11(type=2, subtype=0, FCfield="to-DS", addr1=bssid, addr2=station, addr3=bssid)
        frame = header / LLC(dsap=0xAA, ssap=0xAA, ctrl=3) / SNAP(OUI=0, code=0x888E) / Raw(bytes.fromhex(payload))
        frame.time = t
        writer.write(frame)
    writer.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
