#!/usr/bin/env bash
# Builds deploy/Containerfile with Debian's podman (or buildah) and reads a rendered video with
# the image. The test pulls nothing: it skips (exit 77) with one line saying why where neither
# tool is installed or the base images are not on this machine. SUBTEXT_CONTAINER_PULL=1 lets
# the build pull them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if command -v podman >/dev/null; then
  tool=podman
elif command -v buildah >/dev/null; then
  tool=buildah
else
  echo "SKIP: neither podman nor buildah is installed (apt-get install podman)"
  exit 77
fi
pull=never
[[ ${SUBTEXT_CONTAINER_PULL:-} == 1 ]] && pull=missing
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
image=localhost/subtext-batch-test:$$
if ! "$tool" build --pull="$pull" -f "$top/deploy/Containerfile" -t "$image" "$top" \
  >"$work/build.log" 2>&1; then
  if grep -q -E 'image not known|not found|no such image|manifest unknown' "$work/build.log"; then
    echo "SKIP: $tool build --pull=$pull refused: $(grep -m 1 -E '^Error' "$work/build.log" ||
      tail -n 1 "$work/build.log") (base images are not on this machine; SUBTEXT_CONTAINER_PULL=1 pulls them)"
    exit 77
  fi
  tail -n 20 "$work/build.log"
  echo "FAIL: $tool could not build deploy/Containerfile"
  exit 1
fi
if [[ $tool == buildah ]]; then
  echo "built deploy/Containerfile with buildah; running the image needs podman"
  exit 0
fi
trap 'rm -rf "$work"; podman rmi -f "$image" >/dev/null 2>&1 || true' EXIT
printf '春天来了' >"$work/line.txt"
ffmpeg -nostdin -v error -f lavfi -i smptebars=size=640x360:rate=25 -t 3 \
  -vf "drawtext=font='Noto Sans CJK SC':textfile=$work/line.txt:fontsize=28:fontcolor=white:borderw=2:x=(w-tw)/2:y=h-h/10-th/2:enable='between(t,0.5,2.5)'" \
  -c:v libx264 -pix_fmt yuv420p "$work/v.mp4"
podman run --rm -v "$work:/w" "$image" -q --every 0.5 --report /w/r.jsonl -o /w/v.srt /w/v.mp4
grep -q '春天来了' "$work/v.srt" || { echo "FAIL: the image did not read the subtitle"; exit 1; }
grep -q '"status":"done"' "$work/r.jsonl" || { echo "FAIL: no report line"; exit 1; }
echo "the image built with $tool read the rendered video"
