#!/usr/bin/env bash
# Benchmarks of a run on a 1280x720 H.264 video: decode-only run against ffmpeg, the cost of
# one sample with and without the loopback HTTPS service, and peak memory.
# Usage: bench/run.sh [seconds of video, default 180]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build-bench --target run_bench https_request_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
video="$work/bench.mp4"
ffmpeg -v error -f lavfi -i "testsrc2=size=1280x720:rate=30" -t "$seconds" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p "$video"

threads=$(nproc)
start=$(date +%s.%N)
ffmpeg -v error -threads "$threads" -i "$video" -f null -
ffmpeg_s=$(echo "$(date +%s.%N) - $start" | bc)

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
out=$(xvfb-run -a -s "-screen 0 1920x1080x24" build-bench/run_bench "$video")
echo "$out"
run_ms=$(echo "$out" | awk '/sampling nothing/ {print $(NF-5)}')
printf 'ffmpeg decode (%s threads)                     %9.0f ms\n' "$threads" "$(echo "$ffmpeg_s * 1000" | bc)"
printf 'decode-only run / ffmpeg                       %9.2f\n' "$(echo "scale=4; $run_ms / ($ffmpeg_s * 1000)" | bc)"
echo
build-bench/https_request_bench
