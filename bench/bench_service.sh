# Sourced by the benchmark scripts: starts the simulator and the service on
# board root $1 (REPO, BUILD, WORK and the PIDS array set by the caller).
# The service's ports are fixed: it takes turns with the end-to-end tests
# (descriptor 9 stays held until the caller exits).
bench_start_service() {
  local root=$1
  exec 9>/tmp/ctrlhub-e2e.lock
  flock 9
  local port
  for port in 18102 18103; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "TCP port $port is taken by another process" >&2; exit 1
    fi
  done
  echo "build $BUILD, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  /usr/bin/python3 "$REPO/tools/sdk_sim/sdk_sim.py" --root "$root" --proto-py "$BUILD/proto-py" \
    >"$WORK/sim.log" 2>&1 9>&- &
  PIDS+=($!)
  CTRLHUB_BOARD_ROOT="$root" ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} "$BUILD/ctrlhub" \
    >"$WORK/ctrlhub.log" 2>&1 9>&- &
  PIDS+=($!)
}
