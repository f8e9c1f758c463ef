# SPDX-License-Identifier: MIT
"""Draws Vantrel's icons (32 x 32 and 16 x 16, at most 16 colours) into
test_panel/icons/ as XPM: a board with CAN nodes on a two-wire bus.

Run: python3 docs/icons/draw_panel_icons.py"""
from pathlib import Path

OUT = Path(__file__).resolve().parents[2] / 'test_panel' / 'icons'
PALETTE = {
    ' ': 'None', 'k': '#000000', 'b': '#1F3A68', 'B': '#2E5C9E',
    'g': '#C0C0C0', 'y': '#FFD700', 'G': '#2EB82E', 'r': '#E02020',
}

def canvas(n):
    return [[' '] * n for _ in range(n)]

def rect(c, x0, y0, x1, y1, ch):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            c[y][x] = ch

def frame(c, x0, y0, x1, y1, ch):
    for x in range(x0, x1 + 1):
        c[y0][x] = c[y1][x] = ch
    for y in range(y0, y1 + 1):
        c[y][x0] = c[y][x1] = ch

def panel(c, x0, y0, x1, y1):
    rect(c, x0, y0, x1, y1, 'b')
    frame(c, x0, y0, x1, y1, 'k')
    for x, y in ((x0, y0), (x1, y0), (x0, y1), (x1, y1)):
        c[y][x] = ' '
    rect(c, x0 + 1, y0 + 1, x1 - 1, y0 + 1, 'B')

def icon32():
    c = canvas(32)
    panel(c, 1, 2, 30, 29)
    rect(c, 3, 20, 28, 20, 'y')
    rect(c, 3, 24, 28, 24, 'G')
    for x in (5, 13, 21):
        rect(c, x, 6, x + 5, 12, 'g')
        frame(c, x, 6, x + 5, 12, 'k')
        c[8][x + 4] = 'r'
        rect(c, x + 2, 13, x + 2, 20, 'y')
        rect(c, x + 3, 13, x + 3, 24, 'G')
    return c

def icon16():
    c = canvas(16)
    panel(c, 0, 1, 15, 14)
    rect(c, 1, 10, 14, 10, 'y')
    rect(c, 1, 12, 14, 12, 'G')
    for x in (3, 9):
        rect(c, x, 4, x + 3, 6, 'g')
        c[5][x + 2] = 'r'
        c[7][x + 1] = c[8][x + 1] = c[9][x + 1] = 'y'
        c[7][x + 2] = c[8][x + 2] = c[9][x + 2] = c[10][x + 2] = c[11][x + 2] = 'G'
    return c

def xpm(name, c):
    used = sorted({ch for row in c for ch in row})
    n = len(c)
    lines = ['/* XPM */', f'static const char* const {name}[] = {{', f'    "{n} {n} {len(used)} 1",']
    lines += [f'    "{ch} c {PALETTE[ch]}",' for ch in used]
    lines += [f'    "{"".join(row)}",' for row in c]
    lines[-1] = lines[-1].rstrip(',')
    lines.append('};')
    return '\n'.join(lines) + '\n'

open(OUT / 'panel_32.xpm', 'w').write(xpm('panel_icon_32', icon32()))
open(OUT / 'panel_16.xpm', 'w').write(xpm('panel_icon_16', icon16()))
