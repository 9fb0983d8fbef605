#!/usr/bin/env python3
"""Draws the operator program's icons and device pictures.

Writes, next to this script: icon.ico (a Windows icon with 16, 32 and 48 pixel images),
icons/*.png (32 x 32) and devices/*.svg. Run it again after changing a drawing; the outputs are
committed so the build needs nothing but Qt.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SUPER = 4  # supersampling per axis for smooth edges


def rgba(hexcolour, alpha=255):
    h = hexcolour.lstrip('#')
    return (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16), alpha)


# Shapes work in a 0..1 square, so one drawing serves every size.
def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, w):
    return lambda x, y: (r - w) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def segment(x0, y0, x1, y1, w):
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (w / 2) ** 2
    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def arc(cx, cy, r, w, start, end):
    """Ring piece from start to end degrees (0 = right, counter-clockwise, y downwards)."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if not (r - w / 2 <= d <= r + w / 2):
            return False
        a = math.degrees(math.atan2(cy - y, x - cx)) % 360
        s, e = start % 360, end % 360
        return s <= a <= e if s <= e else a >= s or a <= e
    return inside


def render(layers, size):
    """layers: list of (shape, colour); later layers paint over earlier ones."""
    pixels = []
    n = SUPER * SUPER
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUPER):
                for sx in range(SUPER):
                    x = (px + (sx + 0.5) / SUPER) / size
                    y = (py + (sy + 0.5) / SUPER) / size
                    colour = None
                    for shape, c in layers:
                        if shape(x, y):
                            colour = c
                    if colour is not None:
                        a = colour[3] / 255.0
                        acc[0] += colour[0] * a
                        acc[1] += colour[1] * a
                        acc[2] += colour[2] * a
                        acc[3] += a
            alpha = acc[3] / n
            if acc[3] > 0:
                r, g, b = (int(round(acc[i] / acc[3])) for i in range(3))
            else:
                r = g = b = 0
            row.append((r, g, b, int(round(alpha * 255))))
        pixels.append(row)
    return pixels


