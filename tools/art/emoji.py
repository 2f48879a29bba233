#!/usr/bin/env python3
"""Draws the chat emoji (assets/emoji/<index>.svg), six packs of six.

Emoji j of pack p is file 6p + j, the order the chat picker and the shop read them in. Pack 0 is
the free one. All are flat shapes on a 128 square with one soft gradient each, so they stay
readable at the picker's size and in a chat bubble. Run from the repository root:
python3 tools/art/emoji.py
"""
import pathlib

INK = "#3b2314"
FACE_EDGE = "#b86e0c"


def doc(body, defs=""):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">\n'
            f'  <defs>\n{defs}  </defs>\n{body}</svg>\n')


def grad(gid, light, dark, cx="40%", cy="35%"):
    return (f'    <radialGradient id="{gid}" cx="{cx}" cy="{cy}" r="70%">\n'
            f'      <stop offset="0" stop-color="{light}"/>\n'
            f'      <stop offset="1" stop-color="{dark}"/>\n'
            f'    </radialGradient>\n')


FACE_DEFS = grad("f", "#ffe27a", "#f5a623")


def face(extra, light="#ffe27a", dark="#f5a623"):
    defs = grad("f", light, dark)
    return doc(f'  <circle cx="64" cy="64" r="58" fill="url(#f)" stroke="{FACE_EDGE}" stroke-width="3"/>\n' + extra,
               defs)


def eyes(kind="dot"):
    if kind == "dot":
        return (f'  <ellipse cx="44" cy="52" rx="7" ry="10" fill="{INK}"/>\n'
                f'  <ellipse cx="84" cy="52" rx="7" ry="10" fill="{INK}"/>\n')
    if kind == "arc":  # closed, smiling
        return (f'  <path d="M33 54 Q44 42 55 54 M73 54 Q84 42 95 54" stroke="{INK}" stroke-width="6" '
                f'fill="none" stroke-linecap="round"/>\n')
    if kind == "sad":
        return (f'  <ellipse cx="44" cy="56" rx="6" ry="8" fill="{INK}"/>\n'
                f'  <ellipse cx="84" cy="56" rx="6" ry="8" fill="{INK}"/>\n'
                f'  <path d="M32 42 L52 36 M96 42 L76 36" stroke="{INK}" stroke-width="5" stroke-linecap="round"/>\n')
    if kind == "wide":
        return (f'  <circle cx="44" cy="50" r="12" fill="#ffffff" stroke="{INK}" stroke-width="3"/>\n'
                f'  <circle cx="84" cy="50" r="12" fill="#ffffff" stroke="{INK}" stroke-width="3"/>\n'
                f'  <circle cx="44" cy="51" r="5" fill="{INK}"/><circle cx="84" cy="51" r="5" fill="{INK}"/>\n')
    if kind == "shut":  # sleeping
        return (f'  <path d="M33 54 Q44 62 55 54 M73 54 Q84 62 95 54" stroke="{INK}" stroke-width="5" '
                f'fill="none" stroke-linecap="round"/>\n')
    raise ValueError(kind)


def mouth(kind):
    m = {
        "smile": f'  <path d="M38 78 Q64 102 90 78" stroke="{INK}" stroke-width="6" fill="none" stroke-linecap="round"/>\n',
        "grin": (f'  <path d="M32 72 Q64 74 96 72 Q92 108 64 108 Q36 108 32 72 Z" fill="{INK}"/>\n'
                 f'  <path d="M38 74 Q64 76 90 74 L88 84 Q64 86 40 84 Z" fill="#ffffff"/>\n'
                 f'  <path d="M46 100 Q64 92 82 100 Q74 106 64 106 Q54 106 46 100 Z" fill="#e0464e"/>\n'),
        "sad": f'  <path d="M40 94 Q64 74 88 94" stroke="{INK}" stroke-width="6" fill="none" stroke-linecap="round"/>\n',
        "o": f'  <ellipse cx="64" cy="90" rx="11" ry="14" fill="{INK}"/>\n',
        "flat": f'  <path d="M44 88 L84 88" stroke="{INK}" stroke-width="6" stroke-linecap="round"/>\n',
        "smirk": f'  <path d="M44 84 Q70 96 90 76" stroke="{INK}" stroke-width="6" fill="none" stroke-linecap="round"/>\n',
        "wavy": f'  <path d="M38 90 q6 -8 13 0 t13 0 t13 0 t13 0" stroke="{INK}" stroke-width="5" fill="none" stroke-linecap="round"/>\n',
    }
    return m[kind]


