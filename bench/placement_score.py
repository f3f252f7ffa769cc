#!/usr/bin/env python3
"""Scores subtitle files against the truth of placement_render.py, one case per call.

Usage: placement_score.py TRUTH.json LABEL WRITTEN.srt [WRITTEN.srt...]
Several files are one run's output for the case (the given-band run reads each track's band
on its own). A truth cue is found when a written cue overlaps it in time and reads like it
(character error rate, spaces included, at most 0.34); each written cue matches one truth cue
at most, and a written cue that matches none is extra. Prints one table row: found, missed,
extra, exact texts (spaces and line breaks as drawn), character error rate of the found ones,
mean and largest start and end errors, and the count of 。！？ written where none is drawn.
"""
import json
import os
import re
import sys

from scoring import distance, error_rate


def srt_ms(text):
    h, m, rest = text.strip().split(":")
    s, ms = re.split("[,.]", rest)
    return ((int(h) * 60 + int(m)) * 60 + int(s)) * 1000 + int(ms)


def read_srt(path):
    cues = []
    try:
        blocks = open(path, encoding="utf-8").read().strip().split("\n\n")
    except FileNotFoundError:
        return cues
    for block in blocks:
        lines = block.split("\n")
        for i, line in enumerate(lines):
            if "-->" in line:
                a, b = line.split("-->")
                cues.append({"start_ms": srt_ms(a), "end_ms": srt_ms(b.split()[0]),
                             "text": "\n".join(lines[i + 1:])})
                break
    return cues


def score(truth_cues, written):
    """Matches written cues to truth cues; returns the counts and errors the table prints."""
    used = set()
    found = exact = edits = chars = added_marks = 0
    start_err, end_err = [], []
    for cue in truth_cues:
        # The closest text, and among equal texts (one line in two layers) the longest overlap.
        best, best_key = None, (0.34, 0)
        for k, w in enumerate(written):
            if k in used:
                continue
            overlap = min(w["end_ms"], cue["end_ms"]) - max(w["start_ms"], cue["start_ms"])
            if overlap <= 0:
                continue
            rate = distance(cue["text"], w["text"]) / max(len(cue["text"]), 1)
            if (rate, -overlap) <= best_key:
                best, best_key = k, (rate, -overlap)
        chars += len(cue["text"])
        if best is None:
            edits += len(cue["text"])
            continue
        used.add(best)
        w = written[best]
        found += 1
        exact += w["text"] == cue["text"]
        edits += distance(cue["text"], w["text"])
        added_marks += sum(w["text"].count(m) > cue["text"].count(m) for m in "。！？")
        start_err.append(abs(w["start_ms"] - cue["start_ms"]))
        end_err.append(abs(w["end_ms"] - cue["end_ms"]))
    return {"n": len(truth_cues), "found": found, "extra": len(written) - len(used),
            "exact": exact, "edits": edits, "chars": chars, "added_marks": added_marks,
            "start_err": start_err, "end_err": end_err,
            "extras": [w for k, w in enumerate(written) if k not in used]}


def main():
    truth = json.load(open(sys.argv[1], encoding="utf-8"))
    label = sys.argv[2]
    written = [c for path in sys.argv[3:] for c in read_srt(path)]
    r = score(truth["cues"], written)
    n, found, start_err, end_err = r["n"], r["found"], r["start_err"], r["end_err"]

    def mean(v):
        return sum(v) / len(v) if v else 0

    print("%-22s %-8s %3d/%-3d %6d %5d %5d/%-3d %6.1f%% %6.0f %6.0f %6.0f %6.0f %4d" %
          (truth["video"], label, found, n, n - found, r["extra"], r["exact"], n,
           error_rate(r["edits"], r["chars"]), mean(start_err), max(start_err or [0]),
           mean(end_err), max(end_err or [0]), r["added_marks"]))
    if os.environ.get("PLACEMENT_VERBOSE"):
        for w in r["extras"]:
            print("    extra %6d-%-6d %r" % (w["start_ms"], w["end_ms"], w["text"]))


if __name__ == "__main__":
    main()
