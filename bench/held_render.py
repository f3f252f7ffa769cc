#!/usr/bin/env python3
"""Renders held subtitles that something crosses: 1920x1080 at 25 frames a second, each line held
2.6 s while a light disc and a dark bar pass behind it, in turn outlined (as on the 10-minute
bench, where such lines were read as several cues), with no outline, and with a hairline
outline; over ffmpeg's testsrc2 (colours and a running clock: held_pattern) and over a panned
photograph (held_photo).

Usage: held_render.py OUT_DIR
Writes OUT_DIR/<case>.mp4 and OUT_DIR/<case>.json (placement_render.py's form of the truth).
"""
import os
import sys

from placement_render import Case, crossing_shapes, render, wallpapers

SECONDS = 30
LINES = ["这个问题比我们想象的还要复杂", "这个APP到底好不好用", "嗯，知道了", "你是不是有什么事瞒着我",
         "不可能！这绝对不可能！", "我们明天早上八点出发"]
# name: (size, Case.style keywords)
STYLES = {"Outline": (48, dict(outline=2.0)), "None": (48, dict(outline=0)),
          "Thin": (40, dict(outline=0.7))}


def build(name, source):
    width, height, margin = 1920, 1080, 84
    c = Case(name, width, height, SECONDS)
    c.source = source
    for name, (size, keywords) in STYLES.items():
        c.style(name, size, 2, margin, **keywords)
    c.style("Shape", 20, 7, 0, outline=0)
    y = height - margin - 24
    t, k = 0.5, 0
    while t + 2.6 <= SECONDS - 0.3:
        crossing_shapes(c, t, t + 2.6, y, scale=1.5, bar_after=0.4)
        c.subtitle("bottom", list(STYLES)[k % len(STYLES)], t, t + 2.6, [LINES[k % len(LINES)]])
        t += 2.6 + 0.7
        k += 1
    c.band("bottom", height - margin - 68, height - margin + 20)
    return c


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    render(build("held_pattern", "testsrc2"), [], out_dir)
    render(build("held_photo", None), [sorted(wallpapers())[3]], out_dir)


if __name__ == "__main__":
    main()
