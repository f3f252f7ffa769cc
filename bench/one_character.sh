#!/usr/bin/env bash
# How many one-character subtitle bands the local engine reads right (bench/one_character/):
# 34 characters in 4 CJK fonts, over grey and over a photograph. Prints right, nothing and
# wrong per background, and every band not read right.
# Usage: bench/one_character.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
nice cmake --build build-bench -j 2 --target ocr_styles_bench >/dev/null

work=build-bench/one_character
rm -rf "$work"
python3 bench/one_character/render.py "$work/pictures"
build-bench/ocr_styles_bench "$work/pictures" >"$work/engine.jsonl"
python3 bench/one_character/score.py "$work/pictures" "$work/engine.jsonl"
