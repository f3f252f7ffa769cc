#!/usr/bin/env bash
# Proofreading in the page, in a real browser against the real executable, on a video rendered
# here with libass subtitles over a moving photograph and a saved reading of it beside it, with
# the misreadings an engine makes: find and replace across its subtitles, undone and saved.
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

start_server "$exe" "$videos"
CHROMIUM=$chromium node "$here/browser_proof_test.mjs" "$address" "$work"
