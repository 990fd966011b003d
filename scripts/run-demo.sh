#!/usr/bin/env bash
# The main job: one request through netgate to a host TP and back.
#
# Installs what is missing, builds the Linux target, starts the APPC node on
# conf/appcnode.ini and netgate on conf/netgate.ini (in build/demo, where netgate.log is
# written), sends a request with framecli, shows the reply and where the log is, and stops
# both programs (netgate with SIGTERM, so that it ends its TP).
#
# DEMO_BUILD_DIR: the Linux build directory, relative to the source tree or absolute
# (default build/linux). Exit code 0 when the reply came back, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=${DEMO_BUILD_DIR:-build/linux}
case $build in
  /*) bin=$build ;;
  *) bin=$root/$build ;;
esac

scripts/install-deps.sh
# A build directory configured before keeps its settings.
if [ ! -f "$bin/CMakeCache.txt" ]; then
  cmake -S . -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$bin" -j "$(nproc)" --target appcnode netgate framecli

run=$root/build/demo
mkdir -p "$run"
request=${1:-CONSULTA SALDO CUENTA 0012345678}

endpoint=$(sed -n 's/^LISTEN=//p' conf/appcnode.ini | head -n 1)
export APPCNODE_ENDPOINT=${endpoint:-127.0.0.1:7261}
port=$(sed -n '/^\[APPC\]/,/^\[/s/^PORT=//p' conf/netgate.ini | head -n 1)

node_pid=
netgate_pid=
stop_all() {
  if [ -n "$netgate_pid" ] && kill -0 "$netgate_pid" 2>/dev/null; then
    kill -TERM "$netgate_pid"
    wait "$netgate_pid" || true
  fi
  if [ -n "$node_pid" ] && kill -0 "$node_pid" 2>/dev/null; then
    kill -TERM "$node_pid"
    wait "$node_pid" || true
  fi
}
trap stop_all EXIT

fail() {
  echo "run-demo: $*" >&2
  exit 1
}

# Waits (at most 10 seconds) until check succeeds, failing with the given message as soon as
# the process pid has ended.
wait_for() {  # wait_for PID WHAT CHECK...
  local pid=$1 what=$2
  shift 2
  for _ in $(seq 100); do
    if "$@"; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  fail "$what did not get ready within 10 seconds"
}

# The node writes its endpoint to this file once it listens.
endpoint_file=$run/appcnode.endpoint
rm -f "$endpoint_file"
(cd "$run" && exec "$bin/appcnode/appcnode" --config "$root/conf/appcnode.ini" \
  --endpoint-file "$endpoint_file") >"$run/appcnode.out" 2>&1 &
node_pid=$!
wait_for "$node_pid" "the APPC node" test -s "$endpoint_file" ||
  fail "the APPC node cannot listen on $APPCNODE_ENDPOINT (is another node running?):" \
       "$(tail -n 3 "$run/appcnode.out")"
echo "APPC node listening on $APPCNODE_ENDPOINT"

# netgate appends to its log: only what this run adds counts.
log=$run/netgate.log
log_start=$(stat -c %s "$log" 2>/dev/null || echo 0)
netgate_waits() {
  [ -f "$log" ] && tail -c +"$((log_start + 1))" "$log" | grep -q "Esperando conexion TCP"
}
(cd "$run" && exec "$bin/netgate/netgate" "$root/conf/netgate.ini") &
netgate_pid=$!
wait_for "$netgate_pid" "netgate" netgate_waits ||
  fail "netgate ended at start (is port $port in use?); the end of $log:" \
       "$(tail -c +"$((log_start + 1))" "$log" | tail -n 5)"
echo "netgate listening on port $port"

echo "request: [$request]"
reply=$("$bin/tools/framecli" 127.0.0.1 "$port" "$request" 2>"$run/framecli.err") || {
  cat "$run/framecli.err" >&2
  exit 1
}
echo "reply:   [$reply]"
cat "$run/framecli.err"

stop_all
trap - EXIT
echo "netgate stopped; its log: $log (the node's output: $run/appcnode.out)"
