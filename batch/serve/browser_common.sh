# The shared set-up of the page's browser tests, sourced by them with `here` (this folder) and
# `work` (their working folder) set: a chromium that starts (exit 77, skipped, when there is
# none), playwright-core, an empty `videos` folder and `work/screens`, a moving photograph to
# render subtitles over, and start_server (start_server.sh).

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

# A photograph panned slowly, as a moving background (a plain moving gradient where Debian's
# wallpapers are missing); shrunk once first, so that each frame is only a crop of it.
photo=/usr/share/wallpapers/Autumn/contents/images/1920x1080.jpg
mkdir -p "$work"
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

render() {  # ass seconds rate out
  ffmpeg -hide_banner -loglevel error -y -loop 1 -framerate "$3" -t "$2" -i "$work/photo.png" \
    -vf "$pan,ass=$1" -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p "$4"
}

source "$here/start_server.sh"
