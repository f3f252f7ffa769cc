#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs every test under a virtual display:
# once in an optimised build and once with AddressSanitizer and UndefinedBehaviorSanitizer;
# in between, every fuzz target runs for 15 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
display=(xvfb-run -a -s "-screen 0 1280x1024x24")

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test -j "$jobs"
"${display[@]}" ctest --test-dir build-test -j "$jobs" --output-on-failure

# Every fuzz target builds and runs briefly on its seeds, so none can stop building unnoticed;
# a finding fails the run and its reproducer's path is printed. Long runs: fuzz/run.sh SECONDS.
bash fuzz/run.sh 15

# Qt and the X libraries keep some allocations until exit; only those are suppressed, so a
# leak in the project's own code still fails the run.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The GStreamer and gphoto2 back ends unload their plugins before the leak check, which leaves
# their allocations without a name to suppress; the sanitizer run does without them.
export OPENCV_VIDEOIO_PRIORITY_GSTREAMER=0 OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSUBTEXT_SANITIZE=ON
cmake --build build-asan -j "$jobs"
"${display[@]}" ctest --test-dir build-asan -j "$jobs" --output-on-failure
