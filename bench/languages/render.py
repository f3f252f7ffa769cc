#!/usr/bin/env python3
"""Renders subtitle bands in nine languages with their truth, for bench/languages.sh.

For each language of lines.py, background (calm: slowly drifting colours; photo: a photograph
of plasma-workspace-wallpapers panned and zoomed; busy: a cellular pattern of three colours
with a light block crossing the text), style (outline: white with a black outline; shadow: white with a soft dark
shadow and no outline) and size (1280x720, 1920x1080), a video shows ten of the language's
lines (the even ones at 720p, the odd ones at 1080p, so that each cell of language, background
and style holds all twenty), one a second, in Noto Sans and Noto Serif by turns (their CJK
forms for Japanese and Korean), encoded with H.264. The middle frame of each line is cut to
the bottom band a user would select and written as NAME.png, with the two frames after it
as NAME.1.png and NAME.2.png; manifest-LANG.tsv lists name,
language, background, style, size and the text drawn (lines libass wrapped are one line) for
each language rendered.
Usage: render.py OUT_DIR [LANG...]
"""
import glob
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lines import LINES  # noqa: E402

SIZES = [(1280, 720), (1920, 1080)]
STYLES = ["outline", "shadow"]
FPS = 5
# Frames kept of each line: its middle one and the ones after it, which the batch combines to
# read a held line (steady_picture); the yardstick reads the middle one alone.
STEADY = 3
PHOTOS = ["Autumn", "BytheWater", "ColdRipple", "DarkestHour", "EveningGlow", "FallenLeaf", "Kite",
          "Path"]
FONTS = {"chi": ["Noto Sans CJK SC", "Noto Serif CJK SC"],
         "jpn": ["Noto Sans CJK JP", "Noto Serif CJK JP"],
         "kor": ["Noto Sans CJK KR", "Noto Serif CJK KR"]}
LATIN_FONTS = ["Noto Sans", "Noto Serif"]


def photos():
    found = []
    for name in PHOTOS:
        found += sorted(glob.glob("/usr/share/wallpapers/%s/contents/images/1920x1080.*" % name))
    if not found:
        sys.exit("no photographs in /usr/share/wallpapers: install plasma-workspace-wallpapers")
    return found


def ass_time(seconds):
    return "0:00:%05.2f" % seconds


