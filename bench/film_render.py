#!/usr/bin/env python3
"""Writes the subtitles (ASS, for libass) and the expected cues of the two-hour film benchmark.

Usage: film_render.py LINES SECONDS ASS_OUT EXPECTED_OUT
About one line every 4.8 s, as in a film: 20% short (0.3 to 0.8 s), 60% of 1.5 to 3.5 s, 20% of
4 to 6 s, with gaps of 0.5 to 4.5 s and now and then none (a replacement). Texts join the halves
of the given lines, so consecutive lines differ. Between 55% and 60% of the film a second
layer at the top of the frame shows other lines at the same time (a sign translated, a second
speaker). A channel logo stays in the top-left corner all along. Every time lies on a frame of
25 per second, and libass shows an event on the frames from its start up to, not including,
its end, so the expected times are the event's own.
"""
import json
import random
import sys

lines_file, seconds, ass_out, expected_out = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
lines = [l.strip() for l in open(lines_file, encoding="utf-8") if l.strip()]
heads = [l[: len(l) // 2] for l in lines]
tails = [l[len(l) // 2:] for l in lines]
SHORT = ["来吧", "试试", "好的", "走吧", "等等", "快跑", "是我", "真的吗", "不行", "谢谢",
         "再见", "小心", "对不起", "没事", "看这里", "别动", "听着", "跟我来", "当然", "明白"]
FPS = 25
rng = random.Random(7)


def on_frame(t):
    return round(t * FPS) / FPS


def ass_time(t):
    cs = round(t * 100)
    return "%d:%02d:%02d.%02d" % (cs // 360000, cs // 6000 % 60, cs // 100 % 60, cs % 100)


def text_after(previous):
    while True:
        r = rng.random()
        text = rng.choice(SHORT) if r < 0.2 else rng.choice(heads) + rng.choice(tails)
        if text != previous:
            return text, r


events, expected = [], []
t, previous = 1.0, ""
while True:
    text, r = text_after(previous)
    if r < 0.2:
        length = rng.uniform(0.3, 0.8)
    elif r < 0.8:
        length = rng.uniform(1.5, 3.5)
    else:
        length = rng.uniform(4.0, 6.0)
    start, end = on_frame(t), on_frame(t + length)
    if end > seconds - 1:
        break
    events.append("Dialogue: 0,%s,%s,Bottom,,0,0,0,,%s" % (ass_time(start), ass_time(end), text))
    expected.append({"text": text, "from": start, "to": end, "layer": "bottom",
                     "start_ms": round(start * 1000), "end_ms": round(end * 1000)})
    gap = 0 if rng.random() < 0.15 else rng.uniform(0.5, 4.5)
    t, previous = end + gap, text

# The second layer: lines of its own, at the top, for a stretch of the film.
t, previous = seconds * 0.55, ""
while t < seconds * 0.60:
    text, _ = text_after(previous)
    start, end = on_frame(t), on_frame(t + rng.uniform(2.0, 4.0))
    events.append("Dialogue: 0,%s,%s,Top,,0,0,0,,%s" % (ass_time(start), ass_time(end), text))
    expected.append({"text": text, "from": start, "to": end, "layer": "top",
                     "start_ms": round(start * 1000), "end_ms": round(end * 1000)})
    t, previous = end + rng.uniform(0.5, 1.5), text

events.append("Dialogue: 1,%s,%s,Logo,,0,0,0,,电影频道" % (ass_time(0), ass_time(seconds + 1)))
expected.sort(key=lambda cue: cue["start_ms"])

header = """[Script Info]
ScriptType: v4.00+
PlayResX: 1920
PlayResY: 1080
WrapStyle: 2

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Bottom,Noto Sans CJK SC,56,&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,3,1,2,40,40,60,1
Style: Top,Noto Sans CJK SC,48,&H0000FFFF,&H0000FFFF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,3,0,8,40,40,50,1
Style: Logo,Noto Sans CJK SC,40,&H60FFFFFF,&H60FFFFFF,&H60000000,&H80000000,1,0,0,0,100,100,0,0,1,2,0,7,50,50,40,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
"""
with open(ass_out, "w", encoding="utf-8") as f:
    f.write(header + "\n".join(events) + "\n")
json.dump(expected, open(expected_out, "w", encoding="utf-8"), ensure_ascii=False, indent=0)
print("%d lines (%d at the top), %d short" % (len(expected), sum(c["layer"] == "top" for c in expected),
                                             sum(c["to"] - c["from"] < 0.9 for c in expected)))
