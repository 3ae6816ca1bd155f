#!/usr/bin/env python3
"""Reference composite of a display update, computed apart from the engine.

usage: reference_composite.py OUT W H IMAGE...   (IMAGE bottom first)
IMAGE: path,type,width,height,x,y,flags,key,alpha
  type 0: RGB 5-6-5 little-endian; type 4: RGB 8-8-8
  flags: 0x1 left-right mirror, 0x2 up-down mirror, 0x4 rotate 90 (clockwise, after the
  mirrors), 0x100 alpha, 0x200 colour key (the key in 5-6-5 for type 0, widened)
Writes the W x H RGB 8-8-8 composite (start black) to OUT.
"""
import sys

import numpy as np
from PIL import Image


def load(path, kind, w, h):
    raw = np.fromfile(path, dtype=np.uint8)
    if kind == 0:
        v = raw[: w * h * 2].view("<u2").reshape(h, w).astype(np.int32)
        r, g, b = (v >> 11) & 0x1F, (v >> 5) & 0x3F, v & 0x1F
        rgb = np.stack([(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)], axis=-1)
        return rgb.astype(np.uint8)
    return raw[: w * h * 3].reshape(h, w, 3).copy()


def widen(key):
    r, g, b = (key >> 11) & 0x1F, (key >> 5) & 0x3F, key & 0x1F
    return ((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2))


def main():
    out, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    screen = np.zeros((height, width, 3), dtype=np.int32)
    for spec in sys.argv[4:]:
        path, kind, w, h, x, y, flags, key, alpha = spec.split(",")
        kind, w, h, x, y = int(kind), int(w), int(h), int(x), int(y)
        flags, key, alpha = int(flags, 0), int(key, 0), int(alpha, 0)
        picture = Image.fromarray(load(path, kind, w, h))
        if flags & 0x1:
            picture = picture.transpose(Image.Transpose.FLIP_LEFT_RIGHT)
        if flags & 0x2:
            picture = picture.transpose(Image.Transpose.FLIP_TOP_BOTTOM)
        if flags & 0x4:
            picture = picture.transpose(Image.Transpose.ROTATE_270)
        src = np.asarray(picture).astype(np.int32)
        ph, pw = src.shape[:2]
        region = screen[y : y + ph, x : x + pw]
        src = src[: region.shape[0], : region.shape[1]]
        mask = np.ones(src.shape[:2], dtype=bool)
        if flags & 0x200:
            k = widen(key) if kind == 0 else ((key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF)
            mask = ~np.all(src == np.array(k), axis=-1)
        if flags & 0x100:
            a = min(alpha, 255)
            src = (src * a + region * (255 - a) + 127) // 255
        region[mask] = src[mask]
    screen.astype(np.uint8).tofile(out)


if __name__ == "__main__":
    main()
