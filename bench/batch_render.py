#!/usr/bin/env python3
"""Writes the ffmpeg filter script and the expected cues of the subtext-batch benchmark video.

Usage: batch_render.py LINES SECONDS FILTER_OUT EXPECTED_OUT
One subtitle every four seconds of video: shown 2.6 s, then a gap, except that every fifth one
follows the previous one directly (a replacement with no empty band between). In 20 of the
gaps, spread over the video, a short line is shown for 0.2 to 0.4 s (5 to 10 frames), as fast
dialogue shows them. Text files for drawtext land beside FILTER_OUT.
"""
import json
import os
import sys

lines_file, seconds, filter_out, expected_out = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
lines = [l.strip() for l in open(lines_file, encoding="utf-8") if l.strip()]
fps = 25
here = os.path.dirname(os.path.abspath(filter_out))
filters, expected = [], []
count = int(seconds // 4)
SHORT = ["来吧", "试试", "好的", "走吧", "等等", "快跑", "是我", "真的吗", "不行", "谢谢",
         "再见", "小心", "对不起", "没事", "看这里", "别动", "听着", "跟我来", "当然", "明白"]
# Gaps with room for a short line: not before a subtitle that follows directly, not after the last.
gaps = [i for i in range(count - 1) if (i + 1) % 5 != 4]
short_after = set(gaps[k * len(gaps) // len(SHORT)] for k in range(min(len(SHORT), len(gaps))))


def add(text, start, end, name):
    path = os.path.join(here, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    filters.append(
        "drawtext=font='Noto Sans CJK SC':textfile='%s':fontsize=48:fontcolor=white"
        ":borderw=3:bordercolor=black:x=(w-tw)/2:y=h-h/10-th/2"
        ":enable='between(t,%.3f,%.3f)'" % (path, start, end))
    # drawtext shows the frames whose time lies within [start, end].
    first = -(-round(start * fps * 1000) // 1000) / fps
    expected.append({"text": text, "from": start, "to": end,
                     "start_ms": round(1000 * first),
                     "end_ms": round(1000 * (int(end * fps) + 1) / fps)})


shorts = 0
for i in range(count):
    text = lines[i % len(lines)]
    start = 4 * i + 0.3
    end = 4 * i + 2.9
    if i % 5 == 4:  # directly after the previous one
        start = expected[-1]["to"] + 0.01
    add(text, start, end, "line%03d.txt" % i)
    if i in short_after:
        short_start = end + 0.45
        add(SHORT[shorts % len(SHORT)], short_start, short_start + 0.2 + 0.01 * (shorts % 21),
            "short%03d.txt" % shorts)
        shorts += 1
with open(filter_out, "w", encoding="utf-8") as f:
    f.write(",\n".join(filters))
with open(expected_out, "w", encoding="utf-8") as f:
    json.dump(expected, f, ensure_ascii=False)
