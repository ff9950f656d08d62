#!/usr/bin/env python3
"""Draws the program icon: one 96x96 image, 32 bits per pixel, written as .ico.

A phone-as-gamepad motif: a white controller on a rounded blue tile, with a
direction cross and four buttons. Drawn with 4x4 supersampling for smooth edges.
Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

SIZE = 96
SUB = 4


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """RGBA of one sample point (x, y in pixels, y downwards), or None."""
    if not rounded_rect(x, y, 2, 2, 94, 94, 18):
        return None
    # Controller body: a bar with two round grips.
    body = (rounded_rect(x, y, 16, 34, 80, 62, 12) or circle(x, y, 26, 60, 12)
            or circle(x, y, 70, 60, 12))
    if body:
        # Direction cross on the left grip.
        if (rounded_rect(x, y, 21, 44, 35, 49, 1) or rounded_rect(x, y, 25.5, 39.5, 30.5, 53.5, 1)):
            return (40, 48, 64, 255)
        for cx, cy, rgb in ((69, 41, (235, 87, 87)), (76, 48, (242, 190, 60)),
                            (62, 48, (90, 180, 90)), (69, 55, (70, 130, 230))):
            if circle(x, y, cx, cy, 3.6):
                return rgb + (255,)
        return (250, 250, 252, 255)
    # Tile: top-to-bottom blue gradient.
    t = y / SIZE
    return (int(30 + 20 * t), int(120 - 50 * t), int(220 - 40 * t), 255)


def render():
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUB):
                for sx in range(SUB):
                    c = colour_at(px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB)
                    if c is None:
                        continue
                    a = c[3] / 255.0
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = SUB * SUB
            alpha = acc[3] / n
            if alpha > 0:
                rgb = [min(255, int(round(acc[i] / acc[3]))) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row.append((rgb[0], rgb[1], rgb[2], int(round(alpha * 255))))
        rows.append(row)
    return rows


def ico_bytes(rows):
    pixels = bytearray()
    for row in reversed(rows):  # DIBs are stored bottom-up
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_row = ((SIZE + 31) // 32) * 4
    mask = bytes(mask_row * SIZE)  # all visible; alpha does the shaping
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, SIZE * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + bytes(pixels) + mask
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.stderr.write('usage: make_icon.py OUTPUT.ico\n')
        return 2
    with open(sys.argv[1], 'wb') as f:
        f.write(ico_bytes(render()))
    return 0


if __name__ == '__main__':
    sys.exit(main())
