#!/usr/bin/env python3
"""Writes the ffmpeg filter script and the expected cues of the subtext-batch benchmark video.

Usage: batch_render.py LINES SECONDS FILTER_OUT EXPECTED_OUT
One subtitle every four seconds of video: shown 2.6 s, then a gap, except that every fifth one
follows the previous one directly (a replacement with no empty band between). Text files for
drawtext land beside FILTER_OUT.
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
for i in range(count):
    text = lines[i % len(lines)]
    start = 4 * i + 0.3
    end = 4 * i + 2.9
    if i % 5 == 4:  # directly after the previous one
        start = expected[-1]["to"] + 0.01
    path = os.path.join(here, "line%03d.txt" % i)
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
with open(filter_out, "w", encoding="utf-8") as f:
    f.write(",\n".join(filters))
with open(expected_out, "w", encoding="utf-8") as f:
    json.dump(expected, f, ensure_ascii=False)
