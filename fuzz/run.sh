#!/usr/bin/env bash
# Builds the fuzz targets with CMake (clang, libFuzzer, ASan and UBSan) and runs each for a
# while on a scratch copy of its seeds in fuzz/corpus/<target>/.
# Usage: fuzz/run.sh [seconds-per-target] [target...]   (default 60 s, every target)
# Exits non-zero when a target does not build or finds something; the reproducer (crash-*,
# leak-*, timeout-*, oom-*) and the log stay in build-fuzz/runs/<target>/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"

seconds="${1:-60}"
shift || true
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${FUZZ_JOBS:-$(nproc)}"

# -O1 -g is what libFuzzer is meant to be built with: fast enough, and readable stack traces.
cmake -S "$root" -B "$build" -G Ninja -DSUBTEXT_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
nice -n 19 cmake --build "$build" -j "$jobs" --target fuzz

mapfile -t all_targets <"$build/fuzz/targets.txt"
targets=("$@")
if ((${#targets[@]} == 0)); then targets=("${all_targets[@]}"); fi

status=0
for target in "${targets[@]}"; do
  if [[ ! " ${all_targets[*]} " == *" $target "* ]]; then
    echo "unknown target: $target (one of: ${all_targets[*]})" >&2
    exit 2
  fi
  dir="$build/runs/$target"
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  # A scratch copy, so that a run never grows the committed seeds.
  cp -R "$root/fuzz/corpus/$target/." "$dir/corpus/"
  echo "== $target: fuzzing for ${seconds}s"
  set +e
  (cd "$dir" && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    nice -n 19 "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=20 \
    -print_final_stats=1 -artifact_prefix="$dir/" corpus >"$dir/log.txt" 2>&1)
  rc=$?
  set -e

  executions="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log.txt" |
    grep -o '[0-9]*$' | tail -n 1 || true)"
  artifacts="$(find "$dir" -maxdepth 1 -type f \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)"
  if ((rc != 0)) || [[ -n "$artifacts" ]]; then
    status=1
    echo "== $target: ${executions:-?} executions; FOUND something (exit $rc), see $dir/log.txt"
    if [[ -n "$artifacts" ]]; then echo "$artifacts" | sed 's/^/   reproducer: /'; fi
    tail -n 40 "$dir/log.txt" | sed 's/^/   | /'
  else
    echo "== $target: ${executions:-?} executions; nothing found"
  fi
done
exit "$status"