def ass_script(w, h, lines, style, fonts):
    size = round(h * 0.05)
    head = [
        "[Script Info]", "ScriptType: v4.00+", f"PlayResX: {w}", f"PlayResY: {h}",
        "WrapStyle: 0", "ScaledBorderAndShadow: yes", "", "[V4+ Styles]",
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
        "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
        "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding",
        f"Style: Default,Noto Sans,{size},&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,"
        f"0,0,0,0,100,100,0,0,1,0,0,2,{w // 20},{w // 20},{round(h * 0.06)},1",
        "", "[Events]",
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
    ]
    events = []
    for i, text in enumerate(lines):
        t0, t1 = ass_time(i), ass_time(i + 1)
        font = fonts[i % len(fonts)]
        if style == "outline":
            tags = r"{\fn%s\bord%.1f\shad0}" % (font, max(2.0, size / 16))
            events.append(f"Dialogue: 1,{t0},{t1},Default,,0,0,0,,{tags}{text}")
        else:
            d = max(2, round(size / 14))
            shadow = r"{\fn%s\bord0\shad0\1c&H000000&\1a&H40&\blur%d}" % (font, max(2, size // 10))
            events.append(f"Dialogue: 0,{t0},{t1},Default,,{w // 20 + 2 * d},{w // 20},"
                          f"{round(h * 0.06) - d},,{shadow}{text}")
            events.append(f"Dialogue: 1,{t0},{t1},Default,,0,0,0,,{{\\fn{font}\\bord0\\shad0}}{text}")
    return "\n".join(head + events) + "\n"


def background(kind, w, h, photo, seed):
    """The ffmpeg input arguments and the filter that makes the background as [bg]."""
    if kind == "calm":
        source = (f"gradients=s={w}x{h}:c0=0x1d2b3a:c1=0x3d5a6e:c2=0x6e5a40:n=3:speed=0.01:"
                  f"r={FPS}:seed={seed}")
        return ["-f", "lavfi", "-i", source], "[0:v]null[bg]"
    if kind == "photo":
        motion = (f"scale={w * 13 // 10}:{h * 13 // 10},loop=loop=-1:size=1,"
                  f"zoompan=z='1.15+0.1*sin(on/40)':d=1:s={w}x{h}:fps={FPS}:"
                  f"x='(iw-iw/zoom)*(0.5+0.45*sin(on/30+{seed}))':"
                  f"y='(ih-ih/zoom)*(0.5+0.45*cos(on/45))',setsar=1")
        return ["-i", photo], f"[0:v]{motion}[bg]"
    # The same cells at both sizes (160x90 of them), so that 1080p shows the 720p picture.
    source = (f"life=s=160x90:mold=10:r={FPS}:ratio=0.4:seed={seed}:"
              f"death_color=#2040a0:life_color=#d0b040:mold_color=#40a040,"
              f"scale={w}:{h}:flags=bicubic")
    block = f"color=c=0xe8e4da:s={w // 4}x{round(h * 0.1)}:r={FPS}"
    return (["-f", "lavfi", "-i", source, "-f", "lavfi", "-i", block],
            f"[0:v][1:v]overlay=x='-w+(W+w)*mod(t\\,2.3)/2.3':y={round(h * 0.84)}:shortest=1[bg]")


def render(out, languages):
    os.makedirs(out, exist_ok=True)
    pictures = photos()
    with tempfile.TemporaryDirectory() as tmp:
        for lang in languages:
            rows = []
            seed = 10 * list(LINES).index(lang)
            fonts = FONTS.get(lang, LATIN_FONTS)
            for kind in ["calm", "photo", "busy"]:
                for style in STYLES:
                    for si, (w, h) in enumerate(SIZES):
                        seed += 1
                        picked = list(range(si, len(LINES[lang]), len(SIZES)))
                        lines = [LINES[lang][i] for i in picked]
                        ass = os.path.join(tmp, "s.ass")
                        with open(ass, "w", encoding="utf-8") as f:
                            f.write(ass_script(w, h, lines, style, fonts))
                        inputs, graph = background(kind, w, h, pictures[seed % len(pictures)], seed)
                        video = os.path.join(tmp, "v.mp4")
                        subprocess.run(
                            ["ffmpeg", "-nostdin", "-v", "error", "-y"] + inputs +
                            ["-filter_complex", f"{graph};[bg]ass='{ass}',format=yuv420p[v]",
                             "-map", "[v]", "-t", str(len(lines)), "-r", str(FPS),
                             "-c:v", "libx264", "-preset", "veryfast", "-crf", "21", video],
                            check=True)
                        top, bottom = round(h * 0.70), round(h * 0.97)
                        picks = "+".join(f"eq(n\\,{k * FPS + FPS // 2 + j})"
                                         for k in range(len(lines)) for j in range(STEADY))
                        pattern = os.path.join(tmp, "f_%d.png")
                        subprocess.run(
                            ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", video, "-vf",
                             f"select='{picks}',crop={w}:{bottom - top}:0:{top}", "-vsync", "0",
                             pattern], check=True)
                        for k, i in enumerate(picked):
                            name = f"{lang}_{kind}_{style}_{h}p_{i:02d}"
                            for j in range(STEADY):
                                later = f".{j}" if j else ""
                                os.replace(pattern % (k * STEADY + j + 1),
                                           os.path.join(out, name + later + ".png"))
                            rows.append("\t".join([name, lang, kind, style, f"{h}p", LINES[lang][i]]))
            with open(os.path.join(out, f"manifest-{lang}.tsv"), "w", encoding="utf-8") as f:
                f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    render(sys.argv[1], sys.argv[2:] or list(LINES))
