#!/usr/bin/env bash
# Benchmark of held subtitles that something crosses (bench/held_render.py): 1080p over testsrc2
# and over a panned photograph, each line held 2.6 s while a light disc and a dark bar pass
# behind it. A held line must be one cue with its right reading, however the frames read it;
# each row gives found of rendered, missed, extra and exact cues, as bench/placement.sh scores
# them, and the extra cues listed.
# Usage: bench/held.sh   HELD_WORK keeps the render for the next run; HELD_BATCH runs that
# subtext-batch instead of building the benchmark tree.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_tree.sh
batch=$(bench_batch "${HELD_BATCH:-}" subtext-batch)

bench_work "${HELD_WORK:-}"
[[ -s $work/held_photo.json ]] || python3 bench/held_render.py "$work"
for name in held_pattern held_photo; do
  "$batch" -q -o "$work/$name.default.srt" "$work/$name.mp4"
  PLACEMENT_VERBOSE=1 python3 bench/placement_score.py "$work/$name.json" default \
    "$work/$name.default.srt"
done
