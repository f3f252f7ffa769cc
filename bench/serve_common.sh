# Shared by the benchmarks of subtext-serve, sourced from the repository's root: `build` is the
# build directory whose subtext-serve runs (BENCH_BUILD, or build-bench configured and built
# here), `work` a temporary folder removed at exit, and start_serve DIR starts the server on DIR
# (ended at exit), setting `server` to its process id and `address` to the address it prints.
build=${BENCH_BUILD:-build-bench}
if [[ -z ${BENCH_BUILD:-} ]]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  nice cmake --build build-bench -j 2 --target subtext-serve >/dev/null
fi
work=$(mktemp -d)
server=
trap 'rm -rf "$work"' EXIT
source batch/serve/start_server.sh
# The server on `dir`, ended before the folder is removed.
start_serve() {  # dir
  start_server "$build/subtext-serve" "$1"
  trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
}
