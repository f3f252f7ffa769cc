#!/usr/bin/env bash
# Benchmarks of the local OCR service: median wall and CPU time per subtitle band, per band cut
# from a 720p frame and per whole 720p frame, on the networks' default threads and on one; then the
# demo's accuracy on its rendered video.
# Usage: bench/local_ocr.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
nice cmake --build build-bench -j 2 --target local_ocr_bench >/dev/null
build-bench/local_ocr_bench
./demo | tail -2
