#!/usr/bin/env python3
"""Reads the bands of a manifest with Debian's tesseract command as it comes (its default page
segmentation, in the band's language), one process per language, and prints one JSON object
a band: {"name", "ms", "lines"}; ms is the language's run shared out over its bands. Bands of a
language whose pack is not installed (chi_sim for chi) are left out.
Usage: yardstick.py MANIFEST
"""
import json
import os
import subprocess
import sys
import tempfile
import time


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    manifest = sys.argv[1]
    folder = os.path.dirname(os.path.abspath(manifest))
    by_language = {}
    with open(manifest, encoding="utf-8") as f:
        for row in filter(str.strip, f):
            name, lang = row.split("\t")[:2]
            by_language.setdefault(lang, []).append(name)
    for lang, names in by_language.items():
        tess = "chi_sim" if lang == "chi" else lang
        if not os.path.exists(f"/usr/share/tesseract-ocr/5/tessdata/{tess}.traineddata"):
            print(f"yardstick.py: no Tesseract pack for {tess}; its bands are left out",
                  file=sys.stderr)
            continue
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as listing:
            listing.write("".join(os.path.join(folder, n + ".png") + "\n" for n in names))
            listing.flush()
            start = time.monotonic()
            run = subprocess.run(["tesseract", listing.name, "-", "-l", tess],
                                 capture_output=True, text=True)
            ms = 1000 * (time.monotonic() - start) / len(names)
        pages = run.stdout.split("\f") if run.returncode == 0 else []
        if len(pages) == len(names) + 1 and not pages[-1].strip():
            pages.pop()
        if len(pages) != len(names):
            print(f"yardstick.py: tesseract -l {tess} gave {len(pages)} pages for {len(names)} "
                  f"bands: {run.stderr.strip()[:200]}", file=sys.stderr)
            pages = [""] * len(names)
        for name, page in zip(names, pages):
            lines = [line.strip() for line in page.splitlines() if line.strip()]
            print(json.dumps({"name": name, "ms": ms, "lines": lines}, ensure_ascii=False))


if __name__ == "__main__":
    main()
