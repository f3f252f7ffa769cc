#!/usr/bin/env bash
# The page of subtext-serve in a real browser (Debian's chromium, headless, driven by
# playwright-core) against the real executable, on videos rendered here with libass subtitles
# over a moving photograph. Screenshots of each main screen land in WORK/screens.
# Exit status 77 (skipped) when chromium is missing or cannot start.
# Usage: batch/serve/browser_test.sh SUBTEXT_SERVE WORK
set -euo pipefail
exe=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/browser_common.sh"
echo "not for the page" >"$work/secret.txt"
ln -sfn "$work/secret.txt" "$videos/escape.mp4"
echo "not a video" >"$videos/notes.mp4.txt"

# Short: five subtitles at the top, where the default band (the bottom fifth) misses them; the
# last one small and blurred, which the engine reads unsure of itself.
write_ass "$work/short.ass" 8 24 \
  "0:00:00.50|0:00:02.50|今天天气很好" \
  "0:00:03.00|0:00:05.00|我们一起去公园" \
  "0:00:05.50|0:00:07.50|晚上回家吃饭" \
  "0:00:08.00|0:00:10.00|明天见" \
  "0:00:10.50|0:00:12.50|{\\fs11\\blur2}周末去爬山吧"
# Long: a subtitle every three seconds at the bottom, long enough to stop midway.
long_lines=()
texts=(第一句字幕 第二句字幕 第三句字幕 第四句字幕 第五句字幕 第六句字幕 第七句字幕 第八句字幕 第九句字幕 第十句字幕)
for i in $(seq 0 19); do
  long_lines+=("0:00:$(printf '%02d' $((i * 3))).50|0:00:$(printf '%02d' $((i * 3 + 2))).50|${texts[$((i % 10))]}")
done
write_ass "$work/long.ass" 2 20 "${long_lines[@]}"

# Russian, which only a Tesseract pack reads: the page's language control chooses it.
write_ass "$work/russian.ass" 2 24 \
  "0:00:00.50|0:00:02.50|{\\fs32}Где ты был вчера?" \
  "0:00:03.00|0:00:05.00|{\\fs32}Мы едем домой." \
  "0:00:05.50|0:00:07.50|{\\fs32}Спокойной ночи"
render "$work/short.ass" 13 25 "$videos/a_short.mp4"
render "$work/long.ass" 60 10 "$videos/b_long.mp4"
render "$work/russian.ass" 8 25 "$videos/c_russian.mp4"

start_server "$exe" "$videos"
CHROMIUM=$chromium node "$here/browser_test.mjs" "$address" "$work"
