#!/usr/bin/env python3
"""Scores the subtitles subtext-batch wrote (as ffmpeg's ASS conversion of them) against the
rendered ones: each rendered subtitle is matched to the written cue that overlaps it most.

Usage: batch_score.py EXPECTED.json WRITTEN.ass
"""
import json
import sys


def distance(a, b):
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
            diagonal = above
    return row[-1]


def ass_ms(text):
    h, m, s = text.split(":")
    return round((int(h) * 3600 + int(m) * 60 + float(s)) * 1000)


expected = json.load(open(sys.argv[1], encoding="utf-8"))
written = []
for line in open(sys.argv[2], encoding="utf-8"):
    if line.startswith("Dialogue:"):
        fields = line[len("Dialogue:"):].strip().split(",", 9)
        written.append({"start": ass_ms(fields[1]), "end": ass_ms(fields[2]),
                        "text": fields[9].replace("\\N", "\n")})

exact = present = edits = chars = 0
start_errors, end_errors = [], []
for cue in expected:
    best, best_overlap = None, 0
    for w in written:
        overlap = min(w["end"], cue["end_ms"]) - max(w["start"], cue["start_ms"])
        if overlap > best_overlap:
            best, best_overlap = w, overlap
    chars += len(cue["text"])
    if best is None:
        edits += len(cue["text"])
        continue
    present += 1
    exact += best["text"] == cue["text"]
    edits += distance(cue["text"], best["text"])
    start_errors.append(abs(best["start"] - cue["start_ms"]))
    end_errors.append(abs(best["end"] - cue["end_ms"]))

n = len(expected)
print("subtitles rendered %d, written %d, present %d, exact %d" % (n, len(written), present, exact))
print("character error rate %.2f%%" % (100.0 * edits / max(chars, 1)))
if start_errors:
    print("start error mean %.0f ms, max %.0f ms" % (sum(start_errors) / len(start_errors), max(start_errors)))
    print("end error   mean %.0f ms, max %.0f ms" % (sum(end_errors) / len(end_errors), max(end_errors)))
