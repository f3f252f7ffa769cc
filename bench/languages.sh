#!/usr/bin/env bash
# How well subtext-batch's local engine reads subtitles in other languages (bench/languages/):
# bands rendered with libass in each language over calm, panned-photograph and busy
# backgrounds, outlined and soft-shadowed, at 720p and 1080p, read by the engine in the band's
# language as subtext-batch reads a held line (the band's frame and
# the two after it made one; `build-bench/languages_bench --single` reads the frame alone) and,
# on the same frames, by Debian's tesseract command as it comes (the yardstick).
# Prints exact lines and CER per language, background and style for both, the spaces kept
# between words (also by the Chinese engine on the English bands), the time per band, and
# every band not read exactly. About 10 minutes on 2 idle cores.
# Usage: bench/languages.sh [LANG...]   (default: chi eng fra spa deu rus vie jpn kor)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
nice cmake --build build-bench -j 2 --target languages_bench >/dev/null

work=build-bench/languages
rm -rf "$work"
mkdir -p "$work/bands"
languages=("$@")
[ ${#languages[@]} -gt 0 ] || languages=(chi eng fra spa deu rus vie jpn kor)
printf '%s\n' "${languages[@]}" | xargs -P 2 -I{} python3 bench/languages/render.py "$work/bands" {}
cat "$work"/bands/manifest-*.tsv >"$work/bands/manifest.tsv"
build-bench/languages_bench "$work/bands/manifest.tsv" >"$work/engine.jsonl"
python3 bench/languages/yardstick.py "$work/bands/manifest.tsv" >"$work/yardstick.jsonl"
chinese=()
if [ -f "$work/bands/manifest-eng.tsv" ]; then
  build-bench/languages_bench "$work/bands/manifest-eng.tsv" chi >"$work/chinese_on_eng.jsonl"
  chinese=("$work/chinese_on_eng.jsonl")
fi
python3 bench/languages/score.py "$work/bands" "$work/engine.jsonl" "$work/yardstick.jsonl" \
  "${chinese[@]}"
