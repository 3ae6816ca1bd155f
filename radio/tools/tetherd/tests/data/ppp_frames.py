# PPP negotiation frames as a dialler and the network exchange them at the start of a data call:
# LCP and IPCP packets built by scapy, framed as asynchronous HDLC (RFC 1662: address 0xFF,
# control 0x03, FCS-16, 0x7E flags, 0x7D escapes of flags, escapes and control characters).
# One line per frame: "up" (computer to network) or "down", then the frame in hex.
from scapy.layers.ppp import (HDLC, PPP, PPP_IPCP, PPP_IPCP_Option_DNS1, PPP_IPCP_Option_IPAddress,
                              PPP_LCP_ACCM_Option, PPP_LCP_Configure, PPP_LCP_Magic_Number_Option,
                              PPP_LCP_MRU_Option)


def fcs16(data):
    fcs = 0xFFFF
    for byte in data:
        fcs ^= byte
        for _ in range(8):
            fcs = (fcs >> 1) ^ 0x8408 if fcs & 1 else fcs >> 1
    return fcs ^ 0xFFFF


def frame(packet):
    body = bytes(HDLC() / PPP() / packet)
    fcs = fcs16(body)
    body += bytes([fcs & 0xFF, fcs >> 8])
    out = bytearray([0x7E])
    for byte in body:
        if byte in (0x7E, 0x7D) or byte < 0x20:
            out += bytes([0x7D, byte ^ 0x20])
        else:
            out.append(byte)
    out.append(0x7E)
    return out.hex()


lcp_options = [PPP_LCP_MRU_Option(max_recv_unit=1500), PPP_LCP_ACCM_Option(accm=0),
               PPP_LCP_Magic_Number_Option(magic_number=0x7E7D2011)]
frames = [
    ("up", PPP_LCP_Configure(code=1, id=1, options=lcp_options)),
    ("down", PPP_LCP_Configure(code=1, id=1, options=[PPP_LCP_Magic_Number_Option(magic_number=0x01020304)])),
    ("down", PPP_LCP_Configure(code=2, id=1, options=lcp_options)),
    ("up", PPP_LCP_Configure(code=2, id=1, options=[PPP_LCP_Magic_Number_Option(magic_number=0x01020304)])),
    ("up", PPP_IPCP(code=1, id=1, options=[PPP_IPCP_Option_IPAddress(data="0.0.0.0"),
                                           PPP_IPCP_Option_DNS1(data="0.0.0.0")])),
    ("down", PPP_IPCP(code=3, id=1, options=[PPP_IPCP_Option_IPAddress(data="10.64.0.2"),
                                             PPP_IPCP_Option_DNS1(data="10.64.0.1")])),
]
for direction, packet in frames:
    print(direction, frame(packet))
