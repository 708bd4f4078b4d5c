#!/usr/bin/env bash
# Runs the service on a private demo board root with the simulated
# device-control process, in the foreground until Ctrl-C.
#   scripts/run.sh   (board root /tmp/ctrlhub-demo or $CTRLHUB_DEMO_ROOT;
#                     build tree build/release or $CTRLHUB_RUN_BUILD)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CTRLHUB_RUN_BUILD:-$here/build/release}
root=${CTRLHUB_DEMO_ROOT:-/tmp/ctrlhub-demo}
root=${root%/}

if [ -z "$root" ] || [ "$(realpath -m "$root")" = "/" ]; then
  echo "run.sh: the demo board root must not be /" >&2
  exit 1
fi
# sun_path holds 107 bytes; the socket is <root>/tmp/unix_buffer.
if [ $(( ${#root} + 16 )) -gt 107 ]; then
  echo "run.sh: board root $root is too long for a unix socket path; choose a shorter one" >&2
  exit 1
fi

if ! bash "$here/scripts/build.sh" "$build"; then
  echo "run.sh: build failed" >&2
  exit 1
fi

mkdir -p "$root/tmp"
if [ -f "$here/tools/board_root/layout.sh" ]; then
  bash "$here/tools/board_root/layout.sh" "$root" || exit 1
fi

sim_pid=
svc_pid=
stop() {
  trap - INT TERM EXIT
  [ -n "$svc_pid" ] && kill -TERM "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  echo "stopped"
}
trap stop INT TERM EXIT

sim_args=(--root "$root")
if compgen -G "$build/proto-py/*_pb2.py" >/dev/null; then
  sim_args+=(--proto-py "$build/proto-py")
fi
sim_log=$root/tmp/sdk_sim.log
/usr/bin/python3 "$here/tools/sdk_sim/sdk_sim.py" "${sim_args[@]}" >>"$sim_log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [ -S "$root/tmp/sdk_sim.ctl" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "run.sh: simulator did not start; see $sim_log" >&2; exit 1; }
  sleep 0.1
done
echo "simulated device-control process: $root/tmp/unix_buffer (control $root/tmp/sdk_sim.ctl, log $sim_log)"

if [ -x "$build/ctrlhub" ]; then
  CTRLHUB_BOARD_ROOT=$root "$build/ctrlhub" &
  svc_pid=$!
  echo "ctrlhub (pid $svc_pid) on board root $root"
  echo "  HTTP API:  http://127.0.0.1:18102/quelm/v1/...   (e.g. curl http://127.0.0.1:18102/quelm/v1/node/detail)"
  echo "  reports:   ws://127.0.0.1:18103"
else
  echo "the service is not built yet ($build/ctrlhub); only the simulator runs"
fi
echo "Ctrl-C stops."

while kill -0 "$sim_pid" 2>/dev/null; do
  if [ -n "$svc_pid" ] && ! kill -0 "$svc_pid" 2>/dev/null; then
    wait "$svc_pid"; echo "ctrlhub ended (status $?)"
    svc_pid=
  fi
  sleep 1
done
echo "simulator ended; see $sim_log"
