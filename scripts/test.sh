#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs every test under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test -j "$jobs"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build-test -j "$jobs" --output-on-failure
