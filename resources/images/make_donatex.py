#!/usr/bin/env python3
"""Draws the DonateX link icon of the social links bar (donatex.png, 96 x 96, 8-bit RGBA).

A black disc bearing a large X: one stroke shades from light blue to blue, the other is
violet, and the two meet in blue-violet at the centre. Edges are smoothed by 4 x 4
supersampling. Deterministic. Usage: make_donatex.py [OUTPUT]
"""
import math
import sys

from make_background import write_png

SIZE, SAMPLES = 96, 4
CENTRE, RADIUS, ARM, HALF_WIDTH = 48.0, 48.0, 25.0, 7.0
LIGHT_BLUE, BLUE, VIOLET, MEET = (79, 166, 246), (58, 110, 236), (175, 114, 244), (106, 97, 222)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def stroke_colour(x, y):
    """Colour of the X at (x, y), or None outside both strokes."""
    u, v = x - CENTRE, y - CENTRE
    along_a, across_a = (u + v) / math.sqrt(2), (u - v) / math.sqrt(2)  # top-left to bottom-right
    along_b, across_b = (u - v) / math.sqrt(2), (u + v) / math.sqrt(2)  # bottom-left to top-right
    in_a = abs(across_a) <= HALF_WIDTH and abs(along_a) <= ARM
    in_b = abs(across_b) <= HALF_WIDTH and abs(along_b) <= ARM
    near_centre = math.hypot(u, v) < HALF_WIDTH * 1.6
    if in_a and in_b or (near_centre and (in_a or in_b)):
        return MEET
    if in_a:
        return mix(LIGHT_BLUE, BLUE, (along_a + ARM) / (2 * ARM))
    if in_b:
        return mix(VIOLET, MEET, max(0.0, 1 - abs(along_b) / ARM) ** 2)
    return None


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else "donatex.png"
    raw = bytearray()
    for py in range(SIZE):
        raw.append(0)  # filter: none
        for px in range(SIZE):
            total, alpha = [0.0, 0.0, 0.0], 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x, y = px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES
                    if math.hypot(x - CENTRE, y - CENTRE) > RADIUS:
                        continue
                    colour = stroke_colour(x, y) or (0, 0, 0)
                    total = [total[i] + colour[i] for i in range(3)]
                    alpha += 1
            if alpha == 0:
                raw += bytes((0, 0, 0, 0))
            else:
                raw += bytes(tuple(int(round(c / alpha)) for c in total) + (round(255 * alpha / SAMPLES ** 2),))

    write_png(output, SIZE, SIZE, raw)

if __name__ == "__main__":
    main()
