#!/usr/bin/env python3
"""Scores the style matrix of styles_render.py: one row per cell, for the default run and the
run given the right band, then the totals by style, background and shape.

Usage: styles_score.py WORK_DIR
Reads WORK_DIR/<cell>.json and the runs' WORK_DIR/<cell>.default.srt and <cell>.given.srt.
Cues are matched as placement_score.py matches them; exact means the text as drawn.
STYLES_VERBOSE=1 lists the missed and extra cues.
"""
import glob
import json
import os
import sys

from placement_score import read_srt, score

RUNS = ["default", "given"]


def main():
    work = sys.argv[1]
    totals = {}
    print("%-22s %-8s %7s %6s %5s %7s" % ("cell", "run", "found", "missed", "extra", "exact"))
    for path in sorted(glob.glob(os.path.join(work, "*.json"))):
        cell = os.path.basename(path)[:-5]
        truth = json.load(open(path, encoding="utf-8"))
        for run in RUNS:
            r = score(truth["cues"], read_srt(os.path.join(work, "%s.%s.srt" % (cell, run))))
            n = r["n"]
            print("%-22s %-8s %3d/%-3d %6d %5d %3d/%-3d" %
                  (cell, run, r["found"], n, n - r["found"], r["extra"], r["exact"], n))
            if os.environ.get("STYLES_VERBOSE"):
                for w in r["extras"]:
                    print("    extra %6d-%-6d %r" % (w["start_ms"], w["end_ms"], w["text"]))
            for key in [cell.split("-")[0], cell.split("-")[1], cell.split("-")[2], "all"]:
                t = totals.setdefault((run, key), [0, 0, 0, 0, 0])
                t[0] += n
                t[1] += r["found"]
                t[2] += r["extra"]
                t[3] += r["exact"]
                t[4] += r["found"] == n and r["extra"] == 0
    print()
    print("%-10s %-8s %9s %6s %5s %9s %11s" % ("totals", "run", "found", "missed", "extra",
                                               "exact", "clean cells"))
    # Styles, then backgrounds, then shapes, then all.
    groups = [[], [], [], ["all"]]
    for path in sorted(glob.glob(os.path.join(work, "*.json"))):
        for group, key in zip(groups, os.path.basename(path)[:-5].split("-")):
            if key not in group:
                group.append(key)
    keys = [key for group in groups for key in group]
    for key in keys:
        for run in RUNS:
            n, found, extra, exact, clean = totals[(run, key)]
            cells = sum(1 for p in glob.glob(os.path.join(work, "*.json"))
                        if key == "all" or key in os.path.basename(p)[:-5].split("-"))
            print("%-10s %-8s %4d/%-4d %6d %5d %4d/%-4d %5d/%-5d" %
                  (key, run, found, n, n - found, extra, exact, n, clean, cells))


if __name__ == "__main__":
    main()
