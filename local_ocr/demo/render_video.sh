#!/usr/bin/env bash
# Renders a 640x360 video over a moving test pattern with each line of LINES burned in as a
# subtitle for three seconds, white with a black outline, in the band the program reads by
# default (rows 292 to 329).
# Usage: render_video.sh LINES OUT.mp4
set -euo pipefail
lines=$1
out=$2
filters="hue=H=2*PI*t/10"
count=0
while IFS= read -r line || [[ -n $line ]]; do
  [[ -z $line ]] && continue
  start=$((count * 3))
  # drawtext's own escaping: backslash, colon, quote and comma would end the option.
  text=${line//\\/\\\\}
  text=${text//:/\\:}
  text=${text//\'/\\\'}
  text=${text//,/\\,}
  filters+=",drawtext=font='Noto Sans CJK SC':text='$text':fontsize=28:fontcolor=white"
  filters+=":borderw=2:bordercolor=black:x=(w-tw)/2:y=296"
  filters+=":enable='between(t,$start+0.2,$start+2.8)'"
  count=$((count + 1))
done <"$lines"
nice ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25" -t $((count * 3)) \
  -vf "$filters" -c:v libx264 -preset veryfast -pix_fmt yuv420p -crf 20 "$out"
