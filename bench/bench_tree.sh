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
