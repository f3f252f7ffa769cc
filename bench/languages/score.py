#!/usr/bin/env python3
"""Scores bench/languages.sh: the engine in each band's language against the yardstick (Debian's
tesseract command as it comes, on the same bands), per language, background and style: exact
lines and character error rate (CER), with the ratio of the yardstick's character errors to the
engine's. Then spaces: for the languages written with spaces, the share of the drawn spaces
between words that the engine's text has, and the spaces it adds; the same for the Chinese
engine reading the English bands, when its readings are given. Then time per band, and every
band the engine did not read exactly.
Usage: score.py DIR ENGINE.jsonl YARDSTICK.jsonl [CHINESE_ON_ENGLISH.jsonl]
"""
import difflib
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from scoring import distance, error_rate  # noqa: E402

UNSPACED = {"chi", "jpn"}  # written without spaces between words: lines join with nothing


def load(path):
    with open(path, encoding="utf-8") as f:
        return {r["name"]: r for r in map(json.loads, filter(str.strip, f))}


def joined(lang, lines):
    return ("" if lang in UNSPACED else " ").join(line.strip() for line in lines)


def spaces(truth, text):
    """How many of the spaces of `truth` `text` keeps where they are, and how many it adds."""
    matcher = difflib.SequenceMatcher(None, truth, text, autojunk=False)
    kept = 0
    for block in matcher.get_matching_blocks():
        kept += truth[block.a:block.a + block.size].count(" ")
    added = max(0, text.count(" ") - kept)
    return kept, truth.count(" "), added


def table(title, rows, keys):
    print(title)
    print("| " + " | ".join(keys) + " |")
    print("|" + "---|" * len(keys))
    for row in rows:
        print("| " + " | ".join(str(row[k]) for k in keys) + " |")
    print()


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    out, engine, yardstick = sys.argv[1], load(sys.argv[2]), load(sys.argv[3])
    chinese = load(sys.argv[4]) if len(sys.argv) == 5 else {}
    bands = []
    for name in sorted(os.listdir(out)):
        if name.startswith("manifest-") and name.endswith(".tsv"):
            with open(os.path.join(out, name), encoding="utf-8") as f:
                for row in filter(str.strip, f):
                    bands.append(row.rstrip("\n").split("\t"))
    cells = {}
    failures = []
    for name, lang, kind, style, size, truth in bands:
        ours = joined(lang, engine.get(name, {}).get("lines", []))
        theirs = joined(lang, yardstick.get(name, {}).get("lines", []))
        for key in [(lang, kind, style), (lang, kind, "all"), (lang, "all", "all")]:
            c = cells.setdefault(key, {"n": 0, "chars": 0, "exact": 0, "edits": 0,
                                       "y_exact": 0, "y_edits": 0, "ms": []})
            c["n"] += 1
            c["chars"] += len(truth)
            c["exact"] += ours == truth
            c["edits"] += distance(truth, ours)
            if name in yardstick:
                c["y_n"] = c.get("y_n", 0) + 1
                c["y_chars"] = c.get("y_chars", 0) + len(truth)
                c["y_exact"] += theirs == truth
                c["y_edits"] += distance(truth, theirs)
                c["y_ours"] = c.get("y_ours", 0) + distance(truth, ours)
            c["ms"].append(engine.get(name, {}).get("ms", 0))
        if ours != truth:
            failures.append(f"{name}: {truth!r} -> {ours!r}")
    rows = []
    for (lang, kind, style), c in sorted(cells.items()):
        rows.append({
            "language": lang, "background": kind, "style": style, "bands": c["n"],
            "exact": "%d (%.0f%%)" % (c["exact"], 100.0 * c["exact"] / c["n"]),
            "CER": "%.1f%%" % error_rate(c["edits"], c["chars"]),
            "yardstick exact": ("%d (%.0f%%)" % (c["y_exact"], 100.0 * c["y_exact"] / c["y_n"])
                                if c.get("y_n") else "-"),
            "yardstick CER": ("%.1f%%" % error_rate(c["y_edits"], c["y_chars"])
                              if c.get("y_n") else "-"),
            "errors yardstick/engine": ("%.1f" % (c["y_edits"] / max(c["y_ours"], 1))
                                        if c.get("y_n") else "-"),
            "median ms per band": "%.0f" % statistics.median(c["ms"]),
        })
    table("Exact lines and CER, engine against yardstick (same bands)", rows, list(rows[0]))

    space_rows = []
    for label, readings, langs in [("engine", engine, None), ("chi engine on eng", chinese, {"eng"})]:
        if not readings:
            continue
        per = {}
        for name, lang, kind, style, size, truth in bands:
            if lang in UNSPACED or (langs and lang not in langs) or name not in readings:
                continue
            text = joined(lang, readings[name]["lines"])
            kept, drawn, added = spaces(truth, text)
            # Also over the bands whose letters were read right, spaces aside.
            letters_right = text.replace(" ", "") == truth.replace(" ", "")
            p = per.setdefault(lang, [0, 0, 0, 0, 0, 0])
            for i, value in enumerate([kept, drawn, added] + [v * letters_right for v in
                                                              (kept, drawn, added)]):
                p[i] += value
        for lang, p in sorted(per.items()):
            space_rows.append({
                "reader": label, "language": lang, "spaces drawn": p[1],
                "kept": "%d (%.1f%%)" % (p[0], 100.0 * p[0] / max(p[1], 1)), "added": p[2],
                "letters right: drawn": p[4],
                "kept ": "%d (%.1f%%)" % (p[3], 100.0 * p[3] / max(p[4], 1)), "added ": p[5]})
    if chinese:
        added = 0
        for name, lang, kind, style, size, truth in bands:
            if lang == "chi" and name in engine:
                added += joined(lang, engine[name]["lines"]).count(" ") - truth.count(" ")
        space_rows.append({"reader": "engine", "language": "chi", "spaces drawn": 0, "kept": "-",
                           "added": added, "letters right: drawn": 0, "kept ": "-",
                           "added ": "-"})
    if space_rows:
        table("Spaces between words", space_rows, list(space_rows[0]))
    if chinese:
        names = [b[0] for b in bands if b[1] == "eng" and b[0] in chinese and b[0] in engine]
        if names:
            ours = statistics.median(engine[n]["ms"] for n in names)
            theirs = statistics.median(chinese[n]["ms"] for n in names)
            print("Time per English band (median): Tesseract %.0f ms, the Chinese engine %.0f ms "
                  "(%.2f times)\n" % (ours, theirs, ours / max(theirs, 1e-9)))
    print("Bands not read exactly:")
    for line in failures:
        print("  " + line)


if __name__ == "__main__":
    main()
