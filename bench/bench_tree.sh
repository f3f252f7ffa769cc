# Sourced by the benchmarks that run subtext-batch.
# bench_batch OVERRIDE TARGET...: prints OVERRIDE when it is set (an executable given by the
# caller); otherwise sets the machine up, fetches the models, builds TARGET... in build-bench
# (Release, with the benchmarks) and prints build-bench/subtext-batch. Fails when a step fails.
bench_batch() {
  local override=$1
  shift
  if [[ -n $override ]]; then
    echo "$override"
    return
  fi
  bash scripts/setup.sh >/dev/null
  bash local_ocr/fetch_models.sh >/dev/null
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
  cmake --build build-bench --target "$@" >/dev/null
  echo build-bench/subtext-batch
}

# bench_work KEPT: sets `work` to the folder KEPT names (made when missing, kept after), or to a
# new temporary folder removed when the script exits.
bench_work() {
  work=${1:-$(mktemp -d)}
  [[ -n $1 ]] || trap 'rm -rf "$work"' EXIT
  mkdir -p "$work"
}

# measure NAME COMMAND...: runs COMMAND under /usr/bin/time, sampling its resident memory every
# MEASURE_EVERY seconds (default 5) into $work/NAME.rss ("seconds kib anon_kib file_kib": all of
# it, the anonymous part, the part mapped from files such as the libraries); leaves
# "wall cpu peak_kib" in $work/NAME.time. With MEASURE_FILE set to a file COMMAND reads in
# order (a video), each sample also gets how far into it COMMAND has read, in bytes (a fifth
# column, "-" while it is not open), so that memory can be told by the place in the video.
measure() {
  local name=$1 every=${MEASURE_EVERY:-5}
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/$name.time0" "$@" >/dev/null 2>"$work/$name.err" &
  local timer=$! child="" t=0
  : >"$work/$name.rss"
  local measured=""
  [[ -z ${MEASURE_FILE:-} ]] || measured=$(realpath "$MEASURE_FILE")
  while kill -0 "$timer" 2>/dev/null; do
    [[ -n $child ]] || child=$(pgrep -P "$timer" | head -1 || true)
    if [[ -n $child && -r /proc/$child/status ]]; then
      local at="" fd
      if [[ -n ${MEASURE_FILE:-} ]]; then
        at="-"
        for fd in "/proc/$child/fd/"*; do
          [[ $(readlink "$fd" 2>/dev/null) == "$measured" ]] || continue
          at=$(awk '/^pos:/ {print $2}' "/proc/$child/fdinfo/${fd##*/}" 2>/dev/null || echo -)
        done
      fi
      awk -v t="$t" -v at="$at" '/^VmRSS/ {r = $2} /^RssAnon/ {a = $2} /^RssFile/ {f = $2}
        END {if (r) print t, r, a, f, at}' "/proc/$child/status" >>"$work/$name.rss" || true
    fi
    sleep "$every"
    t=$((t + every))
  done
  wait "$timer" || true
  # A command that exits with an error (a run stopped on purpose) gets a line about its status
  # before the figures.
  tail -n 1 "$work/$name.time0" | awk '{printf "%.1f %.1f %d\n", $1, $2 + $3, $4}' \
    >"$work/$name.time"
}
