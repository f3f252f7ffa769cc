#!/usr/bin/env python3
"""Renders a varied set of subtitle pictures with their ground truth, for scoring OCR engines.

Each of 12 short videos (4 frame sizes x 3 backgrounds: plain, busy, bright and moving) carries
subtitles in 4 styles (white or yellow text with an outline, white text on a translucent box,
white text with a soft shadow and no outline) and 4 CJK fonts, with a light object sliding
behind the text. The videos are encoded with H.264 at a usual streaming quality; frames are then
taken from the middle of each subtitle (and of one gap without a subtitle), whole and as the
subtitle band a user would select. Beside every picture NAME.png lies NAME.txt with the lines it
shows, one a line; manifest.tsv lists name, style, background, size, kind (band or frame).
Usage: render.py OUT_DIR
"""
import os
import subprocess
import sys
import tempfile

SIZES = [(640, 360), (854, 480), (1280, 720), (1920, 1080)]
FONTS = ["Noto Sans CJK SC", "WenQuanYi Zen Hei", "AR PL UKai CN", "AR PL UMing CN"]
STYLES = ["white_outline", "yellow_outline", "box", "shadow"]
FPS = 12
SLOTS = 6  # seconds per video; one subtitle a second, one of them left empty

BACKGROUNDS = {
    "plain": "color=c=0x34465a:s={w}x{h}:r={fps}",
    "busy": ("life=s={lw}x{lh}:mold=10:r={fps}:ratio=0.4:seed=7:death_color=#2040a0:"
             "life_color=#f0d060:mold_color=#40a040,scale={w}:{h}:flags=bicubic"),
    "bright": ("gradients=s={w}x{h}:c0=0xffffff:c1=0xfff2b0:c2=0xb0e0ff:c3=0xffd0e0:n=4:"
               "speed=0.02:r={fps}:seed=3"),
}

# Subtitle lines with the punctuation, digits and Latin letters films carry. A line holding
# "|" is shown as two lines.
TEXTS = [
    "这个iPhone是谁的？", "别担心，我会照顾好自己的。", "2035年，我们又见面了！",
    "她问我：“你还爱我吗？”", "等一下……我马上就来！", "今天是3月15日，星期五。",
    "你去过北京、上海和广州吗？", "我们明天早上8点出发", "对不起，我不是故意的。",
    "这是我的WiFi密码：abc123", "快跑！他们追上来了！", "我只有5分钟时间……",
    "谢谢你一直陪着我", "这件事情你别告诉妈妈。", "火车晚点了20分钟",
    "你为什么不早点告诉我？", "我想去看看外面的世界。", "请把门关上，外面很冷。",
    "他说：“明天见。”", "第1集 新的开始", "我们在KTV唱了一晚上歌",
    "总共是368块钱。", "那天晚上下着大雨|我一个人走回了家", "你好|好久不见！",
    "这是我们第一次见面吗？", "我会一直等你回来的！", "电话号码是13800138000",
    "小心！前面有车！", "我们去吃火锅吧？", "你听说了吗？公司要搬家了。",
    "如果有一天我不在了|你要好好照顾自己", "一、二、三，开始！",
]


def ass_colour(rgb, alpha=0):
    r, g, b = rgb
    return "&H%02X%02X%02X%02X" % (alpha, b, g, r)


def ass_script(w, h, events):
    """An ASS script drawing `events` (start second, text, style, font, size) in pixels."""
    head = [
        "[Script Info]", "ScriptType: v4.00+", f"PlayResX: {w}", f"PlayResY: {h}",
        "WrapStyle: 2", "ScaledBorderAndShadow: yes", "", "[V4+ Styles]",
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
        "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
        "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding",
        "Style: Default,Arial,20,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,"
        "0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,1",
        "", "[Events]",
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
    ]
    lines = []
    white, black, yellow = (255, 255, 255), (0, 0, 0), (255, 230, 40)
    for start, text, style, font, size in events:
        t0 = "0:00:%05.2f" % start
        t1 = "0:00:%05.2f" % (start + 1)
        body = text.replace("|", r"\N")
        margin_v = round(h * 0.103 - (size - h * 0.064) / 2)
        outline = max(1.5, size / 18)
        base = r"{\fn%s\fs%d\bord%.1f\shad0\1c%s\3c%s}" % (
            font, size, outline, ass_colour(white), ass_colour(black))
        if style == "yellow_outline":
            base = base.replace(ass_colour(white), ass_colour(yellow), 1)
        elif style == "box":
            # An opaque box (border style 3) in the outline colour, made half transparent.
            base = r"{\fn%s\fs%d\bord%.1f\shad0\1c%s\3c%s\3a&H70&}" % (
                font, size, size / 6, ass_colour(white), ass_colour(black))
        elif style == "shadow":
            base = r"{\fn%s\fs%d\bord0\shad0\1c%s}" % (font, size, ass_colour(white))
            d = max(2, round(size / 14))
            blur = r"{\fn%s\fs%d\bord0\shad0\1c%s\1a&H30&\blur%d}" % (
                font, size, ass_colour(black), max(2, round(size / 10)))
            lines.append(f"Dialogue: 0,{t0},{t1},Default,,{2 * d},0,{margin_v - d},,{blur}{body}")
        layer_style = "Box" if style == "box" else "Default"
        lines.append(f"Dialogue: 1,{t0},{t1},{layer_style},,0,0,{margin_v},,{base}{body}")
    box_style = ("Style: Box,Arial,20,&H00FFFFFF,&H00FFFFFF,&H70000000,&H70000000,"
                 "0,0,0,0,100,100,0,0,3,4,0,2,0,0,0,1")
    head.insert(head.index("[Events]") - 1, box_style)
    return "\n".join(head + lines) + "\n"


