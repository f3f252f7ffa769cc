#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a while on a scratch copy of its seed corpus.
# Usage: fuzz/run.sh [seconds-per-target] [target...]   (default 60 s, all targets)
# Exits non-zero when a target finds something; its artifacts stay in build-fuzz/<target>/.
set -euo pipefail

bash "$(dirname "${BASH_SOURCE[0]}")/../scripts/setup.sh"
# libFuzzer comes with clang's runtime, which only fuzzing needs.
for p in clang libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$p"
  fi
done

seconds="${1:-60}"
shift || true
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
cxx="${CXX_FUZZ:-clang++}"

all_targets=(integer_rule rectangle credentials collector)
targets=("$@")
if ((${#targets[@]} == 0)); then targets=("${all_targets[@]}"); fi

# Each target is built from the few sources it exercises, so it does not wait on the parts
# of the program (the OCR client, video decoding) that it never reaches.
sources_of() {
  case "$1" in
    integer_rule) echo "src/entry/integer_rule.cc" ;;
    rectangle) echo "src/entry/dialogue.cc src/entry/integer_rule.cc src/common/text_encoding.cc" ;;
    credentials)
      echo "src/entry/credentials.cc src/entry/dialogue.cc src/entry/integer_rule.cc" \
        "src/common/text_encoding.cc" ;;
    collector) echo "src/run/subtitle_collector.cc src/common/text_encoding.cc" ;;
    *)
      echo "unknown target: $1 (one of: ${all_targets[*]})" >&2
      return 1
      ;;
  esac
}

mkdir -p "$out"
status=0
for target in "${targets[@]}"; do
  sources="$(sources_of "$target")"
  dir="$out/$target"
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  binary="$dir/${target}_fuzz"
  echo "== $target: building"
  # shellcheck disable=SC2086
  (cd "$root" && nice -n 19 "$cxx" -std=c++17 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Isrc -DSUBTEXT_PRODUCT_PAGE='"https://example.invalid"' \
    "fuzz/${target}_fuzz.cc" $sources $(pkg-config --cflags --libs icu-uc) -o "$binary")

  # A scratch copy, so that a run never grows the committed seeds.
  cp -R "$root/fuzz/corpus/$target/." "$dir/corpus/"
  echo "== $target: fuzzing for ${seconds}s"
  set +e
  (cd "$dir" && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    nice -n 19 "./${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$dir/" corpus >"$dir/log.txt" 2>&1)
  rc=$?
  set -e

  executions="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log.txt" |
    grep -o '[0-9]*$' | tail -n 1 || true)"
  artifacts="$(find "$dir" -maxdepth 1 -type f \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)"
  if ((rc != 0)) || [[ -n "$artifacts" ]]; then
    status=1
    echo "== $target: ${executions:-?} executions; FOUND something (exit $rc), see $dir/log.txt"
    if [[ -n "$artifacts" ]]; then echo "$artifacts" | sed 's/^/   /'; fi
  else
    echo "== $target: ${executions:-?} executions; nothing found"
  fi
done
exit "$status"
