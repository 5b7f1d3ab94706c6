#!/usr/bin/env python3
"""Draws the About box's picture, DlgAboutBackground (547 x 319): a soft
grey-blue field for the title and version at the top left, the product's
card-on-a-disc motif on the right, and the red strip the maker's lines stand
on along the bottom. Uses the canvas of draw_artwork.py; run it again after
a change."""
from draw_artwork import Canvas, DEEP, GOLD, TEAL, WHITE

W, H = 547, 319
STRIP_TOP = 278
RED = (220, 0, 0, 255)


def field(c):
    # Light at the top, where the title stands, a little deeper below.
    top, bottom = (240, 243, 246), (203, 214, 224)
    for y in range(H):
        t = y / (STRIP_TOP - 1) if y < STRIP_TOP else 1.0
        row = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,)
        c.px[y] = [row] * W


def motif(c):
    # Faint rings behind the disc, then the logo's card and chip, large.
    for r, alpha in ((100, 28), (86, 40)):
        c.circle(450, 178, r, TEAL[:3] + (alpha,))
    c.circle(450, 178, 70, TEAL)
    c.rect(404, 148, 496, 208, WHITE, radius=8)
    c.rect(416, 163, 446, 193, GOLD, radius=4)
    c.line(421, 178, 441, 178, 2.5, DEEP)
    c.line(431, 167, 431, 189, 2.5, DEEP)
    c.line(458, 168, 486, 168, 6, DEEP)
    c.line(458, 188, 478, 188, 6, DEEP)
    # A thin line under the title block.
    c.line(10, 72, 300, 72, 2, TEAL[:3] + (160,))


def strip(c):
    for y in range(STRIP_TOP, H):
        c.px[y] = [RED] * W
    c.line(0, STRIP_TOP - 2, W, STRIP_TOP - 2, 3, GOLD)


if __name__ == "__main__":
    picture = Canvas(W, H)
    field(picture)
    motif(picture)
    strip(picture)
    picture.save("DlgAboutBackground")
