#!/usr/bin/env python3
"""Draws the utility's icons as PNG files into this folder.

The artwork is ours: simple flat shapes drawn pixel by pixel, so the images
can be regenerated and changed without an image editor. Run it again after a
change; the PNGs are what the build embeds.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


class Canvas:
    def __init__(self, width, height):
        self.w, self.h = width, height
        self.px = [[(0, 0, 0, 0)] * width for _ in range(height)]

    def put(self, x, y, color, coverage=1.0):
        if not (0 <= x < self.w and 0 <= y < self.h) or coverage <= 0:
            return
        r, g, b, a = color
        a = a * min(coverage, 1.0)
        br, bg, bb, ba = self.px[y][x]
        out_a = a + ba * (1 - a / 255.0)
        if out_a == 0:
            return
        mix = lambda c, bc: (c * a + bc * ba * (1 - a / 255.0)) / out_a
        self.px[y][x] = (round(mix(r, br)), round(mix(g, bg)), round(mix(b, bb)), round(out_a))

    def shape(self, inside, color, samples=4, box=None):
        """Fills every pixel by the share of sub-samples that lie inside;
        only pixels within box (x0, y0, x1, y1), when given, are sampled."""
        x0, y0, x1, y1 = box if box else (0, 0, self.w, self.h)
        for y in range(max(0, math.floor(y0)), min(self.h, math.ceil(y1) + 1)):
            for x in range(max(0, math.floor(x0)), min(self.w, math.ceil(x1) + 1)):
                hits = 0
                for sy in range(samples):
                    for sx in range(samples):
                        if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                            hits += 1
                self.put(x, y, color, hits / (samples * samples))

    def rect(self, x0, y0, x1, y1, color, radius=0.0):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            cx = min(max(x, x0 + radius), x1 - radius)
            cy = min(max(y, y0 + radius), y1 - radius)
            return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
        self.shape(inside, color, box=(x0, y0, x1, y1))

    def circle(self, cx, cy, r, color, ring=None):
        def inside(x, y):
            d = math.hypot(x - cx, y - cy)
            return d <= r and (ring is None or d >= r - ring)
        self.shape(inside, color, box=(cx - r, cy - r, cx + r, cy + r))

    def line(self, x0, y0, x1, y1, width, color):
        def inside(x, y):
            dx, dy = x1 - x0, y1 - y0
            t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
            return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= width / 2
        self.shape(inside, color, box=(min(x0, x1) - width, min(y0, y1) - width,
                                       max(x0, x1) + width, max(y0, y1) + width))

    def polygon(self, points, color):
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
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        self.shape(inside, color, box=(min(xs), min(ys), max(xs), max(ys)))

    def save(self, name):
        raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in self.px)
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9))
        png += chunk(b"IEND", b"")
        with open(os.path.join(HERE, name + ".png"), "wb") as out:
            out.write(png)


TEAL = (0, 122, 122, 255)
DEEP = (18, 52, 86, 255)
GOLD = (232, 170, 40, 255)
WHITE = (255, 255, 255, 255)
RED = (200, 40, 40, 255)
GREEN = (40, 150, 70, 255)
SLATE = (96, 104, 112, 255)
LIGHT = (200, 206, 212, 255)


def grey(color):
    r, g, b, a = color
    v = round(0.3 * r + 0.59 * g + 0.11 * b)
    v = round(150 + (v - 128) * 0.45)  # faded, as a disabled control looks
    return (v, v, v, a)


# --- product logo, 32 x 32: a card with its chip on a teal disc -------------
def logo():
    c = Canvas(32, 32)
    c.circle(16, 16, 15.5, TEAL)
    c.rect(6, 9, 26, 23, WHITE, radius=2)
    c.rect(9, 13, 15, 19, GOLD, radius=1)
    c.line(10, 16, 14, 16, 0.8, DEEP)
    c.line(12, 13.5, 12, 18.5, 0.8, DEEP)
    c.line(18, 14, 24, 14, 1.4, DEEP)
    c.line(18, 18, 22, 18, 1.4, DEEP)
    c.save("TVLLogo2")


# --- slot tree images, 16 x 16 ---------------------------------------------
def reader(c):
    c.rect(1, 8, 15, 15, SLATE, radius=1.5)
    c.rect(3, 9.5, 13, 10.5, DEEP)


def tree_images():
    c = Canvas(16, 16)  # reader, no card
    reader(c)
    c.save("Image0")

    c = Canvas(16, 16)  # reader with a card in it
    c.rect(4, 1, 12, 10, WHITE, radius=1)
    c.rect(4, 1, 12, 10, TEAL, radius=1)
    c.rect(5.5, 3, 8.5, 6, GOLD)
    reader(c)
    c.save("Image1")

    c = Canvas(16, 16)  # a device that cannot be read
    reader(c)
    c.circle(11, 5, 4.5, RED)
    c.line(9, 3, 13, 7, 1.3, WHITE)
    c.line(13, 3, 9, 7, 1.3, WHITE)
    c.save("Image2")

    c = Canvas(16, 16)  # token stick
    c.rect(5, 1, 11, 5, LIGHT)
    c.rect(3, 5, 13, 15, TEAL, radius=2)
    c.circle(8, 10, 1.6, WHITE)
    c.save("Image3")

    c = Canvas(16, 16)  # locked
    c.circle(8, 7, 4, SLATE, ring=1.6)
    c.rect(3, 7, 13, 15, GOLD, radius=1.5)
    c.save("Image4")

    c = Canvas(16, 16)  # signed in
    c.circle(8, 5, 3.2, TEAL)
    c.polygon([(2, 15), (3.5, 10), (12.5, 10), (14, 15)], TEAL)
    c.save("Image5")


# --- action button icons, 36 x 36, coloured (Sel) and faded (Def) ----------
def icon_initialize(c, k):
    c.rect(4, 8, 32, 28, k(DEEP), radius=3)
    c.rect(8, 13, 16, 21, k(GOLD), radius=1.5)
    # a sparkle: the card starts fresh
    c.polygon([(26, 2), (28, 7), (33, 9), (28, 11), (26, 16), (24, 11), (19, 9), (24, 7)], k(GOLD))


def icon_log_in(c, k):
    c.circle(12, 18, 8, k(TEAL), ring=3.2)
    c.line(19, 18, 33, 18, 3.5, k(TEAL))
    c.line(28, 18, 28, 25, 3.2, k(TEAL))
    c.line(32, 18, 32, 23, 3.2, k(TEAL))


def pin_dots(c, k, y, color):
    for x in (9, 18, 27):
        c.circle(x, y, 3, k(color))


def icon_change_pin(c, k):
    c.rect(2, 10, 34, 26, k(DEEP), radius=4)
    pin_dots(c, k, 18, WHITE)
    c.polygon([(24, 28), (34, 28), (29, 34)], k(GOLD))


def icon_rename(c, k):
    c.rect(2, 24, 22, 30, k(LIGHT), radius=1)
    c.polygon([(26, 3), (33, 10), (15, 28), (8, 28), (8, 21)], k(GOLD))
    c.polygon([(8, 21), (15, 28), (8, 28)], k(DEEP))
    c.line(23, 6, 30, 13, 1.5, k(DEEP))


def icon_change_so_pin(c, k):
    c.polygon([(18, 2), (32, 7), (30, 22), (18, 34), (6, 22), (4, 7)], k(DEEP))
    for x in (12, 18, 24):
        c.circle(x, 16, 2.3, k(WHITE))


def icon_unlock(c, k):
    # the shackle swung open: an arch over the right side, one leg free
    c.shape(lambda x, y: 4 <= math.hypot(x - 24, y - 11) <= 7 and (y <= 11 or x <= 24), k(SLATE))
    c.rect(3, 16, 25, 33, k(GOLD), radius=2.5)
    c.circle(14, 23, 2.5, k(DEEP))
    c.line(14, 23, 14, 29, 2, k(DEEP))


BUTTONS = {
    "InitializeToken": icon_initialize,
    "LogIn": icon_log_in,
    "ChangePIN": icon_change_pin,
    "RenameToken": icon_rename,
    "ChangeSOPIN": icon_change_so_pin,
    "UnlockPIN": icon_unlock,
}


def button_icons():
    for name, draw in BUTTONS.items():
        for suffix, k in (("Sel", lambda col: col), ("Def", grey)):
            c = Canvas(36, 36)
            draw(c, k)
            c.save("Btn" + name + suffix)


# --- settings category icons, 32 x 32, coloured (Sel) and faded (Def) -------
def icon_general(c, k):
    # a cog: a ring with eight teeth around a hub
    def inside(x, y):
        dx, dy = x - 16, y - 16
        r = math.hypot(dx, dy)
        tooth = math.cos(8 * math.atan2(dy, dx)) > 0.35
        return 6 <= r <= (14.5 if tooth else 11.5)
    c.shape(inside, k(SLATE))
    c.circle(16, 16, 3, k(TEAL))


def icon_initialization(c, k):
    c.rect(2, 8, 26, 27, k(DEEP), radius=3)
    c.rect(6, 13, 13, 20, k(GOLD), radius=1.5)
    c.polygon([(25, 1), (27, 6), (31, 8), (27, 10), (25, 15), (23, 10), (19, 8), (23, 6)], k(GOLD))


def icon_logging(c, k):
    c.rect(5, 2, 25, 30, k(WHITE), radius=1.5)
    c.rect(5, 2, 25, 30, k(LIGHT), radius=1.5)
    c.rect(6.5, 3.5, 23.5, 28.5, k(WHITE), radius=1)
    for y in (9, 14, 19, 24):
        c.line(9, y, 21, y, 1.4, k(SLATE))
    c.polygon([(29, 11), (31, 13), (21, 27), (18, 28), (19, 25)], k(TEAL))


CATEGORIES = {
    "General": icon_general,
    "Initialization": icon_initialization,
    "Logging": icon_logging,
}


def category_icons():
    for name, draw in CATEGORIES.items():
        for suffix, k in (("Sel", lambda col: col), ("Def", grey)):
            c = Canvas(32, 32)
            draw(c, k)
            c.save("Cat" + name + suffix)


if __name__ == "__main__":
    logo()
    tree_images()
    button_icons()
    category_icons()
