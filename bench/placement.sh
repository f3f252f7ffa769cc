#!/usr/bin/env bash
# Benchmark of where subtext-batch looks for subtitles: short renders that look like real videos
# (photographs panned and zoomed, subtitles drawn by libass at the bottom, the top, the middle of
# a vertical video, in a letterbox and its bar, two layers with their own timing, bilingual,
# fading, moving lower in a later shot, a raw H.264 stream; bench/placement_places.py adds
# captions changing height by shot, aligned lines, a short clip, two layers of one line,
# one-character lines), with logos, watermarks, a moving sign, a title, a running clock and a
# frame counter that are not subtitles. For each case, side by side: the run before the
# search (the bottom fifth of the frame, given with --region), the default run (no option) and
# the run given the right band with --region (each track's band read on its own).
# Columns: cues found of rendered, missed, extra, exact texts, character error rate (spaces
# included), start and end errors in ms (mean, max), 。！？ added where none is drawn.
# Usage: bench/placement.sh [case...]   PLACEMENT_WORK keeps the renders for the next run;
# PLACEMENT_VERBOSE=1 lists the extra cues.
set -euo pipefail
cd "$(dirname "$0")/.."
# PLACEMENT_BATCH runs that subtext-batch instead of building the benchmark tree.
source bench/bench_tree.sh
batch=$(bench_batch "${PLACEMENT_BATCH:-}" subtext-batch)

bench_work "${PLACEMENT_WORK:-}"
if ! ls "$work"/*.json >/dev/null 2>&1; then
  python3 bench/placement_render.py "$work" "$@" >/dev/null
fi

printf '%-22s %-8s %7s %6s %5s %9s %7s %6s %6s %6s %6s %4s\n' case run found missed extra \
  exact cer start max end max 。！？
before_s=0 default_s=0 given_s=0
for truth in "$work"/*.json; do
  name=$(basename "$truth" .json)
  [[ $# -eq 0 || " $* " == *" $name "* ]] || continue
  video="$work/$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["video"])' "$truth")"
  # The bottom fifth, full width, as the default read before the search.
  fifth=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 \
    "$video" | awk -F, '{ y = int($2 / 5) * 4; print "0," y "," $1 "," y + int($2 / 5) }')
  start=$(date +%s.%N)
  "$batch" -q --region "$fifth" -o "$work/$name.before.srt" "$video" 2>/dev/null || true
  before_s=$(echo "$before_s + $(date +%s.%N) - $start" | bc)
  start=$(date +%s.%N)
  "$batch" -q -o "$work/$name.default.srt" "$video" 2>"$work/$name.default.err" || true
  default_s=$(echo "$default_s + $(date +%s.%N) - $start" | bc)
  given=()
  start=$(date +%s.%N)
  while read -r track region; do
    "$batch" -q --region "$region" -o "$work/$name.given.$track.srt" "$video" 2>/dev/null || true
    given+=("$work/$name.given.$track.srt")
  done < <(python3 -c 'import json,sys
for t, b in json.load(open(sys.argv[1]))["bands"].items(): print(t, ",".join(map(str, b)))' "$truth")
  given_s=$(echo "$given_s + $(date +%s.%N) - $start" | bc)
  python3 bench/placement_score.py "$truth" before "$work/$name.before.srt"
  python3 bench/placement_score.py "$truth" default "$work/$name.default.srt"
  python3 bench/placement_score.py "$truth" given "${given[@]}"
done
printf 'wall time: bottom fifth %.1f s, default %.1f s, given band %.1f s (machine shared)\n' \
  "$before_s" "$default_s" "$given_s"
