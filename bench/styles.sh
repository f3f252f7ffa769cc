#!/usr/bin/env bash
# Benchmark of subtitle styles: the style matrix of bench/styles_render.py (ten libass styles,
# white and yellow, outline, none, soft shadow, box, glow, thin, heavy, dark on light, over a
# calm gradient, a panned photograph and a busy test pattern with shapes crossing the line, in
# 16:9 and 9:16), each cell 12 seconds with four Chinese lines and its truth beside it. Each cell
# is read by the default run (no option) and by the run given the right band (--region); the
# table gives found of rendered, missed, extra and exact texts per cell, then totals by style,
# background and shape, and the cells where every line was found with no extra cue.
# Usage: bench/styles.sh [cell...]   (a cell is STYLE-BACKGROUND-SHAPE, e.g. none-calm-wide)
# STYLES_WORK keeps the renders (and the outputs) in that directory for the next run;
# STYLES_BATCH runs that subtext-batch instead of building the benchmark tree;
# STYLES_VERBOSE=1 lists the extra cues.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_tree.sh
batch=$(bench_batch "${STYLES_BATCH:-}" subtext-batch)

bench_work "${STYLES_WORK:-}"
if ! ls "$work"/*.json >/dev/null 2>&1; then
  python3 bench/styles_render.py "$work" "$@" >/dev/null
fi

default_s=0 given_s=0
for truth in "$work"/*.json; do
  cell=$(basename "$truth" .json)
  [[ $# -eq 0 || " $* " == *" $cell "* ]] || continue
  video="$work/$cell.mp4"
  start=$(date +%s.%N)
  "$batch" -q -o "$work/$cell.default.srt" "$video" 2>/dev/null || true
  default_s=$(echo "$default_s + $(date +%s.%N) - $start" | bc)
  region=$(python3 -c 'import json,sys
print(",".join(map(str, json.load(open(sys.argv[1]))["bands"]["bottom"])))' "$truth")
  start=$(date +%s.%N)
  "$batch" -q --region "$region" -o "$work/$cell.given.srt" "$video" 2>/dev/null || true
  given_s=$(echo "$given_s + $(date +%s.%N) - $start" | bc)
done
python3 bench/styles_score.py "$work"
printf 'wall time: default %.1f s, given band %.1f s (machine shared)\n' "$default_s" "$given_s"