def heart(cx, cy, s, fill="#e0464e", edge="#8e1b22", width=3):
    # A heart of size s (width about 2s) centred at cx, cy.
    d = (f"M{cx} {cy + s * 0.9} C{cx - s * 1.3} {cy} {cx - s} {cy - s * 0.9} {cx} {cy - s * 0.35} "
         f"C{cx + s} {cy - s * 0.9} {cx + s * 1.3} {cy} {cx} {cy + s * 0.9} Z")
    return f'  <path d="{d}" fill="{fill}" stroke="{edge}" stroke-width="{width}" stroke-linejoin="round"/>\n'


def star(cx, cy, r, fill, edge, width=3):
    import math
    pts = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        rr = r if i % 2 == 0 else r * 0.45
        pts.append(f"{cx + rr * math.cos(a):.1f},{cy + rr * math.sin(a):.1f}")
    return (f'  <polygon points="{" ".join(pts)}" fill="{fill}" stroke="{edge}" stroke-width="{width}" '
            f'stroke-linejoin="round"/>\n')


def tear(x, y, s=1.0):
    return (f'  <path d="M{x} {y} C{x - 7 * s} {y + 10 * s} {x - 8 * s} {y + 18 * s} {x} {y + 20 * s} '
            f'C{x + 8 * s} {y + 18 * s} {x + 7 * s} {y + 10 * s} {x} {y} Z" fill="#5ab4f0" stroke="#2a6fa8" '
            f'stroke-width="2"/>\n')


def blush():
    return ('  <ellipse cx="30" cy="76" rx="9" ry="6" fill="#f06a6a" fill-opacity="0.45"/>\n'
            '  <ellipse cx="98" cy="76" rx="9" ry="6" fill="#f06a6a" fill-opacity="0.45"/>\n')


# ---- pack 0: everyday faces
def smile(): return face(eyes("dot") + mouth("smile") + blush())
def laugh(): return face(eyes("arc") + mouth("grin") + tear(22, 54, 0.9) + tear(106, 54, 0.9))
def sad(): return face(eyes("sad") + mouth("sad"))
def surprised(): return face(eyes("wide") + mouth("o") +
                             f'  <path d="M32 30 Q44 22 56 30 M72 30 Q84 22 96 30" stroke="{INK}" stroke-width="4" fill="none" stroke-linecap="round"/>\n')
def wink():
    return face(f'  <ellipse cx="44" cy="52" rx="7" ry="10" fill="{INK}"/>\n'
                f'  <path d="M73 54 Q84 44 95 54" stroke="{INK}" stroke-width="6" fill="none" stroke-linecap="round"/>\n'
                + mouth("smirk") + blush())
def angry():
    return face(f'  <path d="M30 38 L56 50 M98 38 L72 50" stroke="{INK}" stroke-width="7" stroke-linecap="round"/>\n'
                f'  <ellipse cx="45" cy="60" rx="6" ry="7" fill="{INK}"/><ellipse cx="83" cy="60" rx="6" ry="7" fill="{INK}"/>\n'
                + mouth("sad"), light="#ff9a6a", dark="#d9412b")


