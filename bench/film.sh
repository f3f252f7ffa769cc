#!/usr/bin/env bash
# A film end to end: a two-hour 1080p H.264 video (a panned photograph, about 1,600 libass
# subtitles short and long, a second layer at the top for five minutes, a channel logo all along)
# read with the defaults. Prints, beside ffmpeg decoding the same file in the same invocation:
# wall and CPU time, peak resident memory and its peak in the first and in the second half of
# the run and of the video (memory must not grow with the length of the video), where in the
# video the peak was first reached, the memory at the end;
# found/exact/extra lines and boundaries; and what resuming costs after a stop at 75%.
# Usage: bench/film.sh [seconds of video, default 7200]
# BENCH_WORK keeps the rendered film in that directory for the next run (rendering takes about
# half an hour on two cores, and goes on from where a stopped render left off); BENCH_BATCH runs
# that subtext-batch instead of building one;
# FILM_RESUME=no leaves out the stopped and resumed runs (the other half of the bench's time).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_tree.sh
seconds=${1:-7200}
batch=$(bench_batch "${BENCH_BATCH:-}" subtext-batch)
bench_work "${BENCH_WORK:-}"
video="$work/film.mp4"

if [[ ! -s $video ]]; then
  python3 bench/film_render.py local_ocr/demo/subtitles.txt "$seconds" "$work/film.ass" \
    "$work/expected.json"
  # A minute of a photograph panned slowly, looped under the subtitles: the loop is decoded,
  # not drawn again, which keeps the render to the encoder's cost.
  photo=/usr/share/wallpapers/Autumn/contents/images/2560x1440.jpg
  ffmpeg -nostdin -v error -y -framerate 25 -i "$photo" \
    -vf "loop=loop=-1:size=1:start=0,setpts=N/25/TB,crop=1920:1080:x='320+319*sin(t*2*PI/60)':y='180+179*sin(t*2*PI/30)'" \
    -t 60 -r 25 -c:v libx264 -preset veryfast -crf 20 -g 250 -pix_fmt yuv420p "$work/pan.mp4"
  # Drawn ten minutes at a time, each piece kept once whole, so that a render stopped part way
  # (it takes the better part of an hour) goes on from the last whole piece; then joined without
  # encoding again. Each piece starts the loop afresh: ten minutes hold the minute-long pan whole.
  piece=600
  : >"$work/pieces.txt"
  for ((from = 0; from < seconds; from += piece)); do
    part="$work/piece-$from.mp4"
    length=$((seconds - from < piece ? seconds - from : piece))
    if [[ ! -s $part ]]; then
      ffmpeg -nostdin -v error -y -stream_loop -1 -i "$work/pan.mp4" -t "$length" \
        -vf "setpts=PTS+$from/TB,ass=$work/film.ass,setpts=PTS-STARTPTS" \
        -c:v libx264 -preset ultrafast -crf 24 -g 250 -pix_fmt yuv420p -f mp4 "$part.part"
      mv "$part.part" "$part"
    fi
    echo "file '$part'" >>"$work/pieces.txt"
  done
  ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$work/pieces.txt" -c copy -f mp4 "$video.part"
  mv "$video.part" "$video"
  rm -f "$work"/piece-*.mp4
fi

measure ffmpeg ffmpeg -nostdin -v error -i "$video" -f null -
read -r ffmpeg_wall ffmpeg_cpu ffmpeg_peak <"$work/ffmpeg.time"
MEASURE_FILE=$video measure straight "$batch" -q -o "$work/straight.srt" "$video"
read -r wall cpu peak <"$work/straight.time"
# Peaks of each half of the run, and the last sample (the end of the video).
read -r first_half second_half last < <(awk '{t[NR]=$1; m[NR]=$2} END {
  h = t[NR] / 2; a = 0; b = 0
  for (i = 1; i <= NR; i++) if (t[i] <= h) { if (m[i] > a) a = m[i] } else if (m[i] > b) b = m[i]
  print a, b, m[NR] }' "$work/straight.rss")
# Peaks of each half of the video (the run's halves are not the video's: the run begins with
# the band search) and the place in the video where the run's peak was first reached. A sample
# counts at the place its reader has reached in the file, mapped to the video's time by the
# packets' places; the frames decoded ahead of the one read (a second or so) are not told apart.
ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,pos -of csv=p=0 "$video" \
  >"$work/packets.csv"
read -r first_hour second_hour peak_at < <(python3 bench/film_memory.py "$work/packets.csv" \
  "$work/straight.rss" "$seconds")

# Stopped (SIGINT) when three quarters of the straight run's time have passed, then resumed.
resume=${FILM_RESUME:-yes}
if [[ $resume != no ]]; then
  rm -f "$work/resumed.srt" "$work/resumed.srt.state"
  stop_at=$(echo "$wall * 3 / 4" | bc -l)
  measure stopped timeout -s INT "$stop_at" "$batch" -q -o "$work/resumed.srt" "$video"
  read -r stopped_wall stopped_cpu _ <"$work/stopped.time"
  measure resumed "$batch" -q --resume -o "$work/resumed.srt" "$video"
  read -r resumed_wall resumed_cpu resumed_peak <"$work/resumed.time"
  same=$(cmp -s "$work/straight.srt" "$work/resumed.srt" && echo "equal" || echo "DIFFERENT")
fi

mib() { echo $(($1 / 1024)); }
ratio() { echo "scale=2; $1 / $2" | bc -l; }
printf 'video: %s s of 1080p H.264, %s lines drawn\n' "$seconds" \
  "$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$work/expected.json")"
printf 'ffmpeg -f null decode          wall %7.1f s  CPU %7.1f s  peak %5d MiB\n' \
  "$ffmpeg_wall" "$ffmpeg_cpu" "$(mib "$ffmpeg_peak")"
printf 'subtext-batch (defaults)       wall %7.1f s  CPU %7.1f s  peak %5d MiB\n' \
  "$wall" "$cpu" "$(mib "$peak")"
printf 'ratio to ffmpeg                wall %7s    CPU %7s\n' "$(ratio "$wall" "$ffmpeg_wall")" \
  "$(ratio "$cpu" "$ffmpeg_cpu")"
printf 'resident memory: peak of the first half %d MiB, of the second half %d MiB, at the end %d MiB\n' \
  "$(mib "$first_half")" "$(mib "$second_half")" "$(mib "$last")"
printf 'resident memory by the video: peak in its first half %d MiB, in its second half %d MiB; the peak first reached at %s s of it\n' \
  "$(mib "$first_hour")" "$(mib "$second_hour")" "$peak_at"
ffmpeg -nostdin -v error -y -i "$work/straight.srt" -f ass "$work/straight.ass"
python3 bench/film_score.py "$work/expected.json" "$work/straight.ass" 25
[[ $resume == no ]] || printf 'stopped at 75%%, then resumed:   wall %.1f + %.1f s, CPU %.1f + %.1f s (%s x straight); resumed peak %d MiB; output %s\n' \
  "$stopped_wall" "$resumed_wall" "$stopped_cpu" "$resumed_cpu" \
  "$(ratio "$(echo "$stopped_cpu + $resumed_cpu" | bc -l)" "$cpu")" "$(mib "$resumed_peak")" "$same"
