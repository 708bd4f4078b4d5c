#!/bin/bash
# HTTP requests per second and latency of one cheap GET route of ctrlhub,
# beside a bare WebSocket++ server answering a fixed body (the floor set by
# the library), with wrk at 1 and 50 connections.
#   bench/http_bench.sh [build dir]   (default build/release)
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$REPO/build/release}
DUR=${BENCH_DURATION:-10s}
ROUTE=/quelm/v1/no/such/route
FLOOR_PORT=18190
WORK=$(mktemp -d /tmp/chbench.XXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

[ -x "$BUILD/ctrlhub" ] || cmake --build "$BUILD" --target ctrlhub -j8
g++ -O2 -std=c++17 -o "$WORK/ws_floor_server" "$REPO/bench/ws_floor_server.cpp" -lboost_system -lpthread

bash "$REPO/tools/board_root/layout.sh" "$WORK/r" >/dev/null
. "$REPO/bench/bench_service.sh"
bench_start_service "$WORK/r"
"$WORK/ws_floor_server" $FLOOR_PORT 9>&- &
PIDS+=($!)

ready=
for i in $(seq 1 300); do
  curl -s -o /dev/null "http://127.0.0.1:18102$ROUTE" && { ready=1; break; }
  sleep 0.2
done
[ -n "$ready" ] || { echo "ctrlhub does not answer on 18102; log:" >&2; tail -20 "$WORK/ctrlhub.log" >&2; exit 1; }

run() {  # name port connections
  local out
  out=$(wrk -t1 -c"$3" -d"$DUR" --latency "http://127.0.0.1:$2$ROUTE")
  local rps p50 p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  printf '%-8s c=%-3s %10s req/s  p50 %8s  p99 %8s\n' "$1" "$3" "$rps" "$p50" "$p99"
  echo "$rps" >"$WORK/rps_$1_$3"
}

for c in 1 50; do
  run ctrlhub 18102 $c
  run floor $FLOOR_PORT $c
  awk -v a="$(cat "$WORK/rps_ctrlhub_$c")" -v b="$(cat "$WORK/rps_floor_$c")" \
    'BEGIN { printf "ratio    c=%-3s %10.2f (ctrlhub / floor)\n", '"$c"', a / b }'
done
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
