#!/usr/bin/env bash
# Packs the built programs with CPack and checks the package as a user gets it: its files, its
# Depends (runtime libraries from dpkg-shlibdeps, no development packages), and the programs
# run from an unpacked copy, finding the models in the installed place, from another folder.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >cpack.log 2>&1) ||
  { tail -n 20 "$work/cpack.log"; fail "cpack could not make the package"; }
deb=$(ls "$work"/out/subtext_*_amd64.deb)

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/files"
for f in /usr/bin/subtext-batch /usr/bin/subtext-serve /usr/bin/subtext-local-ocr \
  /usr/share/subtext/models/rec.onnx /usr/share/subtext/models/det.onnx \
  /usr/share/subtext/models/keys.txt /usr/share/bash-completion/completions/subtext-batch \
  /usr/share/man/man1/subtext-batch.1.gz /usr/share/man/man1/subtext-serve.1.gz \
  /usr/share/man/man1/subtext-local-ocr.1.gz; do
  grep -q -x -F "$f" "$work/files" || fail "the package does not hold $f"
done
! grep -q -E '^/usr/bin/subtext$|_test|_bench|/include/' "$work/files" ||
  fail "the package holds files that are not the programs': $(grep -E '^/usr/bin/subtext$|_test|_bench|/include/' "$work/files" | head -n 3)"

depends=$(dpkg-deb -f "$deb" Depends)
# subtext-batch loads OpenCV's picture-file and window libraries only when it first calls them,
# so dpkg-shlibdeps does not see them in it: the package names them itself.
for lib in libc6 libavcodec59 libavformat59 libopencv-core406 libopencv-imgcodecs406 \
  libopencv-highgui406 libdnnl2 libicu72; do
  grep -q -E "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
! grep -q -E -- '-dev( |,|$)' <<<"$depends" || fail "Depends names a development package: $depends"

root="$work/root"
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/subtext-batch" --help >"$work/help" || fail "the unpacked subtext-batch --help failed"
grep -q -- '--models' "$work/help" || fail "subtext-batch --help does not list --models"
zcat "$root/usr/share/man/man1/subtext-batch.1.gz" | grep -q -- 'resume' ||
  fail "the man page of subtext-batch does not hold its options"

# Completion: the options come from the installed program's --help.
completions=$(bash -c 'source "$1"; COMP_WORDS=("$2" --resu); COMP_CWORD=1; _subtext_batch
  printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/subtext-batch" \
  "$root/usr/bin/subtext-batch")
[[ $completions == --resume ]] || fail "completing --resu gave '$completions'"

# A rendered video read from another folder, with the models of the unpacked copy.
font=$(fc-match -f '%{file}' 'Noto Sans CJK SC')
mkdir "$work/elsewhere"
ffmpeg -nostdin -v error -f lavfi -i "color=c=0x305070:s=640x360:r=25:d=4" \
  -vf "drawtext=fontfile=$font:text='包装里的字幕':fontsize=30:fontcolor=white:borderw=2:x=(w-tw)/2:y=h-60:enable='between(t,1,3)'" \
  -c:v libx264 -pix_fmt yuv420p "$work/elsewhere/v.mp4"
(cd "$work/elsewhere" && "$root/usr/bin/subtext-batch" -q v.mp4) ||
  fail "the unpacked subtext-batch could not read a video"
grep -q '包装里的字幕' "$work/elsewhere/v.srt" || fail "the subtitle was not read: $(cat "$work/elsewhere/v.srt")"
# Those were the unpacked models, not the build tree's: without one of them the program names
# the installed place.
rm "$root/usr/share/subtext/models/det.onnx"
if (cd "$work/elsewhere" && "$root/usr/bin/subtext-batch" -q v.mp4 2>"$work/err"); then
  fail "the unpacked subtext-batch read the video without its own models"
fi
grep -q -F "$root/usr/share/subtext/models/det.onnx" "$work/err" ||
  fail "without its models the unpacked program said: $(cat "$work/err")"
echo "package $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB, Depends: $depends"