def band_rows(h, two_lines):
    """The rows a user selects for the subtitle: the program's default region, scaled."""
    if two_lines:
        return round(h * 0.70), round(h * 0.93)
    return round(h * 292 / 360), round(h * 330 / 360)


def render(out):
    os.makedirs(out, exist_ok=True)
    manifest = []
    counter = 0
    with tempfile.TemporaryDirectory() as tmp:
        for si, (w, h) in enumerate(SIZES):
            for bi, (bg_name, bg) in enumerate(BACKGROUNDS.items()):
                video_index = si * len(BACKGROUNDS) + bi
                events, slots = [], []
                empty_slot = (video_index * 5 + 2) % SLOTS
                for slot in range(SLOTS):
                    if slot == empty_slot:
                        slots.append(("", "none"))
                        continue
                    k = video_index * SLOTS + slot
                    text = TEXTS[(k * 7) % len(TEXTS)]
                    style = STYLES[(k + video_index) % len(STYLES)]
                    font = FONTS[(k // 2 + si) % len(FONTS)]
                    size = round(h * (0.058 + 0.012 * ((k * 5) % 7) / 6))
                    events.append((slot, text, style, font, size))
                    slots.append((text, style))
                ass = os.path.join(tmp, f"v{video_index}.ass")
                with open(ass, "w", encoding="utf-8") as f:
                    f.write(ass_script(w, h, events))
                video = os.path.join(tmp, f"v{video_index}.mp4")
                source = bg.format(w=w, h=h, lw=w // 8, lh=h // 8, fps=FPS)
                # A light block slides behind the subtitles, across the band, once a slot.
                thing = f"color=c=0xf4f0e6:s={w // 4}x{round(h * 0.12)}:r={FPS}"
                graph = (f"[0][1]overlay=x='-w+(W+w)*mod(t\\,1.3)/1.3':y={round(h * 0.8)}:"
                         f"shortest=1,ass='{ass}',format=yuv420p")
                subprocess.run(
                    ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-f", "lavfi",
                     "-i", thing, "-filter_complex", graph, "-t", str(SLOTS), "-c:v", "libx264",
                     "-preset", "veryfast", "-crf", "24", video], check=True)
                picks = "+".join(f"eq(n\\,{slot * FPS + FPS // 2})" for slot in range(SLOTS))
                pattern = os.path.join(tmp, f"v{video_index}_%d.png")
                subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", video, "-vf",
                                f"select='{picks}'", "-vsync", "0", pattern], check=True)
                for slot, (text, style) in enumerate(slots):
                    frame = pattern % (slot + 1)
                    lines = [t for t in text.split("|") if t]
                    tag = f"{h}p_{bg_name}_{counter:03d}"
                    counter += 1
                    name = f"{tag}_frame"
                    os.replace(frame, os.path.join(out, name + ".png"))
                    write_truth(out, name, lines)
                    manifest.append((name, style, bg_name, f"{h}p", "frame"))
                    y1, y2 = band_rows(h, len(lines) > 1)
                    x1, x2 = round(w * 36 / 640), round(w * 598 / 640)
                    name = f"{tag}_band"
                    subprocess.run(
                        ["ffmpeg", "-v", "error", "-y", "-i", os.path.join(out, tag + "_frame.png"),
                         "-vf", f"crop={x2 - x1}:{y2 - y1}:{x1}:{y1}",
                         os.path.join(out, name + ".png")], check=True)
                    write_truth(out, name, lines)
                    manifest.append((name, style, bg_name, f"{h}p", "band"))
    with open(os.path.join(out, "manifest.tsv"), "w", encoding="utf-8") as f:
        for row in manifest:
            f.write("\t".join(row) + "\n")


def write_truth(out, name, lines):
    with open(os.path.join(out, name + ".txt"), "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: render.py OUT_DIR")
    render(sys.argv[1])