# ---- pack 1: feelings
def in_love(): return face(heart(44, 52, 13) + heart(84, 52, 13) + mouth("smile"))
def cool():
    return face('  <path d="M18 44 L110 44 L106 52 Q102 72 84 72 Q70 72 66 54 L62 54 Q58 72 44 72 Q26 72 22 52 Z" '
                f'fill="{INK}"/>\n'
                '  <path d="M30 50 L42 50 M74 50 L86 50" stroke="#ffffff" stroke-width="4" stroke-linecap="round" stroke-opacity="0.6"/>\n'
                + mouth("smirk"))
def crying():
    return face(eyes("shut") + tear(40, 60, 1.3) + tear(88, 60, 1.3) + mouth("wavy") +
                f'  <path d="M32 40 L52 34 M96 40 L76 34" stroke="{INK}" stroke-width="5" stroke-linecap="round"/>\n')
def sleepy():
    z = ('  <path d="M82 10 h14 l-14 14 h14 M100 24 h10 l-10 10 h10" stroke="#3f6fd1" stroke-width="4" '
         'fill="none" stroke-linejoin="round" stroke-linecap="round"/>\n')
    return face(eyes("shut") + mouth("o").replace('rx="11" ry="14"', 'rx="7" ry="8"') + z)
def thinking():
    return face(f'  <path d="M32 38 Q44 30 56 38" stroke="{INK}" stroke-width="5" fill="none" stroke-linecap="round"/>\n'
                f'  <path d="M72 34 L96 38" stroke="{INK}" stroke-width="5" stroke-linecap="round"/>\n'
                + eyes("dot") + mouth("flat").replace("M44 88 L84 88", "M52 90 L84 84") +
                '  <circle cx="30" cy="100" r="10" fill="#f2c04a" stroke="#b86e0c" stroke-width="3"/>\n'
                '  <rect x="24" y="80" width="9" height="22" rx="4" fill="#f2c04a" stroke="#b86e0c" stroke-width="3"/>\n')
def tongue():
    return face(eyes("arc") +
                f'  <path d="M36 78 Q64 98 92 78" stroke="{INK}" stroke-width="6" fill="none" stroke-linecap="round"/>\n'
                '  <path d="M54 86 L54 100 Q54 112 64 112 Q74 112 74 100 L74 86 Z" fill="#e0464e" stroke="#8e1b22" stroke-width="3"/>\n'
                '  <path d="M64 90 L64 104" stroke="#8e1b22" stroke-width="2"/>\n')


# ---- pack 2: the table's cheers
def thumbs_up():
    return doc('  <rect x="22" y="58" width="18" height="52" rx="4" fill="#3f6fd1" stroke="#1e3a7a" stroke-width="3"/>\n'
               '  <path d="M40 60 L58 40 Q62 20 70 14 Q80 12 80 26 Q80 38 74 52 L100 52 Q112 54 108 66 Q114 72 106 80 '
               'Q112 88 102 94 Q106 104 94 108 L40 108 Z" fill="#f2c04a" stroke="#b86e0c" stroke-width="3" stroke-linejoin="round"/>\n'
               '  <path d="M76 66 L104 66 M76 80 L102 80 M76 94 L98 94" stroke="#b86e0c" stroke-width="3" stroke-linecap="round"/>\n')
def red_heart():
    return doc(heart(64, 60, 62, width=4) +
               '  <path d="M30 40 Q34 28 46 26" stroke="#ffffff" stroke-width="6" fill="none" stroke-linecap="round" stroke-opacity="0.6"/>\n')
def gold_star():
    return doc(star(64, 66, 56, "url(#g)", "#b86e0c", 4), grad("g", "#fff0a0", "#f5a623"))
def fire():
    return doc('  <path d="M64 8 Q76 36 94 48 Q112 66 104 90 Q96 118 64 120 Q32 118 24 90 Q18 68 36 52 Q38 68 48 72 '
               'Q40 40 64 8 Z" fill="#f2542d" stroke="#a3260f" stroke-width="3" stroke-linejoin="round"/>\n'
               '  <path d="M64 52 Q72 70 82 78 Q92 92 84 104 Q76 114 64 114 Q50 114 44 104 Q38 90 50 80 Q54 90 60 90 '
               'Q54 72 64 52 Z" fill="#ffc93c"/>\n')