def png_bytes(pixels):
    height, width = len(pixels), len(pixels[0])
    raw = b''.join(b'\x00' + bytes(v for p in row for v in p) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))
    header = struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def ico_bytes(images):
    """images: list of pixel grids; each entry stored as a 32-bit BMP with an AND mask."""
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for pixels in images:
        size = len(pixels)
        xor = bytes(v for row in reversed(pixels) for p in row for v in (p[2], p[1], p[0], p[3]))
        mask_stride = ((size + 31) // 32) * 4
        mask = bytearray()
        for row in reversed(pixels):
            bits = bytearray(mask_stride)
            for x, p in enumerate(row):
                if p[3] == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0,
                             len(xor) + len(mask), 0, 0, 0, 0)
        blob = header + xor + bytes(mask)
        entries.append(struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32,
                                   len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack('<HHH', 0, 1, len(images)) + b''.join(entries) + b''.join(blobs)


SHIELD = [(0.5, 0.06), (0.88, 0.2), (0.84, 0.58), (0.5, 0.95), (0.16, 0.58), (0.12, 0.2)]
SHIELD_INNER = [(0.5, 0.16), (0.78, 0.27), (0.75, 0.56), (0.5, 0.84), (0.25, 0.56),
                (0.22, 0.27)]

WHITE = rgba('ffffff')
DARK = rgba('263238')
GREY = rgba('90a4ae')

ICONS = {
    # Reader: a card reader with its window and a green light.
    'Rd': [(rect(0.25, 0.08, 0.75, 0.92), DARK), (rect(0.32, 0.16, 0.68, 0.5), rgba('b0bec5')),
           (circle(0.5, 0.72, 0.09), rgba('43a047'))],
    # Relay: a switch opening between two contacts.
    'Rl': [(circle(0.18, 0.7, 0.09), DARK), (circle(0.82, 0.7, 0.09), DARK),
           (segment(0.18, 0.7, 0.76, 0.3, 0.09), rgba('1e88e5')),
           (segment(0.02, 0.7, 0.12, 0.7, 0.07), DARK), (segment(0.88, 0.7, 0.98, 0.7, 0.07), DARK)],
    # Zone: a closed loop with its end-of-line resistor.
    'Sh': [(ring(0.5, 0.5, 0.4, 0.09), rgba('2e7d32')), (rect(0.4, 0.05, 0.6, 0.2), DARK)],
    # Fire zone: the loop in red around a flame.
    'FSh': [(ring(0.5, 0.5, 0.42, 0.08), rgba('c62828')),
            (polygon([(0.5, 0.2), (0.68, 0.52), (0.62, 0.74), (0.38, 0.74), (0.32, 0.52)]),
             rgba('ff6f00')),
            (polygon([(0.5, 0.45), (0.58, 0.62), (0.55, 0.72), (0.45, 0.72), (0.42, 0.62)]),
             rgba('ffd54f'))],
    # Key: a bow and a blade with two teeth.
    'key1': [(ring(0.28, 0.5, 0.2, 0.09), rgba('f9a825')),
             (segment(0.46, 0.5, 0.94, 0.5, 0.1), rgba('f9a825')),
             (rect(0.72, 0.5, 0.78, 0.7), rgba('f9a825')), (rect(0.84, 0.5, 0.9, 0.66), rgba('f9a825'))],
    # Tools: a screwdriver crossing a wrench.
    'tools': [(segment(0.15, 0.85, 0.75, 0.25, 0.12), GREY), (ring(0.78, 0.22, 0.16, 0.08), GREY),
              (segment(0.2, 0.2, 0.55, 0.55, 0.07), rgba('546e7a')),
              (segment(0.55, 0.55, 0.85, 0.85, 0.14), rgba('e53935'))],
    # Puzzle: one piece with a knob on two sides.
    'Puzzle': [(rect(0.15, 0.3, 0.7, 0.85), rgba('8e24aa')), (circle(0.43, 0.2, 0.12), rgba('8e24aa')),
               (circle(0.8, 0.58, 0.12), rgba('8e24aa'))],
    # Cube puzzle: three by three coloured squares.
    'rubiks': [(rect(0.05, 0.05, 0.95, 0.95), DARK)] + [
        (rect(0.09 + i * 0.29, 0.09 + j * 0.29, 0.33 + i * 0.29, 0.33 + j * 0.29),
         rgba(['e53935', 'fdd835', '43a047', '1e88e5', 'ffffff', 'fb8c00'][(i + 2 * j) % 6]))
        for i in range(3) for j in range(3)],
    'shield_green.png': [(polygon(SHIELD), rgba('1b5e20')), (polygon(SHIELD_INNER), rgba('43a047'))],
    'shield_blue.png': [(polygon(SHIELD), rgba('0d47a1')), (polygon(SHIELD_INNER), rgba('1e88e5'))],
    'magnifier.png': [(segment(0.58, 0.58, 0.92, 0.92, 0.14), rgba('5d4037')),
                      (circle(0.4, 0.4, 0.3), rgba('bbdefb', 200)), (ring(0.4, 0.4, 0.32, 0.08), DARK)],
    'user.png': [(circle(0.5, 0.3, 0.2), rgba('1565c0')),
                 (polygon([(0.12, 0.95), (0.2, 0.62), (0.8, 0.62), (0.88, 0.95)]), rgba('1565c0')),
                 (circle(0.5, 0.62, 0.3), rgba('1565c0'))],
    # Help: a question mark on a round badge.
    'help.png': [(circle(0.5, 0.5, 0.46), rgba('1e88e5')),
                 (arc(0.5, 0.38, 0.16, 0.1, -60, 180), WHITE),
                 (segment(0.58, 0.5, 0.5, 0.58, 0.1), WHITE),
                 (segment(0.5, 0.58, 0.5, 0.64, 0.1), WHITE), (circle(0.5, 0.79, 0.06), WHITE)],
    'device.png': [(rect(0.1, 0.2, 0.9, 0.8), rgba('eceff1')), (rect(0.1, 0.2, 0.9, 0.3), GREY),
                   (circle(0.25, 0.5, 0.07), rgba('43a047')), (circle(0.45, 0.5, 0.07), rgba('fdd835')),
                   (circle(0.65, 0.5, 0.07), rgba('e53935')), (rect(0.2, 0.65, 0.8, 0.72), GREY)],
}

APP_ICON = [(polygon(SHIELD), rgba('0d47a1')), (polygon(SHIELD_INNER), rgba('e53935')),
            (ring(0.5, 0.5, 0.16, 0.06), WHITE), (rect(0.47, 0.28, 0.53, 0.45), WHITE)]


def device_svg(label, face, leds, keys, display):
    """A front panel: case, optional display, a row of lights and an optional keypad."""
    parts = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="96" height="128" viewBox="0 0 96 128">',
        f'  <rect x="4" y="4" width="88" height="120" rx="8" fill="{face}" stroke="#37474f"'
        ' stroke-width="3"/>',
    ]
    y = 14
    if display:
        parts.append(f'  <rect x="14" y="{y}" width="68" height="24" rx="2" fill="#80cbc4"'
                     ' stroke="#263238" stroke-width="2"/>')
        y += 32
    for i in range(leds):
        cx = 20 + i * (56 / max(1, leds - 1)) if leds > 1 else 48
        colour = ['#43a047', '#e53935', '#fdd835', '#1e88e5'][i % 4]
        parts.append(f'  <circle cx="{cx:.1f}" cy="{y + 6}" r="5" fill="{colour}"'
                     ' stroke="#263238" stroke-width="1"/>')
    y += 18
    if keys:
        for row in range(3):
            for col in range(3):
                parts.append(f'  <rect x="{22 + col * 18}" y="{y + row * 14}" width="14"'
                             ' height="10" rx="2" fill="#cfd8dc" stroke="#455a64"/>')
    else:
        for i in range(4):
            parts.append(f'  <line x1="16" y1="{y + 6 + i * 8}" x2="80" y2="{y + 6 + i * 8}"'
                         ' stroke="#90a4ae" stroke-width="3"/>')
    parts.append(f'  <text x="48" y="116" font-family="DejaVu Sans" font-size="11"'
                 f' text-anchor="middle" fill="#263238">{label}</text>')
    parts.append('</svg>')
    return '\n'.join(parts) + '\n'


