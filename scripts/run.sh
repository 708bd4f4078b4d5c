#!/usr/bin/env bash
# Runs the service on a private demo board root with the simulated
# device-control process, in the foreground until Ctrl-C.
#   scripts/run.sh
# Settings (environment):
#   CTRLHUB_DEMO_ROOT     board root (default /tmp/ctrlhub-demo)
#   CTRLHUB_RUN_BUILD     build tree (default build/release)
#   CTRLHUB_RUN_NO_BUILD  1: run what the build tree holds, build nothing
#   CTRLHUB_RUN_WAIT      seconds to wait for start-up (default 120)
#   CTRLHUB_JOBS          build jobs (default: one a core)
set -uo pipefail
# A shell without job control starts its background jobs with SIGINT
# ignored, and bash cannot trap a signal ignored on entry: a Ctrl-C would
# then end the simulator alone. Start again with SIGINT at its default.
if (( 0x$(awk '$1 == "SigIgn:" { print $2 }' /proc/$$/status) & 2 )); then
  exec env --default-signal=INT "$BASH" "$0" "$@"
fi
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CTRLHUB_RUN_BUILD:-$here/build/release}
root=${CTRLHUB_DEMO_ROOT:-/tmp/ctrlhub-demo}
root=${root%/}
wait_s=${CTRLHUB_RUN_WAIT:-120}
ports=(18102 18103)

fail() {
  echo "run.sh: $*" >&2
  exit 1
}

if [ -z "$root" ] || [ "$(realpath -m "$root")" = "/" ]; then
  fail "the demo board root must not be /"