def trophy():
    return doc('  <path d="M34 22 Q14 22 16 42 Q18 62 42 64" stroke="#d39b1d" stroke-width="7" fill="none"/>\n'
               '  <path d="M94 22 Q114 22 112 42 Q110 62 86 64" stroke="#d39b1d" stroke-width="7" fill="none"/>\n'
               '  <path d="M32 14 L96 14 L94 44 Q90 76 64 80 Q38 76 34 44 Z" fill="url(#g)" stroke="#9a6b0c" stroke-width="3"/>\n'
               '  <rect x="56" y="78" width="16" height="18" fill="#d39b1d" stroke="#9a6b0c" stroke-width="3"/>\n'
               '  <rect x="36" y="96" width="56" height="18" rx="4" fill="#7a4b22" stroke="#3b2314" stroke-width="3"/>\n'
               + star(64, 40, 14, "#fff6d0", "#9a6b0c", 2), grad("g", "#fff0a0", "#e0a82e"))
def crown():
    return doc('  <path d="M16 44 L40 70 L64 26 L88 70 L112 44 L102 100 L26 100 Z" fill="url(#g)" stroke="#9a6b0c" '
               'stroke-width="4" stroke-linejoin="round"/>\n'
               '  <rect x="24" y="100" width="80" height="14" rx="3" fill="#d39b1d" stroke="#9a6b0c" stroke-width="3"/>\n'
               '  <circle cx="16" cy="40" r="7" fill="#e0464e"/><circle cx="64" cy="22" r="7" fill="#3f6fd1"/>'
               '<circle cx="112" cy="40" r="7" fill="#e0464e"/>\n'
               '  <circle cx="64" cy="84" r="8" fill="#2e9d5a" stroke="#1b5e36" stroke-width="2"/>\n',
               grad("g", "#fff0a0", "#e0a82e"))


# ---- pack 3: animals
def animal(ears, head, light, dark, edge, features):
    return doc(ears + f'  <ellipse cx="64" cy="70" rx="{head[0]}" ry="{head[1]}" fill="url(#a)" stroke="{edge}" stroke-width="3"/>\n'
               + features, grad("a", light, dark))
def cat():
    ears = ('  <path d="M22 52 L26 10 L56 34 Z M106 52 L102 10 L72 34 Z" fill="#f0a04b" stroke="#9a5a1a" stroke-width="3" stroke-linejoin="round"/>\n'
            '  <path d="M30 40 L31 22 L46 34 Z M98 40 L97 22 L82 34 Z" fill="#f6b8c0"/>\n')
    f = (f'  <ellipse cx="46" cy="64" rx="6" ry="9" fill="{INK}"/><ellipse cx="82" cy="64" rx="6" ry="9" fill="{INK}"/>\n'
         '  <path d="M58 80 L70 80 L64 87 Z" fill="#e0707a"/>\n'
         f'  <path d="M64 87 Q58 96 50 92 M64 87 Q70 96 78 92" stroke="{INK}" stroke-width="3" fill="none" stroke-linecap="round"/>\n'
         f'  <path d="M16 76 L40 80 M16 90 L40 86 M112 76 L88 80 M112 90 L88 86" stroke="{INK}" stroke-width="2.5" stroke-linecap="round"/>\n')
    return animal(ears, (50, 44), "#ffd39a", "#f0a04b", "#9a5a1a", f)
