#!/usr/bin/python3
"""The reference of the drawing test, computed with PIL apart from the driver, checked against the
panel capture. Drawing at 0 degrees: a 32 x 16 DIB blit at (20, 30), a red line (10, 5)-(200, 5),
a green one (5, 10)-(5, 300), a blue 45-degree one (50, 100)-(100, 150); then at 90 degrees a
yellow fill of the screen rectangle (0, 0)-(40, 20). The 16 x 16 cursor (hot spot 2, 3) at
(100, 200) lies over it on the panel: AND bit where (x + y) % 5 == 0 shows the frame, else XOR bit
where x < y is white, else black. The panel shows 5-6-5 widened to 6-6-6 at 8 bits.
usage: reference_drawing.py PANEL.png"""
import sys

from PIL import Image, ImageDraw


def panel_rgb(v):
    def eight(c6):
        return (c6 << 2) | (c6 >> 4)
    r5, g6, b5 = v >> 11, (v >> 5) & 0x3F, v & 0x1F
    return (eight(r5 << 1 | r5 >> 4), eight(g6), eight(b5 << 1 | b5 >> 4))


# The frame as 5-6-5 words in a 16-bit image ("I;16"-like through a plain list).
W, H = 240, 320
frame = Image.new("I", (W, H), 0)
draw = ImageDraw.Draw(frame)
dib = Image.new("I", (32, 16))
dib.putdata([((x * 8) & 0x1F) << 11 | ((y * 4) & 0x3F) << 5 | ((x + y) & 0x1F) for y in range(16) for x in range(32)])
frame.paste(dib, (20, 30))
draw.line([(10, 5), (200, 5)], fill=0xF800)
draw.line([(5, 10), (5, 300)], fill=0x07E0)
draw.line([(50, 100), (100, 150)], fill=0x001F)
# At 90 degrees the screen is the frame turned back a quarter; the buffer turns it forward again.
screen = frame.rotate(-90, expand=True)
ImageDraw.Draw(screen).rectangle([(0, 0), (39, 19)], fill=0xFFE0)
frame = screen.rotate(90, expand=True)

expected = [panel_rgb(v) for v in frame.getdata()]
cx, cy = 100 - 2, 200 - 3
for y in range(16):
    for x in range(16):
        if (x + y) % 5 == 0:
            continue
        expected[(cy + y) * W + cx + x] = panel_rgb(0xFFFF if x < y else 0)

panel = Image.open(sys.argv[1]).convert("RGB")
if panel.size != (W, H):
    print("size", panel.size)
    sys.exit(1)
for i, (got, want) in enumerate(zip(panel.getdata(), expected)):
    if got != want:
        print("pixel", i % W, i // W, got, "expected", want)
        sys.exit(1)
sys.exit(0)
