#!/usr/bin/env bash
# A redundant pair on one machine: two demo units, A (192.168.1.10, the
# configured master) and B (192.168.1.11, the backup), each in a network
# namespace of its own with its own simulated device-control process (its
# own address, serial number and MAC), the board web stand-in on its address
# and the service, which is started again whenever it ends (a configuration
# pull ends it, as on the board). The two namespaces hang off a bridge in a
# third, private one: nothing reaches the machine's own network or the LAN.
# In the foreground until Ctrl-C. Needs root (network namespaces).
#   scripts/run-pair.sh               starts the pair, switched on as a pair
#   scripts/run-pair.sh exec CMD...   runs CMD where both units are reached
#                                     (e.g. curl http://192.168.1.10:18102/...)
#   scripts/run-pair.sh stop a|b      stops a unit's service (as a power cut)
#   scripts/run-pair.sh start a|b     starts it again
#   scripts/run-pair.sh cut a|b       cuts the unit off its peer (nothing passes
#                                     between the two either way; exec still
#                                     reaches both)
#   scripts/run-pair.sh join a|b      joins it again
# Settings (environment; sudo drops it, so give them on its command line,
# e.g. sudo CTRLHUB_PAIR_ROOT=/tmp/mypair scripts/run-pair.sh, the same for
# every subcommand):
#   CTRLHUB_PAIR_ROOT     folder of the two board roots (default /tmp/ctrlhub-pair)
#   CTRLHUB_PAIR_OFF      1: leave redundancy off (set the pair up by hand)
#   CTRLHUB_RUN_BUILD     build tree (default build/release)
#   CTRLHUB_RUN_NO_BUILD  1: run what the build tree holds, build nothing
#   CTRLHUB_RUN_WAIT      seconds to wait for each start-up (default 120)
#   CTRLHUB_JOBS          build jobs (default: one a core)
set -uo pipefail
# Started with SIGINT ignored (a script's background job), bash could not
# trap Ctrl-C: start again with SIGINT at its default.
if [ "${1:-}" != __lab ] && (( 0x$(awk '$1 == "SigIgn:" { print $2 }' /proc/$$/status) & 2 )); then
  exec env --default-signal=INT "$BASH" "$0" "$@"
fi
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CTRLHUB_RUN_BUILD:-$here/build/release}
top=${CTRLHUB_PAIR_ROOT:-/tmp/ctrlhub-pair}
top=${top%/}
wait_s=${CTRLHUB_RUN_WAIT:-120}
declare -A addr=([a]=192.168.1.10 [b]=192.168.1.11)
declare -A sn=([a]=KPX29214SIM000A [b]=KPX29214SIM000B)
declare -A mac=([a]=00:1e:2a:72:1e:0a [b]=00:1e:2a:72:1e:0b)
declare -A other=([a]=b [b]=a)
bridge_ip=192.168.1.254

fail() {
  echo "run-pair.sh: $*" >&2
  exit 1
}

lab_pid() {
  local pid
  pid=$(cat "$top/lab.pid" 2>/dev/null) && kill -0 "$pid" 2>/dev/null || fail "no pair runs on $top"
  echo "$pid"
}

unit_arg() {
  [ "${1:-}" = a ] || [ "${1:-}" = b ] || fail "name unit a or b"
}

# Runs a command in unit $1's namespace.
in_unit_ns() {
  local u=$1 pid
  shift
  pid=$(cat "$top/$u/ns.pid" 2>/dev/null) && kill -0 "$pid" 2>/dev/null || fail "unit $u's namespace is gone"
  nsenter -t "$pid" -n -- "$@"
}

# The unit's link to its peer cut both ways, in its own namespace: the
# peer's packets are dropped as they come in, and its own go to a hardware
# address nobody has (they leave as on a cut cable, no send fails).
cut_rules() {
  local u=$1 op=$2 peer=${addr[${other[$1]}]}
  if [ "$op" = add ]; then
    in_unit_ns "$u" ip rule add pref 90 from "$peer" iif eth0 blackhole &&
      in_unit_ns "$u" ip neigh replace "$peer" lladdr 02:00:00:00:00:fe dev eth0 nud permanent
  else
    in_unit_ns "$u" ip rule del pref 90 2>/dev/null
    in_unit_ns "$u" ip neigh del "$peer" dev eth0 2>/dev/null
    return 0
  fi
}

