#!/usr/bin/python3
"""Checks a panel capture against a 5-6-5 frame on its own: each pixel widened to the panel's
6-6-6 (a 5-bit colour gets its top bit repeated as the low bit) and shown at 8 bits (the six bits
and their top two); PIL reads the PNG. Exits 0 when every pixel matches."""
import struct
import sys

from PIL import Image

raw_path, png_path, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with open(raw_path, "rb") as f:
    words = struct.unpack("<%dH" % (width * height), f.read(width * height * 2))


def eight(c6):
    return (c6 << 2) | (c6 >> 4)


def widen(v):
    r5, g6, b5 = v >> 11, (v >> 5) & 0x3F, v & 0x1F
    return (eight(r5 << 1 | r5 >> 4), eight(g6), eight(b5 << 1 | b5 >> 4))


panel = Image.open(png_path).convert("RGB")
if panel.size != (width, height):
    print("size", panel.size)
    sys.exit(1)
for i, (got, v) in enumerate(zip(panel.getdata(), words)):
    if got != widen(v):
        print("pixel", i % width, i // width, got, "expected", widen(v))
        sys.exit(1)
sys.exit(0)
