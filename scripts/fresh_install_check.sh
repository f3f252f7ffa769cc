#!/usr/bin/env bash
# Installs the Debian package in a new minimal Debian 12 root, as a user who only wants the tool
# would, and reads a video there from a folder with no source tree:
#   scripts/fresh_install_check.sh DEB [VIDEO]      (as root; a few minutes)
# The root is made with debootstrap once and kept in $FRESH_BASE (shared with the fresh-machine
# check); each run works on a copy. VIDEO defaults to a 12-second render with three subtitles.
# Prints the install's time, download and installed sizes, the subtitle file and one verdict
# line; exits 0 only if the package installed and its subtext-batch wrote the cues.
set -euo pipefail
deb=$(realpath "$1")
video=${2:-}
base=${FRESH_BASE:-/tmp/fresh-debian12}
command -v debootstrap >/dev/null || apt-get install -y --no-install-recommends debootstrap >/dev/null
if [ ! -d "$base/usr" ]; then
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | grep -v security | head -1)
  [ -n "$mirror" ] || mirror=$(awk '/^deb / && !/security/ {print $2; exit}' /etc/apt/sources.list)
  debootstrap --variant=minbase bookworm "$base" "$mirror" >/dev/null
  cp /etc/apt/sources.list.d/debian.sources "$base/etc/apt/sources.list.d/" 2>/dev/null || true
fi
run=$(mktemp -d)
cleanup() { umount -R "$run/r/proc" "$run/r/dev" 2>/dev/null || true; rm -rf "$run"; }
trap cleanup EXIT
cp -a "$base" "$run/r"
cp /etc/resolv.conf "$run/r/etc/resolv.conf"
cp "$deb" "$run/r/tmp/"
mkdir -p "$run/r/home/user/films"
if [ -n "$video" ]; then
  cp "$video" "$run/r/home/user/films/video.mp4"
else
  f=$(fc-match -f '%{file}' 'Noto Sans CJK SC')
  dt() { echo "drawtext=fontfile=$f:text='$1':fontsize=40:fontcolor=white:borderw=3:x=(w-tw)/2:y=h-90:enable='between(t,$2,$3)'"; }
  ffmpeg -nostdin -v error -f lavfi -i "gradients=s=1280x720:r=25:d=12:speed=0.02" \
    -vf "$(dt 第一句字幕 1 3.5),$(dt 然后是第二句 4.5 7),$(dt 最后一句话 8 11)" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$run/r/home/user/films/video.mp4"
fi
mount -t proc proc "$run/r/proc"; mount --rbind /dev "$run/r/dev"
in_root() { chroot "$run/r" /usr/bin/env DEBIAN_FRONTEND=noninteractive /bin/bash -lc "$1"; }
before=$(in_root "du -sk --exclude=/proc --exclude=/dev --exclude=/tmp / 2>/dev/null | cut -f1")
start=$(date +%s); rc=0
in_root "apt-get update -qq && apt-get install -y --no-install-recommends /tmp/$(basename "$deb")" \
  >"$run/install.log" 2>&1 || rc=$?
secs=$(( $(date +%s) - start ))
download=$(sed -n 's/^Need to get \([^ ]* [kMG]*B\).*/\1/p' "$run/install.log" | tail -n 1)
tail -n 3 "$run/install.log"
after=$(in_root "du -sk --exclude=/proc --exclude=/dev --exclude=/tmp / 2>/dev/null | cut -f1")
echo "fresh install: apt install took ${secs}s, downloaded ${download:-?}, the root grew by $(( (after - before) / 1024 )) MiB; package $(du -k "$deb" | cut -f1) KiB"
[ "$rc" = 0 ] || { echo "fresh install: apt install failed (exit $rc)"; exit 1; }
start=$(date +%s); rc=0
in_root "cd /home/user/films && subtext-batch video.mp4" \
  >"$run/run.log" 2>&1 || rc=$?
secs=$(( $(date +%s) - start ))
tail -n 3 "$run/run.log"
srt="$run/r/home/user/films/video.srt"
cues=$(grep -c -- '-->' "$srt" 2>/dev/null || true)
[ -f "$srt" ] && { echo "--- video.srt"; head -n 20 "$srt"; }
echo "fresh install: subtext-batch from /home/user/films exit $rc after ${secs}s; video.srt holds ${cues:-0} cues"
[ "${cues:-0}" -gt 0 ]