fi
# sun_path holds 107 bytes; the socket is <root>/tmp/unix_buffer.
if [ $(( ${#root} + 16 )) -gt 107 ]; then
  fail "board root $root is too long for a unix socket path; choose a shorter one"
fi

# One run per board root: a second one would lay out the root again and
# replace the first one's sockets. The simulator and the service inherit
# the lock, so it holds while any of them still runs.
mkdir -p "$root" || fail "cannot create $root"
lock=$root/run.lock
exec 9>>"$lock" || fail "cannot open $lock"
if ! flock -n 9; then
  fail "another run.sh is using board root $root (lock $lock); stop it or set CTRLHUB_DEMO_ROOT"
fi

# The service would retry a taken port for ever; say so now instead.
port_taken() {
  /usr/bin/python3 - "$1" <<'PY'
import socket, sys
port = int(sys.argv[1])
# The service listens on the IPv6 wildcard, which takes IPv4 too.
for fam, addr in ((socket.AF_INET6, "::"), (socket.AF_INET, "0.0.0.0")):
    try:
        s = socket.socket(fam, socket.SOCK_STREAM)
    except OSError:
        continue
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if fam == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    try:
        s.bind((addr, port))
        s.listen(1)
    except OSError:
        sys.exit(0)
    finally:
        s.close()
    sys.exit(1)
sys.exit(1)
PY
}
check_ports() {
  for p in "${ports[@]}"; do
    if port_taken "$p"; then
      fail "TCP port $p is already in use (another ctrlhub?); free it and start again"
    fi
  done
}
check_ports

if [ "${CTRLHUB_RUN_NO_BUILD:-0}" = 1 ]; then
  [ -x "$build/ctrlhub" ] || fail "$build/ctrlhub is not built (CTRLHUB_RUN_NO_BUILD=1)"
else
  # The service and the schema's Python classes the simulator decodes with;
  # no tests, no benchmarks.
  if ! bash "$here/scripts/build.sh" "$build" --target ctrlhub --target kpx_proto_py; then
    fail "build failed"
  fi
fi

mkdir -p "$root/tmp"
if [ -f "$here/tools/board_root/layout.sh" ]; then
  bash "$here/tools/board_root/layout.sh" "$root" || fail "could not lay out $root"
fi

sim_log=$root/tmp/sdk_sim.log
console_log=$root/tmp/ctrlhub.console.log
svc_log=$root/userdata/log/ctrlhub.log

sim_pid=
svc_pid=
web_pid=
stop_rc=0
stop() {
  trap - INT TERM EXIT
  if [ -n "$svc_pid" ]; then
    kill -TERM "$svc_pid" 2>/dev/null
    wait "$svc_pid" 2>/dev/null
    local rc=$?
    # Its orderly stop ends with 0 (a sanitizer build's leak report: 23).
    if [ $rc -ne 0 ]; then
      echo "run.sh: ctrlhub ended with status $rc; see $console_log" >&2
      stop_rc=1
    fi
  fi
  [ -n "$web_pid" ] && kill -TERM "$web_pid" 2>/dev/null && wait "$web_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  echo "stopped: ctrlhub, the simulator and the board web server have ended"
}
# Ctrl-C or SIGTERM: an orderly stop, and the script ends there.
trap 'stop; exit $stop_rc' INT TERM
trap stop EXIT

sim_args=(--root "$root")
if compgen -G "$build/proto-py/*_pb2.py" >/dev/null; then
  sim_args+=(--proto-py "$build/proto-py")
fi
/usr/bin/python3 "$here/tools/sdk_sim/sdk_sim.py" "${sim_args[@]}" >>"$sim_log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [ -S "$root/tmp/sdk_sim.ctl" ] && break
  kill -0 "$sim_pid" 2>/dev/null || fail "simulator did not start; see $sim_log"
  sleep 0.1
done
echo "simulated device-control process: $root/tmp/unix_buffer (control $root/tmp/sdk_sim.ctl)"
# The board's own web server (the packed configuration for a redundancy
# peer), on loopback only; the demo keeps redundancy off.
/usr/bin/python3 "$here/tools/board_web/board_web.py" --root "$root" --host 127.0.0.1 \
  >>"$root/tmp/board_web.console.log" 2>&1 &
web_pid=$!

http_answers() {
  /usr/bin/python3 - <<'PY'
import sys, urllib.request
try:
    urllib.request.urlopen("http://127.0.0.1:18102/quelm/v1/node/list", timeout=2).read()
except Exception:
    sys.exit(1)
PY
}

check_ports
# Where this run's lines start in the (appended) service log.
log_start=$(( $(stat -c %s "$svc_log" 2>/dev/null || echo 0) + 1 ))
CTRLHUB_BOARD_ROOT=$root "$build/ctrlhub" >>"$console_log" 2>&1 &
svc_pid=$!
echo "ctrlhub (pid $svc_pid) on board root $root; starting..."

ready=0
deadline=$(( SECONDS + wait_s ))
while [ $SECONDS -lt $deadline ]; do
  if ! kill -0 "$svc_pid" 2>/dev/null; then
    wait "$svc_pid"; rc=$?
    svc_pid=
    echo "run.sh: ctrlhub ended during start-up (status $rc); see $console_log and $svc_log" >&2
    exit 1
  fi
  # Rotated meanwhile: this run's lines start the new file.
  [ "$(stat -c %s "$svc_log" 2>/dev/null || echo 0)" -lt $(( log_start - 1 )) ] && log_start=1
  run_lines=$(tail -c +"$log_start" "$svc_log" 2>/dev/null)
  # A port taken since the check above: the service retries it for ever.
  taken=$(grep -o "cannot listen on TCP port [0-9]*" <<<"$run_lines" | head -n 1)
  if [ -n "$taken" ]; then
    fail "TCP port ${taken##* } is already in use (another ctrlhub?); free it and start again"
  fi
  if grep -q "init done" <<<"$run_lines" && http_answers; then
    ready=1
    break
  fi
  sleep 0.2
done
if [ $ready != 1 ]; then
  echo "run.sh: ctrlhub did not finish start-up within ${wait_s}s; see $console_log and $svc_log" >&2
  exit 1
fi

echo "ctrlhub is up:"
echo "  HTTP API:  http://127.0.0.1:18102/quelm/v1/...   (e.g. curl http://127.0.0.1:18102/quelm/v1/node/detail)"
echo "  reports:   ws://127.0.0.1:18103"
echo "logs:"
echo "  service:            $svc_log"
echo "  service console:    $console_log"
echo "  simulator:          $sim_log"
echo "Ctrl-C stops."

while kill -0 "$sim_pid" 2>/dev/null; do
  if [ -n "$svc_pid" ] && ! kill -0 "$svc_pid" 2>/dev/null; then
    wait "$svc_pid"; echo "ctrlhub ended (status $?); see $console_log"
    svc_pid=
  fi
  sleep 1
done
# Only a simulator that ended by itself gets here: a failure.
wait "$sim_pid"; rc=$?
sim_pid=
echo "run.sh: the simulator ended by itself (status $rc); see $sim_log" >&2
exit 1
