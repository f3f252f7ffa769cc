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
chromium=${CHROMIUM:-$(command -v chromium || true)}
if [[ -z $chromium ]]; then
  echo "SKIPPED: chromium is not installed (bash scripts/setup.sh installs it)"
  exit 77
fi
if ! timeout 60 "$chromium" --headless=new --no-sandbox --disable-gpu --dump-dom about:blank \
  >/dev/null 2>&1; then
  echo "SKIPPED: chromium cannot start here ($chromium)"
  exit 77
fi
bash "$here/fetch_playwright.sh" "$work"

videos=$work/videos
rm -rf "$videos" "$work/screens"
mkdir -p "$videos" "$work/screens"
echo "not for the page" >"$work/secret.txt"
ln -sfn "$work/secret.txt" "$videos/escape.mp4"
echo "not a video" >"$videos/notes.mp4.txt"

# A photograph panned slowly, as a moving background (a plain moving gradient where Debian's
# wallpapers are missing); shrunk once first, so that each frame is only a crop of it.
photo=/usr/share/wallpapers/Autumn/contents/images/1920x1080.jpg
if [[ -f $photo ]]; then
  ffmpeg -hide_banner -loglevel error -y -i "$photo" -vf scale=960:540 "$work/photo.png"
else
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i gradients=s=960x540 -frames:v 1 "$work/photo.png"
fi
pan="crop=640:360:x='160+150*sin(t/3)':y='90+80*cos(t/4)'"

# The ASS file of `lines` ("start|end|text" with times in H:MM:SS.cc), in a subtitle style at
# `alignment` (2 bottom, 8 top) with `margin` pixels from the edge.
write_ass() {  # file alignment margin lines...
  local file=$1 alignment=$2 margin=$3
  shift 3
  {
    printf '[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n'
    printf '[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, OutlineColour, BackColour, Bold, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV\n'
    printf 'Style: Default,Noto Sans CJK SC,26,&H00FFFFFF,&H00000000,&H80000000,0,1,2,1,%s,20,20,%s\n\n' "$alignment" "$margin"
    printf '[Events]\nFormat: Layer, Start, End, Style, Text\n'
    for line in "$@"; do
      IFS='|' read -r start end text <<<"$line"
      printf 'Dialogue: 0,%s,%s,Default,%s\n' "$start" "$end" "$text"
    done
  } >"$file"
}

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

render() {  # ass seconds rate out
  ffmpeg -hide_banner -loglevel error -y -loop 1 -framerate "$3" -t "$2" -i "$work/photo.png" \
    -vf "$pan,ass=$1" -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p "$4"
}
render "$work/short.ass" 13 25 "$videos/a_short.mp4"
render "$work/long.ass" 60 10 "$videos/b_long.mp4"

"$exe" "$videos" --no-open >"$work/server.out" 2>"$work/server.err" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
address=
for _ in $(seq 1 100); do
  address=$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/server.out" || true)
  [[ -n $address ]] && break
  sleep 0.1
done
if [[ -z $address ]]; then
  echo "subtext-serve printed no address:" >&2
  cat "$work/server.err" >&2
  exit 1
fi
CHROMIUM=$chromium node "$here/browser_test.mjs" "$address" "$work"