def bear():
    ears = ('  <circle cx="26" cy="30" r="16" fill="#9a6234" stroke="#5a3a1e" stroke-width="3"/>'
            '<circle cx="102" cy="30" r="16" fill="#9a6234" stroke="#5a3a1e" stroke-width="3"/>\n'
            '  <circle cx="26" cy="30" r="8" fill="#d9a877"/><circle cx="102" cy="30" r="8" fill="#d9a877"/>\n')
    f = (f'  <circle cx="46" cy="60" r="6" fill="{INK}"/><circle cx="82" cy="60" r="6" fill="{INK}"/>\n'
         '  <ellipse cx="64" cy="86" rx="22" ry="17" fill="#e8c49a"/>\n'
         f'  <ellipse cx="64" cy="78" rx="9" ry="6" fill="{INK}"/>\n'
         f'  <path d="M64 84 L64 92 Q56 98 50 93 M64 92 Q72 98 78 93" stroke="{INK}" stroke-width="3" fill="none" stroke-linecap="round"/>\n')
    return animal(ears, (50, 46), "#c08a58", "#8a5a30", "#5a3a1e", f)
def fox():
    ears = ('  <path d="M20 56 L22 8 L58 36 Z M108 56 L106 8 L70 36 Z" fill="#e8672a" stroke="#8a3410" stroke-width="3" stroke-linejoin="round"/>\n'
            f'  <path d="M28 40 L28 20 L46 34 Z M100 40 L100 20 L82 34 Z" fill="{INK}"/>\n')
    f = ('  <path d="M14 66 Q40 76 64 112 Q88 76 114 66 Q100 96 64 116 Q28 96 14 66 Z" fill="#fff4e6"/>\n'
         f'  <ellipse cx="44" cy="64" rx="5" ry="8" fill="{INK}"/><ellipse cx="84" cy="64" rx="5" ry="8" fill="{INK}"/>\n'
         f'  <ellipse cx="64" cy="100" rx="8" ry="6" fill="{INK}"/>\n')
    return animal(ears, (52, 44), "#ff9a52", "#e0561c", "#8a3410", f)
def owl():
    return doc('  <path d="M24 30 L36 14 L50 26 Q64 20 78 26 L92 14 L104 30 Q118 60 108 92 Q96 120 64 120 Q32 120 20 92 '
               'Q10 60 24 30 Z" fill="url(#a)" stroke="#4a3220" stroke-width="3" stroke-linejoin="round"/>\n'
               '  <circle cx="44" cy="54" r="18" fill="#fff4e0" stroke="#4a3220" stroke-width="3"/>'
               '<circle cx="84" cy="54" r="18" fill="#fff4e0" stroke="#4a3220" stroke-width="3"/>\n'
               f'  <circle cx="44" cy="55" r="8" fill="{INK}"/><circle cx="84" cy="55" r="8" fill="{INK}"/>\n'
               '  <circle cx="47" cy="52" r="2.5" fill="#ffffff"/><circle cx="87" cy="52" r="2.5" fill="#ffffff"/>\n'
               '  <path d="M58 70 L70 70 L64 84 Z" fill="#f2a33a" stroke="#9a5a1a" stroke-width="2" stroke-linejoin="round"/>\n'
               '  <path d="M40 98 q6 6 12 0 M58 104 q6 6 12 0 M76 98 q6 6 12 0" stroke="#4a3220" stroke-width="3" fill="none" stroke-linecap="round"/>\n',
               grad("a", "#c9986a", "#7d5534"))
def frog():
    return doc('  <circle cx="38" cy="34" r="20" fill="#7bc65a" stroke="#2f6b22" stroke-width="3"/>'
               '<circle cx="90" cy="34" r="20" fill="#7bc65a" stroke="#2f6b22" stroke-width="3"/>\n'
               '  <ellipse cx="64" cy="76" rx="56" ry="42" fill="url(#a)" stroke="#2f6b22" stroke-width="3"/>\n'
               '  <circle cx="38" cy="34" r="11" fill="#ffffff"/><circle cx="90" cy="34" r="11" fill="#ffffff"/>\n'
               f'  <circle cx="40" cy="35" r="6" fill="{INK}"/><circle cx="88" cy="35" r="6" fill="{INK}"/>\n'
               '  <path d="M24 80 Q64 112 104 80" stroke="#2f6b22" stroke-width="5" fill="none" stroke-linecap="round"/>\n'
               + blush(), grad("a", "#a8e07e", "#5aa83c"))
