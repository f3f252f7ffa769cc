#!/usr/bin/env bash
# What it costs subtext-serve to make a copy the browser plays of a video it cannot play as it
# is: renders SECONDS (default 60) of 1080p (a panned photograph with a moving test pattern
# over it) as a broadcast recording (H.264 and AAC in MPEG-TS: its streams are copied), the same
# as MPEG-2 and MP2 in MPEG-TS and as MPEG-4 Part 2 and MP3 in AVI (both encoded again), has
# the server make each copy as the page asks for it, and prints the CPU seconds its ffmpeg
# took per minute of video, beside those of decoding the same video with ffmpeg alone (the
# reference, run here too) and their ratio.
# Usage: bench/serve_playable.sh [SECONDS]; BENCH_BUILD names a build directory whose
# subtext-serve to measure instead of configuring build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
source bench/serve_common.sh
mkdir "$work/videos"
photo=/usr/share/wallpapers/Autumn/contents/images/1920x1080.jpg
[[ -f $photo ]] || photo=$work/photo.png
[[ -f $photo ]] || ffmpeg -v error -f lavfi -i gradients=s=2400x1350 -frames:v 1 "$photo"
# One picture, one sound: each file below holds the same.
ffmpeg -nostdin -v error -y -loop 1 -framerate 25 -t "$seconds" -i "$photo" \
  -f lavfi -i "testsrc2=s=480x270:r=25:d=$seconds" -f lavfi -i "sine=frequency=440:d=$seconds" \
  -filter_complex "[0]scale=2400:1350,crop=1920:1080:x='240+200*sin(t/5)':y='135+100*cos(t/7)'[bg];[bg][1]overlay=x='100+t*20':y=700" \
  -map 0:v -map 2:a -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -c:a aac -b:a 128k \
  -f mpegts "$work/videos/a_broadcast.ts"
ffmpeg -nostdin -v error -y -i "$work/videos/a_broadcast.ts" -c:v mpeg2video -b:v 12M -c:a mp2 \
  -f mpegts "$work/videos/b_dvb.ts"
ffmpeg -nostdin -v error -y -i "$work/videos/a_broadcast.ts" -c:v mpeg4 -q:v 3 -c:a libmp3lame \
  "$work/videos/c_old.avi"

start_serve "$work/videos"
python3 bench/serve_playable/measure.py "$address" "$server" "$work/videos" "$seconds"
