#!/usr/bin/env bash
# Benchmark of subtext-batch on a 10-minute 1080p H.264 video with about 150 burned-in
# subtitles and 20 short ones (0.2 to 0.4 s) rendered here: wall time against ffmpeg decoding
# the same file (same run, as a ratio), engine calls and reused samples, accuracy (subtitles
# found, exact subtitles, character error rate, start and end errors in frames), and what
# following every frame costs: decoding every frame converting only the band, and the text
# print of each frame, against the same ffmpeg run.
# Usage: bench/batch.sh [seconds of video, default 600] [extra subtext-batch options...]
# BENCH_BACKGROUND picks another ffmpeg source for the background (default testsrc2, which moves
# everywhere in the band at every sample; "gradients=seed=1:speed=0.002" drifts slowly, like a
# calm scene), and
# BENCH_WORK keeps the rendered video in that directory for the next run, and BENCH_BATCH runs
# that subtext-batch instead of building the benchmark tree. The default run (which first finds
# where the subtitles are) is timed against a run given the right band with --region, in the
# same invocation: their ratio is the cost of the search.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
batch=${BENCH_BATCH:-build-bench/subtext-batch}
if [[ -z ${BENCH_BATCH:-} ]]; then
  bash scripts/setup.sh
  bash local_ocr/fetch_models.sh
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
  cmake --build build-bench --target subtext-batch change_bench >/dev/null
fi

work=${BENCH_WORK:-$(mktemp -d)}
[[ -n ${BENCH_WORK:-} ]] || trap 'rm -rf "$work"' EXIT
video="$work/bench.mp4"
if [[ ! -s $video ]]; then
  python3 bench/batch_render.py local_ocr/demo/subtitles.txt "$seconds" "$work/filters.txt" \
    "$work/expected.json"
  background=${BENCH_BACKGROUND:-testsrc2}
  [[ $background == *=* ]] && joint=: || joint==
  ffmpeg -nostdin -v error -y -f lavfi -i "$background${joint}size=1920x1080:rate=25" -t "$seconds" \
    -filter_script:v "$work/filters.txt" -c:v libx264 -preset veryfast -crf 20 \
    -pix_fmt yuv420p "$video"
fi

threads=$(nproc)
start=$(date +%s.%N)
ffmpeg -nostdin -v error -threads "$threads" -i "$video" -f null -
ffmpeg_s=$(echo "$(date +%s.%N) - $start" | bc)
start=$(date +%s.%N)
"$batch" "$@" -o "$work/bench.srt" "$video" | tee "$work/summary.txt"
batch_s=$(echo "$(date +%s.%N) - $start" | bc)
# The right band: the lines' middle lies a tenth of the height above the bottom, 48-pixel text
# with its outline (given with --region, no search).
band="0,$((1080 * 9 / 10 - 45)),1920,$((1080 * 9 / 10 + 45))"
start=$(date +%s.%N)
"$batch" "$@" --region "$band" -o "$work/band.srt" "$video" | tee -a "$work/summary.txt"
band_s=$(echo "$(date +%s.%N) - $start" | bc)

printf 'ffmpeg -f null decode (%s threads)   %8.1f s\n' "$threads" "$ffmpeg_s"
printf 'subtext-batch %-22s %8.1f s\n' "$*" "$batch_s"
printf 'subtext-batch --region %-14s %8.1f s\n' "$band" "$band_s"
printf 'ratio subtext-batch / ffmpeg        %8.2f  (target <= 1.9)\n' \
  "$(echo "scale=4; $batch_s / $ffmpeg_s" | bc)"
printf 'ratio default / given band          %8.2f  (target <= 1.25)\n' \
  "$(echo "scale=4; $batch_s / $band_s" | bc)"
for run in bench band; do
  echo "$run:"
  ffmpeg -nostdin -v error -y -i "$work/$run.srt" -f ass "$work/$run.ass"
  python3 bench/batch_score.py "$work/expected.json" "$work/$run.ass" 25
done
build-bench/change_bench decode "$video" | tee "$work/decode.txt"
# The split of the run given the band: decoding, converting the band, the print, comparing
# prints, and what is left (the engine's readings and the rest), each as a share of ffmpeg.
for what in "nothing converted" "band only" "and the text print" "and comparing it"; do
  printf '%-34s / ffmpeg %8.2f\n' "$what" \
    "$(echo "scale=4; $(grep "$what" "$work/decode.txt" | awk '{print $(NF-1)}') / $ffmpeg_s" | bc)"
done
compared_s=$(grep "and comparing it" "$work/decode.txt" | awk '{print $(NF-1)}')
printf '%-34s / ffmpeg %8.2f\n' "the engine and the rest" \
  "$(echo "scale=4; ($band_s - $compared_s) / $ffmpeg_s" | bc)"