DEVICES = {
    'C2000': ('С2000', '#eceff1', 4, True, True),
    'C2000M': ('С2000М', '#eceff1', 4, True, True),
    'Signal20': ('Сигнал-20', '#fafafa', 8, False, False),
    'Signal10': ('Сигнал-10', '#fafafa', 6, False, False),
    'Signal20P': ('Сигнал-20П', '#fff8e1', 8, False, False),
    'Signal20M': ('Сигнал-20М', '#fafafa', 8, True, False),
    'RIP': ('РИП', '#e0e0e0', 3, False, True),
    'ASPT': ('АСПТ', '#ffebee', 4, False, False),
    'C2000-KC': ('С2000-КС', '#f5f5f5', 2, False, False),
    'C2000-BI': ('С2000-БИ', '#f5f5f5', 8, False, True),
}


def main():
    os.makedirs(os.path.join(HERE, 'icons'), exist_ok=True)
    os.makedirs(os.path.join(HERE, 'devices'), exist_ok=True)
    for name, layers in ICONS.items():
        file = name if name.endswith('.png') else name + '.png'
        with open(os.path.join(HERE, 'icons', file), 'wb') as f:
            f.write(png_bytes(render(layers, 32)))
    with open(os.path.join(HERE, 'icon.ico'), 'wb') as f:
        f.write(ico_bytes([render(APP_ICON, s) for s in (16, 32, 48)]))
    for name, args in DEVICES.items():
        with open(os.path.join(HERE, 'devices', name + '.svg'), 'w', encoding='utf-8') as f:
            f.write(device_svg(*args))


if __name__ == '__main__':
    main()
