#!/usr/bin/env python3
"""Renders one-character subtitle bands, the lines of Chinese dialogue an engine most often
reads as nothing: 34 characters, each in one of 4 CJK fonts, 28 px with an outline, centred in
640x72 bands, once over flat grey and once over a photograph. Writes NAME.png and NAME.txt (the
character) for each, and manifest.tsv (name, background, font) for ocr_styles_bench.
Usage: render.py OUT_DIR
"""
import os
import subprocess
import sys
import tempfile

CHARACTERS = "嗯啊哦喂吗好是对谁走快停来去哈呢吧呀哎唉咦嘿哇诶行滚坐看听说不要在我"
FONTS = ["Noto Sans CJK SC", "WenQuanYi Zen Hei", "AR PL UKai CN", "AR PL UMing CN"]
PHOTO = "/usr/share/wallpapers/Autumn/contents/images/1920x1080.jpg"
BACKGROUNDS = {
    "grey": "color=c=0x808080:s=640x72:r=1",
    # The bottom of the photograph scaled to 640x360, where subtitles sit.
    "photo": "movie={photo},scale=640:360,crop=640:72:0:268,loop=-1:1,fps=1".format(photo=PHOTO),
}


def ass_script():
    head = [
        "[Script Info]", "ScriptType: v4.00+", "PlayResX: 640", "PlayResY: 72", "",
        "[V4+ Styles]",
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
        "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
        "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding",
        "Style: Default,Arial,28,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,"
        "0,0,0,0,100,100,0,0,1,2,0,5,0,0,0,1",
        "", "[Events]",
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
    ]
    events = []
    for i, ch in enumerate(CHARACTERS):
        font = FONTS[i % len(FONTS)]
        events.append("Dialogue: 0,0:00:%02d.00,0:00:%02d.00,Default,,0,0,0,,{\\fn%s}%s"
                      % (i, i + 1, font, ch))
    return "\n".join(head + events) + "\n"


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    if not os.path.exists(PHOTO):
        sys.exit("render.py: %s is missing (Debian's plasma-workspace-wallpapers)" % PHOTO)
    manifest = []
    with tempfile.TemporaryDirectory() as tmp:
        ass = os.path.join(tmp, "one.ass")
        with open(ass, "w", encoding="utf-8") as f:
            f.write(ass_script())
        for background, source in BACKGROUNDS.items():
            # Frame k shows second k, halfway through its subtitle.
            subprocess.run(
                ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-vf",
                 "setpts=PTS+0.5/TB,ass=%s" % ass, "-frames:v", str(len(CHARACTERS)),
                 "-start_number", "0", os.path.join(out, background + "_%02d.png")],
                check=True)
            for i, ch in enumerate(CHARACTERS):
                name = "%s_%02d" % (background, i)
                with open(os.path.join(out, name + ".txt"), "w", encoding="utf-8") as f:
                    f.write(ch + "\n")
                manifest.append("%s\t%s\t%s" % (name, background, FONTS[i % len(FONTS)]))
    with open(os.path.join(out, "manifest.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
