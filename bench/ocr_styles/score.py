#!/usr/bin/env python3
"""Scores two engines' readings of a rendered set against its ground truth, side by side.

A reading is the engine's lines with white space removed (the peer puts spaces between the
boxes of a line) and empty lines dropped; it is exact when it equals the truth line for line.
The character error rate is the edit distance between reading and truth, lines joined by a
newline, over the characters of the truth, summed over a group (for a group of empty pictures,
the number of characters read). Times are medians per picture; a picture's time is the median
of its rounds when an engine's readings come as several files (comma-separated), the readings
those of the first.
Usage: score.py DIR ENGINE.jsonl[,...] PEER.jsonl[,...] [--misses]
"""
import json
import os
import statistics
import sys


def edit_distance(a, b):
    previous = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        current = [i]
        for j, cb in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ca != cb)))
        previous = current
    return previous[-1]


def normal(lines):
    return "\n".join(x for x in ("".join(line.split()) for line in lines) if x)


def load(paths):
    rounds = []
    for path in paths.split(","):
        with open(path, encoding="utf-8") as f:
            rounds.append({r["name"]: r for r in map(json.loads, filter(str.strip, f))})
    readings = rounds[0]
    for name, r in readings.items():
        r["ms"] = statistics.median(x[name]["ms"] for x in rounds)
    return readings


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100.0 * len(ordered)))]


def stats(rows, readings):
    exact = edits = chars = 0
    times = []
    for row in rows:
        got = normal(readings[row["name"]]["lines"])
        exact += got == row["truth"]
        edits += edit_distance(got, row["truth"])
        chars += len(row["truth"])
        times.append(readings[row["name"]]["ms"])
    # Over pictures without text the rate is undefined: count the characters read instead.
    return exact, 100.0 * edits / chars if chars else float(edits), statistics.median(times)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 3:
        sys.exit("usage: score.py DIR ENGINE.jsonl PEER.jsonl [--misses]")
    directory, engine, peer = args[0], load(args[1]), load(args[2])
    rows = []
    with open(os.path.join(directory, "manifest.tsv"), encoding="utf-8") as f:
        for line in filter(str.strip, f):
            name, style, background, size, kind = line.rstrip("\n").split("\t")
            with open(os.path.join(directory, name + ".txt"), encoding="utf-8") as t:
                truth = normal(t.read().splitlines())
            rows.append(dict(name=name, style=style, background=background, size=size,
                             kind=kind, truth=truth))

    print("%-22s %4s | %-22s | %-22s | %s" % ("", "", "engine", "peer", "engine vs peer"))
    print("%-22s %4s | %5s %6s %9s | %5s %6s %9s | %6s %7s %6s" % (
        "group", "n", "exact", "CER%", "median ms", "exact", "CER%", "median ms",
        "exact", "CER pts", "time"))

    def line(label, group):
        if not group:
            return
        e, p = stats(group, engine), stats(group, peer)
        print("%-22s %4d | %5d %6.2f %9.1f | %5d %6.2f %9.1f | %+6d %+7.2f %5.2fx" % (
            label, len(group), *e, *p, e[0] - p[0], e[1] - p[1], e[2] / p[2]))

    for key in ("style", "background", "size", "kind"):
        for value in dict.fromkeys(r[key] for r in rows):
            line(f"{key} {value}", [r for r in rows if r[key] == value])
        print()
    print("(style none: pictures without a subtitle; its CER columns count the characters read)")
    line("overall", rows)
    print()
    print("%-22s %4s | %-15s | %-15s | %s" % ("speed", "", "engine ms", "peer ms", "engine / peer"))
    print("%-22s %4s | %7s %7s | %7s %7s | %7s %7s" % (
        "", "n", "median", "p90", "median", "p90", "median", "p90"))
    for label, group in (
            ("band (any size)", [r for r in rows if r["kind"] == "band"]),
            ("720p frame", [r for r in rows if r["kind"] == "frame" and r["size"] == "720p"]),
            ("1080p frame", [r for r in rows if r["kind"] == "frame" and r["size"] == "1080p"])):
        if not group:
            continue
        e = [engine[r["name"]]["ms"] for r in group]
        p = [peer[r["name"]]["ms"] for r in group]
        em, ep, pm, pp = statistics.median(e), percentile(e, 90), statistics.median(p), percentile(p, 90)
        print("%-22s %4d | %7.1f %7.1f | %7.1f %7.1f | %6.2fx %6.2fx" % (
            label, len(group), em, ep, pm, pp, em / pm, ep / pp))

    if "--misses" in sys.argv:
        print()
        for r in rows:
            got_e = normal(engine[r["name"]]["lines"])
            got_p = normal(peer[r["name"]]["lines"])
            if got_e != r["truth"] or got_p != r["truth"]:
                show = lambda s: s.replace("\n", " | ") or "-"
                print(f"{r['name']:26} {r['style']:14} truth {show(r['truth'])}\n"
                      f"{'':41} engine {show(got_e)}\n{'':41} peer   {show(got_p)}")


if __name__ == "__main__":
    main()
