#!/usr/bin/env bash
# Where subtext-batch's resident memory goes on one video, beside ffmpeg decoding the same file
# in the same invocation: the peak (the kernel's high-water mark), the peak of the anonymous part
# (the program's own data: frames, prints, the engine's weights and primitives) and of the part
# mapped from files (the libraries, shared with other processes but counted in each one's
# resident memory), and the memory at the end of the video. Sampled every second.
# Usage: bench/memory.sh VIDEO [subtext-batch options...]
# A cut of the film of bench/film.sh around its second layer shows both bands at once:
#   ffmpeg -ss 3900 -i film.mp4 -t 480 -c copy cut.mp4
# BENCH_BATCH runs that subtext-batch instead of building one; BENCH_WORK keeps the samples
# ($work/batch.rss: "seconds kib anon_kib file_kib").
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_tree.sh
video=${1:?usage: bench/memory.sh VIDEO [subtext-batch options...]}
shift
[[ -r $video ]] || { echo "bench/memory.sh: cannot read $video" >&2; exit 2; }
batch=$(bench_batch "${BENCH_BATCH:-}" subtext-batch)
bench_work "${BENCH_WORK:-}"
export MEASURE_EVERY=1

measure ffmpeg ffmpeg -nostdin -v error -i "$video" -f null -
measure batch "$batch" -q "$@" -o "$work/batch.srt" "$video"
read -r _ ffmpeg_cpu ffmpeg_peak <"$work/ffmpeg.time"
read -r wall cpu peak <"$work/batch.time"
# Peaks of the anonymous and file-mapped parts, and the last sample.
read -r anon file last < <(awk '$3 > a {a = $3} $4 > f {f = $4} {l = $2} END {print a, f, l}' \
  "$work/batch.rss")

mib() { echo $(($1 / 1024)); }
printf 'ffmpeg -f null decode   CPU %7.1f s  peak %5d MiB\n' "$ffmpeg_cpu" "$(mib "$ffmpeg_peak")"
printf 'subtext-batch %-9s CPU %7.1f s  peak %5d MiB (%s x ffmpeg), wall %.1f s\n' "$*" "$cpu" \
  "$(mib "$peak")" "$(echo "scale=2; $peak / $ffmpeg_peak" | bc -l)" "$wall"
printf 'subtext-batch peaks: anonymous %d MiB, mapped from files %d MiB; at the end %d MiB\n' \
  "$(mib "$anon")" "$(mib "$file")" "$(mib "$last")"
