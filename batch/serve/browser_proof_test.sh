#!/usr/bin/env bash
# Proofreading in the page, in a real browser against the real executable, on videos rendered
# here with libass subtitles over a moving photograph and a saved reading of each beside it:
# find and replace across the subtitles (the reading has the misreadings an engine makes),
# undone and saved; playing videos browsers cannot play as they are (MPEG-TS, AVI), from the
# copies the server makes in a private folder, removed when it ends (a long one while its copy
# is still being made); and reading the folder in
# the background, whose states survive a restart of the server.
# Exit status 77 (skipped) when chromium is missing or cannot start.
# Usage: batch/serve/browser_proof_test.sh SUBTEXT_SERVE WORK
set -euo pipefail
exe=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/browser_common.sh"

# What the picture shows; the saved reading has "Tom" read as "Torn" and 园 as 圆, the kind of
# error one fix corrects everywhere ("torn" itself is right).
write_ass "$work/proof.ass" 2 20 \
  "0:00:00.50|0:00:02.50|Hello Tom" \
  "0:00:03.00|0:00:05.00|Tom, the map is torn" \
  "0:00:05.50|0:00:07.50|我们一起去公园" \
  "0:00:08.00|0:00:10.00|Tom and Tom's dog"
render "$work/proof.ass" 11 25 "$videos/c_proof.mp4"
cat >"$videos/c_proof.srt" <<'SRT'
1
00:00:00,500 --> 00:00:02,500
Hello Torn

2
00:00:03,000 --> 00:00:05,000
Torn, the map is torn

3
00:00:05,500 --> 00:00:07,500
我们一起去公圆

4
00:00:08,000 --> 00:00:10,000
Torn and Torn's dog
SRT

# The same two lines in an MPEG-TS broadcast recording (H.264 and AAC: its streams are copied)
# and an old AVI (MPEG-4 Part 2 and MP3: encoded again), each with a tone for sound.
write_ass "$work/play.ass" 2 20 "0:00:00.50|0:00:02.50|Hello Tom" "0:00:03.00|0:00:05.50|我们一起去公园"
render "$work/play.ass" 6 25 "$work/play.mp4"
with_sound() {  # out codec options...
  local out=$1
  shift
  ffmpeg -hide_banner -loglevel error -y -i "$work/play.mp4" -f lavfi -i sine=frequency=440:d=6 \
    -shortest "$@" "$out"
}
with_sound "$videos/d_recording.ts" -c:v copy -c:a aac -f mpegts
with_sound "$videos/e_old.avi" -c:v mpeg4 -q:v 4 -c:a libmp3lame
for video in d_recording e_old; do
  printf '1\n00:00:00,500 --> 00:00:02,500\nHello Tom\n\n2\n00:00:03,000 --> 00:00:05,500\n我们一起去公园\n' \
    >"$videos/$video.srt"
done

echo "not a video" >"$videos/f_broken.mp4"

# Twenty seconds of an old AVI, whose copy the server's ffmpeg makes at the pace of playing
# (-re), so that playing it must start before the copy is whole.
write_ass "$work/long.ass" 2 20 \
  "0:00:00.50|0:00:04.00|The night train leaves at nine" \
  "0:00:08.00|0:00:11.00|Keep the tickets in your coat" \
  "0:00:14.00|0:00:19.00|我们一起去公园"
render "$work/long.ass" 20 25 "$work/long.mp4"
ffmpeg -hide_banner -loglevel error -y -i "$work/long.mp4" -f lavfi -i sine=frequency=330:d=20 \
  -shortest -c:v mpeg4 -q:v 4 -c:a libmp3lame "$videos/g_long.avi"
printf '1\n00:00:00,500 --> 00:00:04,000\nThe night train leaves at nine\n\n2\n00:00:08,000 --> 00:00:11,000\nKeep the tickets in your coat\n\n3\n00:00:14,000 --> 00:00:19,000\n我们一起去公园\n' \
  >"$videos/g_long.srt"
mkdir -p "$work/bin"
real_ffmpeg=$(command -v ffmpeg)
cat >"$work/bin/ffmpeg" <<SHIM
#!/bin/sh
case "\$*" in *g_long.avi*) exec "$real_ffmpeg" -re "\$@" ;; esac
exec "$real_ffmpeg" "\$@"
SHIM
chmod +x "$work/bin/ffmpeg"
export PATH=$work/bin:$PATH

# The server's temporary files go to a folder of the test's own, to see them removed.
mkdir -p "$work/tmp"
rm -rf "${work:?}/tmp/"*
export TMPDIR=$work/tmp
start_server "$exe" "$videos"
CHROMIUM=$chromium node "$here/browser_proof_test.mjs" "$address" "$work"
kill -TERM "$server"
wait "$server" || true
left=$(find "$work/tmp" -maxdepth 1 -name 'subtext-serve-*')
if [[ -n $left ]]; then
  echo "the server left its copies behind at exit: $left" >&2
  exit 1
fi
echo "the server removed its copies at exit"
start_server "$exe" "$videos"
CHROMIUM=$chromium node "$here/browser_proof_test.mjs" "$address" "$work" restarted