def chick():
    return doc('  <path d="M58 14 Q62 2 68 12 Q74 4 74 18" stroke="#e0a020" stroke-width="5" fill="none" stroke-linecap="round"/>\n'
               '  <circle cx="64" cy="68" r="52" fill="url(#a)" stroke="#c08a10" stroke-width="3"/>\n'
               f'  <circle cx="46" cy="58" r="7" fill="{INK}"/><circle cx="82" cy="58" r="7" fill="{INK}"/>\n'
               '  <path d="M50 74 L78 74 L64 92 Z" fill="#f28a2e" stroke="#a3520f" stroke-width="3" stroke-linejoin="round"/>\n'
               '  <path d="M50 74 L78 74" stroke="#a3520f" stroke-width="2"/>\n'
               '  <path d="M12 72 Q2 90 20 96 M116 72 Q126 90 108 96" stroke="#c08a10" stroke-width="4" fill="#ffe066" stroke-linecap="round"/>\n'
               + blush(), grad("a", "#fff3a0", "#f6cf3a"))


# ---- pack 4: coffee and treats
def coffee():
    return doc('  <path d="M46 18 Q40 10 48 4 M64 20 Q58 12 66 6 M82 18 Q76 10 84 4" stroke="#b8a28a" stroke-width="4" fill="none" stroke-linecap="round"/>\n'
               '  <ellipse cx="64" cy="112" rx="52" ry="10" fill="#dcd2c4" stroke="#6b5a48" stroke-width="3"/>\n'
               '  <path d="M26 40 L102 40 L94 96 Q92 108 80 108 L48 108 Q36 108 34 96 Z" fill="url(#c)" stroke="#6b5a48" stroke-width="3" stroke-linejoin="round"/>\n'
               '  <ellipse cx="64" cy="40" rx="38" ry="8" fill="#5a3418" stroke="#6b5a48" stroke-width="3"/>\n'
               '  <path d="M32 60 L96 60" stroke="#3f8fb0" stroke-width="6"/>\n'
               '  <path d="M34 74 L94 74" stroke="#c0392b" stroke-width="4"/>\n',
               grad("c", "#ffffff", "#e4dccf"))
def tea():
    return doc('  <ellipse cx="64" cy="114" rx="40" ry="8" fill="#d6b36a" stroke="#8a6a2a" stroke-width="3"/>\n'
               '  <path d="M38 22 L90 22 Q82 42 84 60 Q88 80 80 104 L48 104 Q40 80 44 60 Q46 42 38 22 Z" '
               'fill="#ffffff" fill-opacity="0.45" stroke="#7a8a96" stroke-width="3" stroke-linejoin="round"/>\n'
               '  <path d="M44 40 L84 40 Q80 50 82 60 Q86 80 78 102 L50 102 Q42 80 46 60 Q48 50 44 40 Z" fill="#c0501e" fill-opacity="0.9"/>\n'
               '  <path d="M52 48 Q50 66 54 90" stroke="#ffffff" stroke-width="4" fill="none" stroke-opacity="0.6" stroke-linecap="round"/>\n'
               '  <path d="M74 8 L66 70" stroke="#b0b8c0" stroke-width="4" stroke-linecap="round"/>\n'
               '  <ellipse cx="65" cy="72" rx="6" ry="3" fill="#b0b8c0"/>\n')
