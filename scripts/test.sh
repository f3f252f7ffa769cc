#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs every test under a virtual display:
# once in an optimised build and once with AddressSanitizer and UndefinedBehaviorSanitizer;
# in between, every fuzz target runs for 15 seconds. Every suite runs even when an earlier one
# failed, so one failure does not hide the others; the run ends with each suite's result and
# exits non-zero if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
jobs=$(nproc)
display=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")

passed=() failed=()
# suite NAME COMMAND...: runs one suite and records its result.
suite() {
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then passed+=("$name"); else failed+=("$name"); fi
}

optimised() {
  cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build build-test -j "$jobs" &&
    "${display[@]}" ctest --test-dir build-test -j "$jobs" --output-on-failure
}
suite "tests (optimised build)" optimised

# Every fuzz target builds and runs briefly on its seeds, so none can stop building unnoticed;
# a finding fails the run and its reproducer's path is printed. Long runs: fuzz/run.sh SECONDS.
suite "fuzz targets (15 s each)" bash fuzz/run.sh 15

sanitized() {
  # Qt and the X libraries keep some allocations until exit; only those are suppressed, so a
  # leak in the project's own code still fails the run.
  export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
  export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # The GStreamer and gphoto2 back ends unload their plugins before the leak check, which
  # leaves their allocations without a name to suppress; the sanitizer run does without them.
  export OPENCV_VIDEOIO_PRIORITY_GSTREAMER=0 OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSUBTEXT_SANITIZE=ON &&
    cmake --build build-asan -j "$jobs" &&
    "${display[@]}" ctest --test-dir build-asan -j "$jobs" --output-on-failure
}
suite "tests (sanitizer build)" sanitized

echo
for name in "${passed[@]}"; do echo "passed: $name"; done
for name in "${failed[@]}"; do echo "FAILED: $name"; done
echo "suites: ${#passed[@]} passed, ${#failed[@]} failed"
((${#failed[@]} == 0))
