#!/usr/bin/env python3
"""Draws the key tool's icons with the operator program's drawing helpers.

Writes, next to this script: icon.ico (16, 32 and 48 pixel images) and icons/*.png (32 x 32).
The device, key and puzzle icons are the operator program's drawings. Run it again after
changing a drawing; the outputs are committed so the build needs nothing but Qt.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', '..', 'client', 'app', 'resources'))

import makepictures as pictures  # noqa: E402
from makepictures import circle, ring, rect, segment, polygon, rgba  # noqa: E402

GREEN = rgba('43a047')
RED = rgba('e53935')
WHITE = rgba('ffffff')
GOLD = rgba('f9a825')

ICONS = {
    'device.png': pictures.ICONS['device.png'],
    'key1.png': pictures.ICONS['key1'],
    'Puzzle.png': pictures.ICONS['Puzzle'],
    # Add: a white cross on a green badge.
    'add.png': [(circle(0.5, 0.5, 0.44), GREEN), (rect(0.44, 0.24, 0.56, 0.76), WHITE),
                (rect(0.24, 0.44, 0.76, 0.56), WHITE)],
    # Remove: a white bar on a red badge.
    'remove.png': [(circle(0.5, 0.5, 0.44), RED), (rect(0.24, 0.44, 0.76, 0.56), WHITE)],
    # Brush (photo): a handle, a ferrule and a painted tip.
    'brush.png': [(segment(0.85, 0.15, 0.5, 0.5, 0.12), rgba('8d6e63')),
                  (segment(0.52, 0.48, 0.4, 0.6, 0.18), rgba('b0bec5')),
                  (polygon([(0.32, 0.52), (0.48, 0.68), (0.3, 0.9), (0.1, 0.9)]), rgba('1e88e5'))],
}

# The program's icon: a key across a blue shield.
APP_ICON = [(polygon(pictures.SHIELD), rgba('0d47a1')), (polygon(pictures.SHIELD_INNER), rgba('1e88e5')),
            (ring(0.36, 0.42, 0.13, 0.07), GOLD), (segment(0.47, 0.5, 0.74, 0.68, 0.08), GOLD),
            (segment(0.62, 0.6, 0.56, 0.7, 0.06), GOLD)]


def main():
    os.makedirs(os.path.join(HERE, 'icons'), exist_ok=True)
    for name, layers in ICONS.items():
        with open(os.path.join(HERE, 'icons', name), 'wb') as f:
            f.write(pictures.png_bytes(pictures.render(layers, 32)))
    with open(os.path.join(HERE, 'icon.ico'), 'wb') as f:
        f.write(pictures.ico_bytes([pictures.render(APP_ICON, s) for s in (16, 32, 48)]))


if __name__ == '__main__':
    main()