def watermelon():
    return doc('  <path d="M8 44 L120 44 Q118 108 64 116 Q10 108 8 44 Z" fill="#3e9b3a" stroke="#1f5e1c" stroke-width="3"/>\n'
               '  <path d="M16 44 L112 44 Q110 100 64 108 Q18 100 16 44 Z" fill="#e9f5c8"/>\n'
               '  <path d="M22 44 L106 44 Q104 94 64 100 Q24 94 22 44 Z" fill="#e8393f"/>\n'
               + "".join(f'  <ellipse cx="{x}" cy="{y}" rx="3" ry="5" fill="{INK}"/>\n'
                         for x, y in ((40, 58), (56, 70), (72, 70), (88, 58), (64, 86), (48, 84), (80, 84), (64, 54))))
def cake():
    return doc('  <path d="M62 14 Q56 22 62 30 Q68 22 62 14 Z" fill="#ffb03a" stroke="#d0601a" stroke-width="2"/>\n'
               '  <rect x="58" y="30" width="8" height="22" rx="2" fill="#5ab4f0" stroke="#2a6fa8" stroke-width="2"/>\n'
               '  <rect x="16" y="52" width="96" height="58" rx="8" fill="#f7c9a0" stroke="#8a5a30" stroke-width="3"/>\n'
               '  <path d="M16 62 Q28 76 40 62 Q52 76 64 62 Q76 76 88 62 Q100 76 112 62 L112 58 Q112 52 106 52 L22 52 Q16 52 16 58 Z" fill="#fff4f6" stroke="#8a5a30" stroke-width="3" stroke-linejoin="round"/>\n'
               '  <path d="M16 88 L112 88" stroke="#e0707a" stroke-width="6"/>\n'
               '  <ellipse cx="64" cy="112" rx="56" ry="6" fill="#dcd2c4" stroke="#6b5a48" stroke-width="2"/>\n')
def rose():
    return doc('  <path d="M64 66 Q60 94 66 122" stroke="#2f7a2a" stroke-width="6" fill="none" stroke-linecap="round"/>\n'
               '  <path d="M64 96 Q44 82 30 92 Q46 106 64 100 Z M66 108 Q86 96 100 104 Q86 118 66 112 Z" fill="#3e9b3a" stroke="#1f5e1c" stroke-width="2"/>\n'
               '  <path d="M30 34 Q30 70 64 72 Q98 70 98 34 Q84 44 64 40 Q44 44 30 34 Z" fill="url(#r)" stroke="#7a1420" stroke-width="3" stroke-linejoin="round"/>\n'
               '  <path d="M40 30 Q52 8 64 22 Q76 8 88 30 Q76 44 64 40 Q52 44 40 30 Z" fill="#e0464e" stroke="#7a1420" stroke-width="3" stroke-linejoin="round"/>\n'
               '  <path d="M52 32 Q64 22 76 32 Q70 40 64 38 Q58 40 52 32" stroke="#7a1420" stroke-width="3" fill="none"/>\n',
               grad("r", "#f06a70", "#b81f2c"))
def gift():
    return doc('  <rect x="18" y="50" width="92" height="66" rx="4" fill="#3f6fd1" stroke="#1e3a7a" stroke-width="3"/>\n'
               '  <rect x="12" y="38" width="104" height="20" rx="4" fill="#5a8ae6" stroke="#1e3a7a" stroke-width="3"/>\n'
               '  <rect x="56" y="38" width="16" height="78" fill="#f2c04a" stroke="#b86e0c" stroke-width="2"/>\n'
               '  <path d="M64 38 Q40 8 30 22 Q24 36 64 38 Q104 36 98 22 Q88 8 64 38 Z" fill="#f2c04a" stroke="#b86e0c" stroke-width="3" stroke-linejoin="round"/>\n')


