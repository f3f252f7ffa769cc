#!/usr/bin/env python3
"""Renders the style matrix: one short clip per subtitle style, background and frame shape.

Usage: styles_render.py OUT_DIR [CELL...]
A cell is STYLE-BACKGROUND-SHAPE, for instance none-photo-wide. Each clip is 12 seconds at 25
frames a second with four Chinese lines drawn by libass in one style:
  outline  white, black outline          none     white, no outline, no shadow
  shadow   white, a soft shadow only     box      white on a translucent box (BorderStyle=3)
  glow     white, a blurred blue glow    thin     small, hairline outline
  heavy    large bold, thick outline     yellow   yellow, black outline
and, named on the command line only, plain (yellow, no outline) and dark (dark grey on a light
box), over one of three backgrounds:
  calm     a slowly turning grey gradient (mid-grey under the text)
  photo    a photograph of plasma-workspace-wallpapers, panned and zoomed
  busy     ffmpeg's testsrc2 (colours, a running clock) with shapes crossing the line
and in two shapes: wide (854x480) and tall (480x854, the line in the lower middle).
Writes OUT_DIR/<cell>.mp4 and OUT_DIR/<cell>.json, the truth in placement_render.py's form (cues,
and the band that holds them for the run given the right band).
"""
import os
import subprocess
import sys

from placement_render import (CHINESE, FPS, Case, crossing_shapes, photo_motion, timeline,
                              wallpapers, write_truth)

SECONDS = 12

# name: (size, Case.style keywords, override tags put before each line)
STYLES = {
    "outline": (30, dict(outline=2.0), ""),
    "none": (30, dict(outline=0), ""),
    "shadow": (30, dict(outline=0, shadow=2.5, back="&H50000000"), ""),
    "box": (30, dict(outline=5, border_style=3, outline_colour="&H60000000"), ""),
    "glow": (30, dict(outline=4, outline_colour="&H00FF9030"), "{\\blur6}"),
    "thin": (24, dict(outline=0.7), ""),
    "heavy": (40, dict(outline=3.5, bold=1), ""),
    "yellow": (30, dict(outline=2.0, colour="&H0000FFFF"), ""),
    "plain": (30, dict(outline=0, colour="&H0000E6FF"), ""),
    "dark": (30, dict(outline=5, border_style=3, colour="&H00202020",
                      outline_colour="&H30E0E0E0"), ""),
}
EXTRA_STYLES = ["plain", "dark"]  # rendered only when named
BACKGROUNDS = ["calm", "photo", "busy"]
SHAPES = {"wide": (854, 480, 24), "tall": (480, 854, 230)}  # width, height, bottom margin


def cells(wanted):
    for style in STYLES:
        if style in EXTRA_STYLES and not any(w.startswith(style + "-") for w in wanted):
            continue
        for background in BACKGROUNDS:
            for shape in SHAPES:
                yield "%s-%s-%s" % (style, background, shape)


def build(cell, index):
    style, background, shape = cell.split("-")
    width, height, margin = SHAPES[shape]
    size, keywords, tags = STYLES[style]
    c = Case(cell, width, height, SECONDS)
    c.style("Sub", size, 2, margin, **keywords)
    if background == "busy":
        # Shapes that cross the line behind it: a light disc one way, a dark bar the other.
        y = height - margin - size // 2
        c.style("Shape", 20, 7, 0, outline=0)
        for t in range(0, SECONDS, 4):
            crossing_shapes(c, t, t + 4, y)
    limit = 9 if shape == "tall" else 14
    for k, s, e in timeline(SECONDS, first=0.6, shown=2.2, gap=0.6, offset=index * 4):
        line = CHINESE[k % len(CHINESE)][:limit]
        c.subtitle("bottom", "Sub", s, e, [tags + line] if tags else [line])
    c.cues = [dict(q, text=q["text"].replace(tags, "")) for q in c.cues] if tags else c.cues
    pad = int(keywords.get("outline", 0)) + 4
    c.band("bottom", height - margin - int(size * 1.6) - pad, height - margin + 8 + pad)
    return c


def render(case, background, photo, out_dir):
    ass_path = os.path.join(out_dir, case.name + ".ass")
    with open(ass_path, "w", encoding="utf-8") as f:
        f.write(case.ass())
    w, h = case.width, case.height
    if background == "photo":
        inputs = ["-i", photo]
        chain = "[0:v]%s" % photo_motion(w, h)
    elif background == "calm":
        inputs = ["-f", "lavfi", "-i", "gradients=s=%dx%d:r=%d:c0=0x606060:c1=0xa0a0a0:speed=0.004"
                  % (w, h, FPS)]
        chain = "[0:v]null"
    else:
        inputs = ["-f", "lavfi", "-i", "testsrc2=s=%dx%d:r=%d" % (w, h, FPS)]
        chain = "[0:v]null"
    chain += ",subtitles=filename='%s'[v]" % ass_path
    video = os.path.join(out_dir, case.name + ".mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + inputs +
                   ["-filter_complex", chain, "-map", "[v]", "-t", str(case.seconds),
                    "-r", str(FPS), "-c:v", "libx264", "-preset", "veryfast", "-crf", "22",
                    "-pix_fmt", "yuv420p", "-g", "250", video], check=True)
    write_truth(case, video, out_dir)


def main():
    out_dir = sys.argv[1]
    wanted = sys.argv[2:]
    photos = sorted(wallpapers())
    os.makedirs(out_dir, exist_ok=True)
    for index, cell in enumerate(cells(wanted)):
        if wanted and cell not in wanted:
            continue
        if os.path.exists(os.path.join(out_dir, cell + ".json")):
            continue  # rendered by an earlier run
        render(build(cell, index), cell.split("-")[1], photos[index % len(photos)], out_dir)
        print(cell, flush=True)


if __name__ == "__main__":
    main()