case "${1:-}" in
  exec)
    shift
    [ $# -gt 0 ] || fail "exec needs a command"
    exec nsenter -t "$(lab_pid)" -n -- "$@"
    ;;
  stop)
    unit_arg "${2:-}"
    lab_pid >/dev/null
    touch "$top/$2/stopped"
    pid=$(cat "$top/$2/ctrlhub.pid" 2>/dev/null) && kill -KILL "$pid" 2>/dev/null
    # The keeper removes the pid file once the service has ended.
    for _ in $(seq 50); do [ -e "$top/$2/ctrlhub.pid" ] || break; sleep 0.1; done
    echo "unit $2 stopped (run-pair.sh start $2 starts it again)"
    exit 0
    ;;
  cut)
    unit_arg "${2:-}"
    lab_pid >/dev/null
    if [ -e "$top/$2/cut" ]; then
      echo "unit $2 is already cut off its peer"
      exit 0
    fi
    cut_rules "$2" add || { cut_rules "$2" del; fail "cannot cut unit $2 off"; }
    touch "$top/$2/cut"
    echo "unit $2 cut off its peer (run-pair.sh join $2 joins it again)"
    exit 0
    ;;
  join)
    unit_arg "${2:-}"
    lab_pid >/dev/null
    cut_rules "$2" del
    rm -f "$top/$2/cut"
    if [ -e "$top/${other[$2]}/cut" ]; then
      echo "unit $2 joined; unit ${other[$2]} is still cut off (run-pair.sh join ${other[$2]})"
    else
      echo "unit $2 joined its peer again"
    fi
    exit 0
    ;;
  start)
    unit_arg "${2:-}"
    lab_pid >/dev/null
    rm -f "$top/$2/stopped"
    echo "unit $2 starting"
    exit 0
    ;;
  __lab) ;;
  "") ;;
  *) fail "unknown command $1 (exec, stop, start, cut, join, or none to start the pair)" ;;
esac