# ---- pack 5: big moments
def party():
    return face(eyes("arc") + mouth("smile") +
                '  <path d="M70 10 L104 2 L96 36 Z" fill="#3f6fd1" stroke="#1e3a7a" stroke-width="3" stroke-linejoin="round"/>\n'
                '  <circle cx="104" cy="2" r="5" fill="#e0464e"/>\n'
                '  <path d="M12 24 l8 4 M18 10 l2 8 M110 56 l8 -2 M114 70 l8 4" stroke="#e0464e" stroke-width="4" stroke-linecap="round"/>\n'
                '  <circle cx="22" cy="40" r="3" fill="#2e9d5a"/><circle cx="116" cy="86" r="3" fill="#3f6fd1"/>\n')
def nervous():
    return face(eyes("dot") + mouth("wavy") +
                f'  <path d="M32 36 L52 40 M96 36 L76 40" stroke="{INK}" stroke-width="5" stroke-linecap="round"/>\n'
                '  <path d="M100 20 C92 34 92 42 100 44 C108 42 108 34 100 20 Z" fill="#5ab4f0" stroke="#2a6fa8" stroke-width="2"/>\n')
def shocked():
    # Gone pale from the top: a cold cap over the upper face.
    cap = ('  <path d="M8 58 A58 58 0 0 1 120 58 Q64 46 8 58 Z" fill="#5b82d6" fill-opacity="0.85"/>\n'
           '  <path d="M14 70 Q64 58 114 70 Q64 64 14 70 Z" fill="#8fb0ee" fill-opacity="0.6"/>\n')
    return face(cap + eyes("wide") + f'  <ellipse cx="64" cy="94" rx="12" ry="18" fill="{INK}"/>\n')


def devil():
    horns = ('  <path d="M22 36 Q10 14 20 2 Q26 20 40 24 Z M106 36 Q118 14 108 2 Q102 20 88 24 Z" '
             'fill="#8e2622" stroke="#4a0e0c" stroke-width="3" stroke-linejoin="round"/>\n')
    return doc(horns, grad("f", "#c06ad8", "#7a2a9a") ).replace('  </defs>\n', '  </defs>\n', 1).replace(
        horns, horns + f'  <circle cx="64" cy="66" r="56" fill="url(#f)" stroke="#4a1a5e" stroke-width="3"/>\n'
        f'  <path d="M30 44 L56 54 M98 44 L72 54" stroke="{INK}" stroke-width="6" stroke-linecap="round"/>\n'
        f'  <ellipse cx="46" cy="64" rx="6" ry="7" fill="{INK}"/><ellipse cx="82" cy="64" rx="6" ry="7" fill="{INK}"/>\n'
        f'  <path d="M36 82 Q64 108 92 82 Q64 92 36 82 Z" fill="{INK}"/>\n')
def angel():
    return face('  <ellipse cx="64" cy="10" rx="34" ry="8" fill="none" stroke="#f2c04a" stroke-width="6"/>\n'
                + eyes("arc") + mouth("smile") + blush(), light="#fff0a8", dark="#f5b833")
def money():
    coin = lambda x: (f'  <circle cx="{x}" cy="52" r="15" fill="#f2c04a" stroke="#9a6b0c" stroke-width="3"/>\n'
                      f'  <circle cx="{x}" cy="52" r="8" fill="none" stroke="#9a6b0c" stroke-width="3"/>\n')
    return face(coin(44) + coin(84) + mouth("grin").replace("#e0464e", "#2e9d5a"))


PACKS = [
    [smile, laugh, sad, surprised, wink, angry],
    [in_love, cool, crying, sleepy, thinking, tongue],
    [thumbs_up, red_heart, gold_star, fire, trophy, crown],
    [cat, bear, fox, owl, frog, chick],
    [coffee, tea, watermelon, cake, rose, gift],
    [party, nervous, shocked, devil, angel, money],
]


def main():
    out = pathlib.Path(__file__).resolve().parents[2] / "assets" / "emoji"
    out.mkdir(exist_ok=True)
    for p, pack in enumerate(PACKS):
        for j, draw in enumerate(pack):
            (out / f"{p * len(pack) + j}.svg").write_text(draw())


if __name__ == "__main__":
    main()
