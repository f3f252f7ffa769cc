# start_server EXE DIR: starts subtext-serve EXE on DIR (ended when the sourcing script exits),
# its output in $work/server.out and server.err, and sets `server` to its process id and
# `address` to the address it prints; exits 1 when it prints none. Sourced by the page's
# browser tests and the server's benchmarks, with `work` set.
start_server() {  # exe dir
  "$1" "$2" --no-open >"$work/server.out" 2>"$work/server.err" &
  server=$!
  trap 'kill $server 2>/dev/null || true' EXIT
  address=
  for _ in $(seq 1 100); do
    address=$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$work/server.out" || true)
    [[ -n $address ]] && return 0
    sleep 0.1
  done
  echo "subtext-serve printed no address:" >&2
  cat "$work/server.err" >&2
  exit 1
}
