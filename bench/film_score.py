#!/usr/bin/env python3
"""Scores a film's written subtitles (ffmpeg's ASS conversion of them) against the drawn ones,
where two layers may show lines at once: each drawn line is matched to the written cue, among
those overlapping it in time, whose text is nearest (then the longest overlap).

Usage: film_score.py EXPECTED.json WRITTEN.ass [FPS, default 25]
Found: a match within half the line's characters; exact: the same text; extra: written cues
that are no drawn line's match.
"""
import bisect
import json
import sys

from scoring import distance, error_rate, read_ass_cues

expected = json.load(open(sys.argv[1], encoding="utf-8"))
frame_ms = 1000.0 / float(sys.argv[3]) if len(sys.argv) > 3 else 40.0
written = read_ass_cues(sys.argv[2])
written.sort(key=lambda w: w["start"])
starts = [w["start"] for w in written]

found = exact = edits = chars = within = bounds = 0
matched = set()
for cue in expected:
    # Written cues are short; any that overlaps starts less than a minute before.
    first = bisect.bisect_left(starts, cue["start_ms"] - 60000)
    best, key = None, None
    for i in range(first, len(written)):
        w = written[i]
        if w["start"] >= cue["end_ms"]:
            break
        overlap = min(w["end"], cue["end_ms"]) - max(w["start"], cue["start_ms"])
        if overlap <= 0:
            continue
        k = (distance(cue["text"], w["text"]), -overlap)
        if key is None or k < key:
            best, key = i, k
    chars += len(cue["text"])
    if best is None or key[0] * 2 > len(cue["text"]):
        edits += len(cue["text"])
        continue
    matched.add(best)
    found += 1
    exact += key[0] == 0
    edits += key[0]
    for error in (written[best]["start"] - cue["start_ms"], written[best]["end"] - cue["end_ms"]):
        bounds += 1
        # ASS times are in centiseconds: an error up to half of one is rounding, not a frame.
        within += abs(error) <= frame_ms + 5

n = len(expected)
print("lines drawn %d, cues written %d" % (n, len(written)))
print("found %d (%.2f%%), exact %d, extra %d" % (found, 100.0 * found / max(n, 1), exact,
                                                 len(written) - len(matched)))
print("character error rate %.2f%%" % error_rate(edits, chars))
print("boundaries within one frame %d of %d (%.1f%%)" % (within, bounds, 100.0 * within / max(bounds, 1)))
