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
# BENCH_WORK keeps the rendered video in that directory for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
bash scripts/setup.sh
bash local_ocr/fetch_models.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build-bench --target subtext-batch change_bench >/dev/null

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
build-bench/subtext-batch "$@" -o "$work/bench.srt" "$video" | tee "$work/summary.txt"
batch_s=$(echo "$(date +%s.%N) - $start" | bc)

printf 'ffmpeg -f null decode (%s threads)   %8.1f s\n' "$threads" "$ffmpeg_s"
printf 'subtext-batch %-22s %8.1f s\n' "$*" "$batch_s"
printf 'ratio subtext-batch / ffmpeg        %8.2f  (target <= 1.9)\n' \
  "$(echo "scale=4; $batch_s / $ffmpeg_s" | bc)"
ffmpeg -nostdin -v error -y -i "$work/bench.srt" -f ass "$work/bench.ass"
python3 bench/batch_score.py "$work/expected.json" "$work/bench.ass" 25
build-bench/change_bench decode "$video" | tee "$work/decode.txt"
for what in "decode every frame" "and the text print"; do
  printf '%-34s / ffmpeg %8.2f\n' "$what" \
    "$(echo "scale=4; $(grep "$what" "$work/decode.txt" | awk '{print $(NF-1)}') / $ffmpeg_s" | bc)"
done
