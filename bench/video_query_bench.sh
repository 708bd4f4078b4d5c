#!/bin/bash
# Requests per second of the video queries "actual/all" and "list-detail" on
# a unit with four boards of eight video connectors each, beside the cheap
# unknown-path GET in the same run, with wrk at 1 and 50 connections.
#   bench/video_query_bench.sh [build dir]   (default build/release)
set -euo pipefail
REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$REPO/build/release}
DUR=${BENCH_DURATION:-5s}
WORK=$(mktemp -d /tmp/chvbench.XXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

[ -x "$BUILD/ctrlhub" ] || cmake --build "$BUILD" --target ctrlhub -j4
ROOT="$WORK/r"
bash "$REPO/tools/board_root/layout.sh" "$ROOT" >/dev/null
# Boards: the unit's own (slot 100), the simulator's demo card (slot 1) and
# two cards brought in by card reports (slots 2 and 3), eight connectors each.
/usr/bin/python3 - "$ROOT" <<'PY'
import json, os, sys
root = sys.argv[1]
axis = ("addTime", "frontPorch", "sync", "syncPolarity", "totalTime")
def video(i):
    return {"id": i, "name": "HDMI%d" % i, "edidState": 0, "timingSelect": 0,
            "presetTiming": {"interlaced": 0, "refresh": 6000,
                             "horizontal": dict(zip(axis, (1920, 88, 44, 1, 2200))),
                             "vertical": dict(zip(axis, (1080, 4, 5, 1, 1125)))}}
for slot, model in ((100, 29214), (1, 29202), (2, 29202), (3, 29202)):
    path = os.path.join(root, "userdata/iot/conf/interface/interface_%d_%d.json" % (slot, model))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump({"com_info": [], "io_info": [], "relay_info": [], "ir_info": [], "can_info": [],
                   "video_info": [video(i) for i in range(8)], "audio_info": []}, f)
PY

. "$REPO/bench/bench_service.sh"
bench_start_service "$ROOT"

# Start-up has ended once "init done" is logged; then the two cards come in.
for i in $(seq 1 300); do
  grep -q "init done" "$ROOT/userdata/log/ctrlhub.log" 2>/dev/null && break
  sleep 0.2
done
/usr/bin/python3 - "$ROOT" <<'PY'
import json, socket, sys, time, urllib.request
ctl = socket.socket(socket.AF_UNIX)
ctl.connect(sys.argv[1] + "/tmp/sdk_sim.ctl")
f = ctl.makefile("rw")
for slot in (2, 3):
    f.write(json.dumps({"cmd": "push_report", "code": 0x3A001, "message": "ApiCardGetAttribPb",
                        "fields": {"arr": [{"slot": slot, "modelid": 29202, "status": "ONLINE"}]}}) + "\n")
    f.flush()
    assert json.loads(f.readline())["ok"]
deadline = time.monotonic() + 60
while True:
    with urllib.request.urlopen("http://127.0.0.1:18102/quelm/v1/interface/actual/all") as r:
        n = len(json.load(r)["data"])
    if n == 32:
        break
    assert time.monotonic() < deadline, "%d connectors listed" % n
    time.sleep(0.2)
PY

run() {  # name route connections
  local out rps
  out=$(wrk -t1 -c"$3" -d"$DUR" "http://127.0.0.1:18102$2")
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  printf '%-12s c=%-3s %10s req/s\n' "$1" "$3" "$rps"
  echo "$rps" >"$WORK/rps_$1_$3"
}

for c in 1 50; do
  run cheap /quelm/v1/no/such/route $c
  run actual-all /quelm/v1/interface/actual/all $c
  run list-detail /quelm/v1/interface/list-detail $c
  for q in actual-all list-detail; do
    awk -v a="$(cat "$WORK/rps_${q}_$c")" -v b="$(cat "$WORK/rps_cheap_$c")" \
      'BEGIN { printf "ratio %-11s c=%-3s %6.3f (of the cheap route)\n", "'"$q"'", '"$c"', a / b }'
  done
done
echo "reply bytes: actual/all $(curl -s http://127.0.0.1:18102/quelm/v1/interface/actual/all | wc -c)," \
  "list-detail $(curl -s http://127.0.0.1:18102/quelm/v1/interface/list-detail | wc -c)"
echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
