#!/usr/bin/env bash
# Capacity of one subtext-batch worker, for planning a batch over many machines: a 1080p H.264
# video with a subtitle every four seconds over a drifting background (like a calm scene), read
# on ONE core (taskset), measured by /usr/bin/time: CPU seconds per second of video, hours of
# video per core-hour, and the largest resident memory. BENCH_BACKGROUND picks another ffmpeg
# source for the background: testsrc2 moves everywhere in the band, the worst case for reuse. In the same invocation, ffmpeg decoding
# the same file on the same core is the reference (a ratio), and a run interrupted half way
# (SIGINT) then resumed shows what resuming costs over reading straight through. Last, all cores
# of the machine: as many videos as cores read by one process in turn and by one process per
# video at once, in wall time (meaningful only on an otherwise idle machine).
# Usage: bench/batch_capacity.sh [seconds of video, default 300] [extra subtext-batch options...]
# BENCH_WORK keeps the rendered video in that directory for the next run; BENCH_BUILD names a
# build directory whose subtext-batch to measure instead of configuring build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
bash scripts/setup.sh
bash local_ocr/fetch_models.sh
build=${BENCH_BUILD:-build-bench}
if [[ -z ${BENCH_BUILD:-} ]]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
  cmake --build build-bench --target subtext-batch >/dev/null
fi

work=${BENCH_WORK:-$(mktemp -d)}
[[ -n ${BENCH_WORK:-} ]] || trap 'rm -rf "$work"' EXIT
video="$work/capacity.mp4"
if [[ ! -s $video ]]; then
  python3 bench/batch_render.py local_ocr/demo/subtitles.txt "$seconds" "$work/filters.txt" \
    "$work/expected.json"
  background=${BENCH_BACKGROUND:-gradients=seed=1:speed=0.002}
  [[ $background == *=* ]] && joint=: || joint==
  ffmpeg -nostdin -v error -y -f lavfi -i "$background${joint}size=1920x1080:rate=25" \
    -t "$seconds" -filter_script:v "$work/filters.txt" -c:v libx264 -preset veryfast -crf 20 \
    -pix_fmt yuv420p "$video"
fi

core=$(($(nproc) - 1))
# Prints "cpu_seconds max_rss_kib wall_seconds" of a command run on one core.
measure() {
  local log="$work/time.log"
  /usr/bin/time -v -o "$log" taskset -c "$core" "$@" >/dev/null 2>"$work/stderr.log" || true
  awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} /Maximum resident/ {m=$2}
    /Elapsed \(wall clock\)/ {n=split($2, p, ":"); w=0; for (i=1; i<=n; i++) w=w*60+p[i]}
    END {printf "%.2f %d %.2f\n", u+s, m, w}' "$log"
}

read -r ffmpeg_cpu ffmpeg_rss _ < <(measure ffmpeg -nostdin -v error -threads 1 -i "$video" -f null -)
read -r batch_cpu batch_rss batch_wall < <(measure "$build/subtext-batch" -q "$@" -o "$work/straight.srt" "$video")

# Interrupted when half the straight run's wall time has passed, then resumed.
rm -f "$work/resumed.srt" "$work/resumed.srt.state"
half=$(echo "$batch_wall / 2" | bc -l)
read -r first_cpu _ _ < <(measure timeout -s INT "$half" "$build/subtext-batch" -q "$@" -o "$work/resumed.srt" "$video")
readings=$(($(wc -l <"$work/resumed.srt.state") - 2))
read -r second_cpu _ _ < <(measure "$build/subtext-batch" -q --resume "$@" -o "$work/resumed.srt" "$video")
same=$(cmp -s "$work/straight.srt" "$work/resumed.srt" && echo "equal" || echo "DIFFERENT")

per_video_s=$(echo "$batch_cpu / $seconds" | bc -l)
printf 'video: %s s of 1080p H.264 over %s, subtext-batch %s, one core\n' "$seconds" \
  "${BENCH_BACKGROUND:-gradients}" "$*"
printf 'ffmpeg decode (1 thread)         %8.1f CPU s  %6d MiB\n' "$ffmpeg_cpu" $((ffmpeg_rss / 1024))
printf 'subtext-batch                    %8.1f CPU s  %6d MiB\n' "$batch_cpu" $((batch_rss / 1024))
printf 'ratio subtext-batch / ffmpeg     %8.2f\n' "$(echo "$batch_cpu / $ffmpeg_cpu" | bc -l)"
printf 'CPU s per s of video             %8.3f\n' "$per_video_s"
printf 'hours of video per core-hour     %8.2f\n' "$(echo "1 / $per_video_s" | bc -l)"
printf 'core-hours for 10,000 h of video %8.0f\n' "$(echo "10000 * $per_video_s" | bc -l)"
printf 'interrupted + resumed            %8.1f CPU s (%.1f + %.1f; %s readings kept), %.2f x straight; output %s\n' \
  "$(echo "$first_cpu + $second_cpu" | bc -l)" "$first_cpu" "$second_cpu" "$readings" \
  "$(echo "($first_cpu + $second_cpu) / $batch_cpu" | bc -l)" "$same"

# All cores: as many videos as the machine has cores (links to the same file under their own
# names), read by one process one after the other (its decoding and reading threads share the
# cores) and by one process per video at once (as xargs -P, GNU parallel or --shard run them).
cores=$(nproc)
rm -rf "$work/all" && mkdir -p "$work/all/in_turn" "$work/all/at_once"
for i in $(seq 1 "$cores"); do ln "$video" "$work/all/video$i.mp4"; done
elapsed() {
  local start
  start=$(date +%s.%N)
  "$@" >/dev/null
  echo "$(date +%s.%N) - $start" | bc -l
}
in_turn=$(elapsed "$build/subtext-batch" -q "$@" --output-dir "$work/all/in_turn" "$work"/all/video*.mp4)
read_at_once() {
  local each
  for each in "$work"/all/video*.mp4; do
    "$build/subtext-batch" -q "$@" --output-dir "$work/all/at_once" "$each" &
  done
  wait
}
at_once=$(elapsed read_at_once "$@")
for way in in_turn at_once; do
  wall=${!way}
  same=equal
  for each in "$work/all/$way"/*.srt; do cmp -s "$each" "$work/straight.srt" || same=DIFFERENT; done
  printf 'all %d cores, %-8s %d videos in %6.1f s: %6.1f video hours per machine-hour; output %s\n' \
    "$cores" "${way/_/ }" "$cores" "$wall" "$(echo "$cores * $seconds / $wall" | bc -l)" "$same"
done
