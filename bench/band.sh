#!/usr/bin/env bash
# Benchmark of finding the subtitle band: a two-hour video against ffprobe reading its header.
# Usage: bench/band.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
nice cmake --build build-bench -j 2 --target band_bench >/dev/null
build-bench/band_bench
