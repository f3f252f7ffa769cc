#!/usr/bin/env python3
"""Scores the local engine's readings of the one-character bands (render.py): per background,
how many read exactly as their character, as nothing, or as something else (listed).
Usage: score.py PICTURES_DIR READINGS.jsonl
"""
import collections
import json
import os
import sys


def main():
    pictures, readings = sys.argv[1], sys.argv[2]
    counts = collections.defaultdict(collections.Counter)
    wrong = []
    with open(readings, encoding="utf-8") as f:
        for row in map(json.loads, f):
            name = row["name"]
            with open(os.path.join(pictures, name + ".txt"), encoding="utf-8") as t:
                truth = t.read().strip()
            read = "".join(line.strip() for line in row["lines"])
            background = name.split("_")[0]
            kind = "right" if read == truth else "nothing" if not read else "wrong"
            counts[background][kind] += 1
            counts["all"][kind] += 1
            if kind != "right":
                wrong.append("%s %s -> %r" % (name, truth, read))
    print("%-8s %6s %8s %6s" % ("", "right", "nothing", "wrong"))
    for background in sorted(counts):
        c = counts[background]
        print("%-8s %6d %8d %6d" % (background, c["right"], c["nothing"], c["wrong"]))
    for line in wrong:
        print("  " + line)


if __name__ == "__main__":
    main()
