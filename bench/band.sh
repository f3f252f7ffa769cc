#!/usr/bin/env bash
# Benchmarks of finding the subtitle band: two-hour videos against ffprobe reading their
# header, then the found band against the default bottom fifth on the test renders.
# Usage: bench/band.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
nice cmake --build build-bench -j 2 --target band_bench >/dev/null
build-bench/band_bench
nice cmake --build build-bench -j 2 --target band_choice_bench >/dev/null
build-bench/band_choice_bench
