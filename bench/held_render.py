#!/usr/bin/env python3
"""Renders held subtitles that something crosses: 1920x1080 at 25 frames a second over ffmpeg's
testsrc2 (colours and a running clock), each line held 2.6 s while a light disc and a dark bar
pass behind it, as on the 10-minute bench where such lines were read as several cues.

Usage: held_render.py OUT_DIR
Writes OUT_DIR/held.mp4 and OUT_DIR/held.json (placement_render.py's form of the truth).
"""
import os
import sys

from placement_render import Case, render

SECONDS = 40
LINES = ["这个问题比我们想象的还要复杂", "这个APP到底好不好用", "嗯，知道了", "你是不是有什么事瞒着我",
         "不可能！这绝对不可能！", "我们明天早上八点出发"]


def build():
    width, height, size, margin = 1920, 1080, 48, 84
    c = Case("held", width, height, SECONDS)
    c.source = "testsrc2"
    c.style("Sub", size, 2, margin, outline=2.0)
    c.style("Shape", 20, 7, 0, outline=0)
    y = height - margin - size // 2
    t, k = 0.5, 0
    while t + 2.6 <= SECONDS - 0.3:
        # Behind the line: a light disc one way, a dark bar the other, each crossing it whole.
        c.events.append((0, t, t + 2.6, "Shape",
                         "{\\move(%d,%d,%d,%d)\\c&HE0E0E0&\\p1}m 0 0 b 90 0 90 90 0 90 b -90 90 "
                         "-90 0 0 0{\\p0}" % (-120, y - 45, width + 120, y - 60)))
        c.events.append((0, t + 0.4, t + 2.6, "Shape",
                         "{\\move(%d,%d,%d,%d)\\c&H302010&\\p1}m 0 0 l 60 0 60 130 0 130{\\p0}" %
                         (width + 60, y - 70, -90, y - 60)))
        c.subtitle("bottom", "Sub", t, t + 2.6, [LINES[k % len(LINES)]])
        t += 2.6 + 0.7
        k += 1
    c.band("bottom", height - margin - size - 20, height - margin + 20)
    return c


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    render(build(), [], out_dir)


if __name__ == "__main__":
    main()
