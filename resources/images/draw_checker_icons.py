#!/usr/bin/env python3
"""Draws the two 16 x 16 icons that tell whether a typed PIN and its
verification match: CheckerTrue (a green tick) and CheckerFalse (a red cross).
Uses the canvas of draw_artwork.py; run it again after a change."""
from draw_artwork import Canvas, GREEN, RED, WHITE


def checker_true():
    c = Canvas(16, 16)
    c.circle(8, 8, 7.5, GREEN)
    c.line(4.5, 8.5, 7, 11, 2.0, WHITE)
    c.line(7, 11, 11.5, 5, 2.0, WHITE)
    c.save("CheckerTrue")


def checker_false():
    c = Canvas(16, 16)
    c.circle(8, 8, 7.5, RED)
    c.line(5, 5, 11, 11, 2.0, WHITE)
    c.line(11, 5, 5, 11, 2.0, WHITE)
    c.save("CheckerFalse")


if __name__ == "__main__":
    checker_true()
    checker_false()
