"""Seeded synthetic pictures of printed text for the OCR networks, drawn with a built-in 5 x 7 font so
the pixels are the same on every machine (no font files, no rasteriser)."""

import numpy as np

_FONT = {
    "A": "01110 10001 10001 11111 10001 10001 10001", "B": "11110 10001 10001 11110 10001 10001 11110",
    "C": "01110 10001 10000 10000 10000 10001 01110", "D": "11110 10001 10001 10001 10001 10001 11110",
    "E": "11111 10000 10000 11110 10000 10000 11111", "F": "11111 10000 10000 11110 10000 10000 10000",
    "G": "01110 10001 10000 10111 10001 10001 01111", "H": "10001 10001 10001 11111 10001 10001 10001",
    "I": "01110 00100 00100 00100 00100 00100 01110", "J": "00111 00010 00010 00010 00010 10010 01100",
    "K": "10001 10010 10100 11000 10100 10010 10001", "L": "10000 10000 10000 10000 10000 10000 11111",
    "M": "10001 11011 10101 10101 10001 10001 10001", "N": "10001 10001 11001 10101 10011 10001 10001",
    "O": "01110 10001 10001 10001 10001 10001 01110", "P": "11110 10001 10001 11110 10000 10000 10000",
    "Q": "01110 10001 10001 10001 10101 10010 01101", "R": "11110 10001 10001 11110 10100 10010 10001",
    "S": "01111 10000 10000 01110 00001 00001 11110", "T": "11111 00100 00100 00100 00100 00100 00100",
    "U": "10001 10001 10001 10001 10001 10001 01110", "V": "10001 10001 10001 10001 10001 01010 00100",
    "W": "10001 10001 10001 10101 10101 10101 01010", "X": "10001 10001 01010 00100 01010 10001 10001",
    "Y": "10001 10001 01010 00100 00100 00100 00100", "Z": "11111 00001 00010 00100 01000 10000 11111",
    "0": "01110 10001 10011 10101 11001 10001 01110", "1": "00100 01100 00100 00100 00100 00100 01110",
    "2": "01110 10001 00001 00010 00100 01000 11111", "3": "11111 00010 00100 00010 00001 10001 01110",
    "4": "00010 00110 01010 10010 11111 00010 00010", "5": "11111 10000 11110 00001 00001 10001 01110",
    "6": "00110 01000 10000 11110 10001 10001 01110", "7": "11111 00001 00010 00100 01000 01000 01000",
    "8": "01110 10001 10001 01110 10001 10001 01110", "9": "01110 10001 10001 01111 00001 00010 01100",
}
_GLYPHS = {c: np.array([[int(b) for b in row] for row in rows.split()], np.float64) for c, rows in _FONT.items()}
CHARS = sorted(_FONT)


def _blur(img):
    # A 3 x 3 box blur softens the edges like a scanned page; exact in float64 and order-fixed.
    p = np.pad(img, 1, mode="edge")
    out = np.zeros_like(img)
    for dy in range(3):
        for dx in range(3):
            out += p[dy:dy + img.shape[0], dx:dx + img.shape[1]]
    return out / 9.0


def _draw_line(ink, text, y, x, scale):
    for c in text:
        if c != " ":
            glyph = np.kron(_GLYPHS[c], np.ones((scale, scale)))
            h, w = glyph.shape
            if y + h <= ink.shape[0] and x + w <= ink.shape[1]:
                ink[y:y + h, x:x + w] = np.maximum(ink[y:y + h, x:x + w], glyph)
        x += 6 * scale
    return x


def _words(r, n):
    return " ".join("".join(r.choice(CHARS, size=int(r.integers(2, 7)))) for _ in range(n))


def _colorize(r, ink):
    paper = np.array([235, 232, 225], np.float64) + r.uniform(-15, 15, 3)
    color = np.array([30, 30, 40], np.float64) + r.uniform(-20, 20, 3)
    ink = _blur(ink)[..., None]
    img = paper * (1 - ink) + color * ink + r.normal(0, 4.0, ink.shape[:2] + (3,))
    return np.clip(np.round(img), 0, 255).astype(np.uint8)


def page(r, h, w):
    """A page with a few lines of text at different sizes: the detector's input (H x W x 3, uint8)."""
    ink = np.zeros((h, w))
    y = int(r.integers(8, 24))
    while True:
        scale = int(r.integers(2, 5))
        if y + 7 * scale > h - 8:
            break
        _draw_line(ink, _words(r, int(r.integers(2, 6))), y, int(r.integers(8, 40)), scale)
        y += 7 * scale + int(r.integers(10, 30))
    return _colorize(r, ink)


def text_line(r, h, w, flipped=False):
    """One line of text filling a crop of h x w, optionally upside down (the direction classifier's case)."""
    ink = np.zeros((h, w))
    scale = max(1, (h - 8) // 7)
    chars = max(2, min(int(r.integers(4, 16)), (w - 8) // (6 * scale)))
    _draw_line(ink, "".join(r.choice(CHARS, size=chars)), (h - 7 * scale) // 2, 4, scale)
    if flipped:
        ink = ink[::-1, ::-1]
    return _colorize(r, ink)
