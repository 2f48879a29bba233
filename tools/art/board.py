#!/usr/bin/env python3
"""Draws the pieces of the online board (assets/board/online_*.svg) in the offline board's look:
a dark red cloth in a gold frame with a gold disc at its centre, cream cells edged in dark brown,
red safe cells with a gold star, and round start areas with four hollows. The cell, home cell and
start area are drawn light so that the seat colour the match gives them tints them.
Run from the repository root: python3 tools/art/board.py
"""
import math
import pathlib

EDGE = "#3a210d"


def doc(size, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 {size} {size}">\n{body}</svg>\n')


def star(cx, cy, r, fill, edge):
    pts = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        rr = r if i % 2 == 0 else r * 0.45
        pts.append(f"{cx + rr * math.cos(a):.1f},{cy + rr * math.sin(a):.1f}")
    return f'  <polygon points="{" ".join(pts)}" fill="{fill}" stroke="{edge}" stroke-width="2" stroke-linejoin="round"/>\n'


def main():
    out = pathlib.Path(__file__).resolve().parents[2] / "assets" / "board"
    # The cloth: 1070 px for a grid of 15 cells of 66 px with a margin; the disc spans 2.6 cells.
    (out / "online_cloth.svg").write_text(doc(1070,
        '  <rect x="2" y="2" width="1066" height="1066" rx="26" fill="#7b1e1e" stroke="#d4a24c" stroke-width="4"/>\n'
        '  <rect x="16" y="16" width="1038" height="1038" rx="18" fill="none" stroke="#d4a24c" stroke-width="10"/>\n'
        '  <rect x="30" y="30" width="1010" height="1010" rx="12" fill="none" stroke="#a8661f" stroke-width="2"/>\n'
        f'  <circle cx="535" cy="535" r="86" fill="#d4a24c" stroke="{EDGE}" stroke-width="4"/>\n'
        '  <circle cx="535" cy="535" r="58" fill="none" stroke="#7b1e1e" stroke-width="4"/>\n'))
    cell = f'  <rect x="1.5" y="1.5" width="61" height="61" fill="#ffffff" stroke="{EDGE}" stroke-width="3"/>\n'
    (out / "online_cell.svg").write_text(doc(64, cell))
    (out / "online_cell_safe.svg").write_text(doc(64,
        f'  <rect x="1.5" y="1.5" width="61" height="61" fill="#c0392b" stroke="{EDGE}" stroke-width="3"/>\n'
        + star(32, 33.5, 23, "#f3d38b", EDGE)))
    # A start area: a see-through disc with a light rim, and a hollow where each of the four pawns waits
    # (two cells apart, as the layout places them).
    r = 178
    hollows = "".join(
        f'  <circle cx="{r + dx}" cy="{r + dy}" r="34" fill="#000000" fill-opacity="0.3"/>\n'
        f'  <circle cx="{r + dx}" cy="{r + dy}" r="34" fill="none" stroke="{EDGE}" stroke-opacity="0.45" stroke-width="3"/>\n'
        for dx in (-66, 66) for dy in (-66, 66))
    (out / "online_start_area.svg").write_text(doc(2 * r,
        f'  <circle cx="{r}" cy="{r}" r="{r - 4}" fill="#ffffff" fill-opacity="0.5" stroke="{EDGE}" stroke-width="6"/>\n'
        f'  <circle cx="{r}" cy="{r}" r="{r - 16}" fill="none" stroke="#ffffff" stroke-width="16"/>\n'
        f'  <circle cx="{r}" cy="{r}" r="{r - 26}" fill="none" stroke="{EDGE}" stroke-opacity="0.5" stroke-width="3"/>\n'
        + hollows))


if __name__ == "__main__":
    main()