if [ "${1:-}" != __lab ]; then
  [ "$(id -u)" = 0 ] || fail "network namespaces need root: sudo $0"
  [ -n "$top" ] && [ "$(realpath -m "$top")" != / ] || fail "the pair's folder must not be /"
  # sun_path holds 107 bytes; a unit's socket is <top>/a/tmp/unix_buffer.
  [ $(( ${#top} + 18 )) -le 107 ] || fail "$top is too long for a unix socket path; choose a shorter one"
  mkdir -p "$top" || fail "cannot create $top"
  exec 9>>"$top/run.lock" || fail "cannot open $top/run.lock"
  flock -n 9 || fail "another run-pair.sh is using $top; stop it or set CTRLHUB_PAIR_ROOT"
  if [ "${CTRLHUB_RUN_NO_BUILD:-0}" = 1 ]; then
    [ -x "$build/ctrlhub" ] || fail "$build/ctrlhub is not built (CTRLHUB_RUN_NO_BUILD=1)"
  elif ! bash "$here/scripts/build.sh" "$build" --target ctrlhub --target kpx_proto_py; then
    fail "build failed"
  fi
  # Everything from here on in a network namespace of its own, which ends
  # with the script.
  exec unshare --net --fork --kill-child -- "$BASH" "$0" __lab
fi

# ---- In the private namespace ----
echo $$ >"$top/lab.pid"
ip link set lo up
ip link add br0 type bridge && ip addr add "$bridge_ip/24" dev br0 && ip link set br0 up ||
  fail "cannot make the bridge"

declare -A holder keeper
pids=()
stop_all() {
  trap - INT TERM EXIT
  for u in a b; do touch "$top/$u/stopped" 2>/dev/null; done
  for u in a b; do
    local pid
    pid=$(cat "$top/$u/ctrlhub.pid" 2>/dev/null) && kill -TERM "$pid" 2>/dev/null
  done
  for u in a b; do [ -n "${keeper[$u]:-}" ] && wait "${keeper[$u]}" 2>/dev/null; done
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  wait 2>/dev/null
  # Nothing of this run is left to mislead the next one or a subcommand.
  for u in a b; do rm -f "$top/$u/ctrlhub.pid" "$top/$u/ns.pid" "$top/$u/stopped" "$top/$u/lab.end" "$top/$u/cut"; done
  rm -f "$top/lab.pid"
  echo "stopped: both units, their simulators and board web servers"
}
trap 'stop_all; exit 0' INT TERM
trap stop_all EXIT

in_unit() {
  local u=$1
  shift
  nsenter -t "${holder[$u]}" -n -- "$@"
}

py_args=()
compgen -G "$build/proto-py/*_pb2.py" >/dev/null && py_args=(--proto-py "$build/proto-py")

for u in a b; do
  root=$top/$u
  mkdir -p "$root/tmp"
  bash "$here/tools/board_root/layout.sh" "$root" >/dev/null || fail "could not lay out $root"
  rm -f "$root/stopped" "$root/lab.end" "$root/ctrlhub.pid" "$root/ns.pid" "$root/cut"
  # The unit's namespace, held by a process that sleeps; its eth0 joins
  # the bridge.
  unshare --net sleep infinity &
  holder[$u]=$!
  pids+=("${holder[$u]}")
  echo "${holder[$u]}" >"$root/ns.pid"
  for _ in $(seq 50); do
    [ "$(readlink "/proc/${holder[$u]}/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.1
  done
  ip link add "v$u" type veth peer name "e$u" && ip link set "e$u" netns "${holder[$u]}" &&
    ip link set "v$u" master br0 up || fail "cannot make unit $u's link"
  in_unit "$u" ip link set lo up
  in_unit "$u" ip link set "e$u" name eth0
  in_unit "$u" ip addr add "${addr[$u]}/24" dev eth0
  in_unit "$u" ip link set eth0 up
  # (nsenter itself, not a function: the pid is the process's own.)
  nsenter -t "${holder[$u]}" -n -- /usr/bin/python3 "$here/tools/sdk_sim/sdk_sim.py" --root "$root" \
    "${py_args[@]}" --ip "${addr[$u]}" --sn "${sn[$u]}" --mac "${mac[$u]}" >>"$root/tmp/sdk_sim.log" 2>&1 &
  pids+=($!)
  nsenter -t "${holder[$u]}" -n -- /usr/bin/python3 "$here/tools/board_web/board_web.py" --root "$root" \
    --host "${addr[$u]}" >>"$root/tmp/board_web.console.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    [ -S "$root/tmp/sdk_sim.ctl" ] && break
    sleep 0.1
  done
  [ -S "$root/tmp/sdk_sim.ctl" ] || fail "unit $u's simulator did not start; see $root/tmp/sdk_sim.log"
done

# The platform's part: the service started again whenever it ends, until
# the unit is stopped ("stopped" in its root).
keep() {
  local u=$1 root=$top/$1
  while true; do
    if [ -e "$root/stopped" ]; then
      [ -e "$root/lab.end" ] && return
      sleep 0.5
      continue
    fi
    CTRLHUB_BOARD_ROOT=$root nsenter -t "${holder[$u]}" -n -- "$build/ctrlhub" >>"$root/tmp/ctrlhub.console.log" 2>&1 &
    local pid=$!
    echo "$pid" >"$root/ctrlhub.pid"
    wait "$pid" 2>/dev/null
    local rc=$?
    rm -f "$root/ctrlhub.pid"
    [ -e "$root/lab.end" ] && return
    echo "unit $u: ctrlhub ended (status $rc)$([ -e "$root/stopped" ] || echo "; starting it again")"
    sleep 1
  done
}

answers() {
  /usr/bin/python3 - "$1" <<'PY'
import sys, urllib.request
try:
    urllib.request.urlopen("http://%s:18102/quelm/v1/node/list" % sys.argv[1], timeout=2).read()
except Exception:
    sys.exit(1)
PY
}

started() {
  local n
  n=$(grep -c "init done" "$1" 2>/dev/null)
  echo "${n:-0}"
}

for u in a b; do
  log=$top/$u/userdata/log/ctrlhub.log
  runs=$(started "$log")
  keep "$u" &
  keeper[$u]=$!
  deadline=$(( SECONDS + wait_s ))
  until [ "$(started "$log")" -gt "$runs" ] && answers "${addr[$u]}"; do
    [ $SECONDS -lt $deadline ] || fail "unit $u did not finish start-up within ${wait_s}s; see $top/$u/tmp/ctrlhub.console.log and $log"
    sleep 0.2
  done
done
# The stop on Ctrl-C ends the keepers too.
trap 'for u in a b; do touch "$top/$u/lab.end"; done; stop_all; exit 0' INT TERM
trap 'for u in a b; do touch "$top/$u/lab.end"; done; stop_all' EXIT

post() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys, urllib.request
r = urllib.request.urlopen(urllib.request.Request(
    "http://%s:18102/quelm/v1/centralctrl/device_mode_set" % sys.argv[1], data=sys.argv[2].encode()), timeout=5)
print("  %s: %s" % (sys.argv[1], r.read().decode()))
PY
}
pair='"masterIp":"'${addr[a]}'","backupIp":"'${addr[b]}'"'
if [ "${CTRLHUB_PAIR_OFF:-0}" != 1 ]; then
  echo "switching the pair on:"
  post "${addr[a]}" '[{"isEnable":1,"mode":0,'"$pair"'}]' || fail "unit a refused its settings"
  post "${addr[b]}" '[{"isEnable":1,"mode":1,'"$pair"'}]' || fail "unit b refused its settings"
fi

# sudo drops the environment: a root of one's own goes on its command line.
run=$0
[ "$top" = /tmp/ctrlhub-pair ] || run="CTRLHUB_PAIR_ROOT=$top $0"
cat <<EOF
the pair is up:
  unit a: http://${addr[a]}:18102  (the configured master; board root $top/a)
  unit b: http://${addr[b]}:18102  (the configured backup; board root $top/b)
reach them from another shell, e.g.:
  sudo $run exec curl -s http://${addr[a]}:18102/quelm/v1/centralctrl/device_mode_get
  sudo $run stop a       (then: sudo $run start a)
  sudo $run cut a        (then: sudo $run join a)
logs: $top/<a|b>/userdata/log/ctrlhub.log, tmp/ctrlhub.console.log, tmp/sdk_sim.log
Ctrl-C stops.
EOF
while true; do
  sleep 1
done
