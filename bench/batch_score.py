#!/usr/bin/env python3
"""Scores the subtitles subtext-batch wrote (as ffmpeg's ASS conversion of them) against the
rendered ones: each rendered subtitle is matched to the written cue that overlaps it most.

Usage: batch_score.py EXPECTED.json WRITTEN.ass [FPS, default 25]
"""
import json
import sys

from scoring import distance, error_rate, read_ass_cues

expected = json.load(open(sys.argv[1], encoding="utf-8"))
written = read_ass_cues(sys.argv[2])

exact = present = edits = chars = short_found = 0
frame_ms = 1000.0 / float(sys.argv[3]) if len(sys.argv) > 3 else 40.0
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
    short = cue["to"] - cue["from"] < 0.5
    short_found += short

n = len(expected)
print("subtitles rendered %d, written %d, present %d, exact %d" % (n, len(written), present, exact))
print("character error rate %.2f%%" % (error_rate(edits, chars)))
if start_errors:
    print("start error mean %.0f ms, max %.0f ms" % (sum(start_errors) / len(start_errors), max(start_errors)))
    print("end error   mean %.0f ms, max %.0f ms" % (sum(end_errors) / len(end_errors), max(end_errors)))


def quantile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


if start_errors:
    shorts = sum(1 for cue in expected if cue["to"] - cue["from"] < 0.5)
    print("short subtitles (under 0.5 s) rendered %d, present %d" % (shorts, short_found))
    # ASS times are in centiseconds: an error up to half of one is rounding, not a frame.
    both = start_errors + end_errors
    within = sum(1 for e in both if e <= frame_ms + 5)
    print("start error median %.1f, 90th percentile %.1f frames" %
          (quantile(start_errors, 0.5) / frame_ms, quantile(start_errors, 0.9) / frame_ms))
    print("end error   median %.1f, 90th percentile %.1f frames" %
          (quantile(end_errors, 0.5) / frame_ms, quantile(end_errors, 0.9) / frame_ms))
    print("boundaries within one frame %d of %d (%.0f%%)" % (within, len(both), 100.0 * within / len(both)))
