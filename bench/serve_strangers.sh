#!/usr/bin/env bash
# Whether the page's own requests get in while other programs hold the server's connections:
# the time the page's request (/api/videos with its key) takes with no one else connected (the
# reference), then with STRANGERS (default 100) connections open that sent a byte and nothing
# more, and with strangers opening new connections all the while. Prints each time and its
# ratio to the reference.
# Usage: bench/serve_strangers.sh [STRANGERS]; BENCH_BUILD names a build directory whose
# subtext-serve to measure instead of configuring build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/serve_common.sh
mkdir "$work/videos"
start_serve "$work/videos"
python3 bench/serve_strangers/measure.py "$address" "${1:-100}"
