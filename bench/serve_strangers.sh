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
build=${BENCH_BUILD:-build-bench}
if [[ -z ${BENCH_BUILD:-} ]]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  nice cmake --build build-bench -j 2 --target subtext-serve >/dev/null
fi
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/videos"
"$build/subtext-serve" "$work/videos" --no-open >"$work/out.txt" 2>&1 &
server=$!
address=
for _ in $(seq 1 100); do
  address=$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/out.txt" || true)
  [[ -n $address ]] && break
  sleep 0.1
done
[[ -n $address ]] || { echo "subtext-serve printed no address" >&2; exit 1; }
python3 bench/serve_strangers/measure.py "$address" "${1:-100}"
