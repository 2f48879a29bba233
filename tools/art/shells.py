#!/usr/bin/env python3
"""Draws the cowrie shells of the throw (assets/shells, assets/board/shell_*).

A cowrie lands either mouth up, showing the long toothed slit of its flat underside, or mouth
down, showing its glossy domed back with the pale rim of the base around it. Both keep the
shell's outline: an egg pinched into a small notch at each end. Two colourings: a pale shell
for white and a dark one for black. Each side comes in two tilts so that a throw of six does not
look stamped. Run from the repository root: python3 tools/art/shells.py
"""
import pathlib

OUTLINE = ("M60 9 C56 9 53 12 50 14 C24 22 11 50 11 80 C11 110 24 138 50 146 "
           "C53 148 56 151 60 151 C64 151 67 148 70 146 C96 138 109 110 109 80 "
           "C109 50 96 22 70 14 C67 12 64 9 60 9 Z")

PALETTES = {
    "white": dict(rim="#f6ecd6", rimEdge="#6b4a2a", backLight="#fbeac0", backMid="#e8c27a",
                  backDark="#b9823f", band="#a8702f", line="#fff6e0", base="#fffaf0",
                  baseDark="#dcc6a0", slit="#4a2e16", teeth="#f7ecd8"),
    "black": dict(rim="#c9ae8a", rimEdge="#2a180b", backLight="#8c6446", backMid="#5e3b23",
                  backDark="#2f1b0e", band="#24140a", line="#d9bf98", base="#d8c4a4",
                  baseDark="#9c8262", slit="#1c0f06", teeth="#ead9bd"),
}
TILTS = [-12, 14]


def svg(body, defs):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="120" height="160" viewBox="0 0 120 160">\n'
            f'  <defs>\n{defs}  </defs>\n{body}</svg>\n')


def mouth_down(p):
    # The back: a dome inside the base's rim, two soft bands across it, the pale line where the
    # mantle met along its length, and a long gloss.
    defs = (f'    <radialGradient id="back" cx="42%" cy="36%" r="68%">\n'
            f'      <stop offset="0" stop-color="{p["backLight"]}"/>\n'
            f'      <stop offset="0.6" stop-color="{p["backMid"]}"/>\n'
            f'      <stop offset="1" stop-color="{p["backDark"]}"/>\n'
            f'    </radialGradient>\n')
    body = (f'  <path d="{OUTLINE}" fill="{p["rim"]}" stroke="{p["rimEdge"]}" stroke-width="4"/>\n'
            f'  <path d="M60 19 C36 24 19 50 19 80 C19 110 36 136 60 141 C84 136 101 110 101 80 '
            f'C101 50 84 24 60 19 Z" fill="url(#back)"/>\n'
            f'  <path d="M24 62 Q60 50 96 62" stroke="{p["band"]}" stroke-width="7" fill="none" '
            f'stroke-opacity="0.35" stroke-linecap="round"/>\n'
            f'  <path d="M22 100 Q60 90 98 100" stroke="{p["band"]}" stroke-width="7" fill="none" '
            f'stroke-opacity="0.35" stroke-linecap="round"/>\n'
            f'  <path d="M70 24 C80 58 80 104 70 136" stroke="{p["line"]}" stroke-width="3" fill="none" '
            f'stroke-opacity="0.8" stroke-linecap="round"/>\n'
            f'  <path d="M38 40 C46 30 58 27 64 30 C52 36 44 48 38 64 C34 56 34 48 38 40 Z" '
            f'fill="#ffffff" fill-opacity="0.55"/>\n'
            f'  <path d="M60 9 L60 18 M60 142 L60 151" stroke="{p["rimEdge"]}" stroke-width="3"/>\n')
    return body, defs


def mouth_up(p):
    # The underside: a flat base, the slit down its length, pinched at the ends and toothed on
    # both lips.
    defs = (f'    <radialGradient id="base" cx="45%" cy="40%" r="70%">\n'
            f'      <stop offset="0" stop-color="{p["base"]}"/>\n'
            f'      <stop offset="1" stop-color="{p["baseDark"]}"/>\n'
            f'    </radialGradient>\n')
    slit = "M60 12 C54 40 54 120 60 148 C66 120 66 40 60 12 Z"
    grooves = []
    for i in range(10):
        y = 30 + i * 11.0
        # The slit's half width at this height, so each groove starts on the lip's edge.
        t = (y - 80) / 68
        edge = 4.6 * (1 - t * t) + 0.6
        reach = 9 if 2 <= i <= 7 else 6
        grooves.append(f"M{60 - edge:.1f} {y:.1f} l-{reach} 1.5")
        grooves.append(f"M{60 + edge:.1f} {y:.1f} l{reach} 1.5")
    teeth = grooves
    body = (f'  <path d="{OUTLINE}" fill="url(#base)" stroke="{p["rimEdge"]}" stroke-width="4"/>\n'
            f'  <path d="M60 20 C40 26 28 50 28 80 C28 110 40 134 60 140 C80 134 92 110 92 80 '
            f'C92 50 80 26 60 20 Z" fill="#ffffff" fill-opacity="0.25"/>\n'
            f'  <path d="{slit}" fill="{p["slit"]}"/>\n'
            f'  <path d="{" ".join(teeth)}" stroke="{p["slit"]}" stroke-width="2.6" stroke-opacity="0.75" stroke-linecap="round"/>\n'
            f'  <path d="M30 50 C34 40 40 34 46 30" stroke="#ffffff" stroke-width="4" fill="none" '
            f'stroke-opacity="0.6" stroke-linecap="round"/>\n')
    return body, defs


def tilted(body, angle):
    return f'  <g transform="rotate({angle} 60 80)">\n{body}  </g>\n'


def main():
    root = pathlib.Path(__file__).resolve().parents[2] / "assets"
    for colour, p in PALETTES.items():
        for side, draw in (("up", mouth_up), ("down", mouth_down)):
            body, defs = draw(p)
            for k, angle in enumerate(TILTS):
                (root / "shells" / f"{colour}_{side}_{k}.svg").write_text(svg(tilted(body, angle), defs))
            if colour == "white":
                (root / "board" / f"shell_{side}.svg").write_text(svg(body, defs))


if __name__ == "__main__":
    main()
