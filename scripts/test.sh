#!/usr/bin/env bash
# Builds the test builds and runs every test:
#   build/test  address and undefined-behaviour sanitizers, leak check on:
#               the GoogleTest units through ctest, then the end-to-end tests
#               (pytest, one worker a core, each test in its own network
#               namespace)
#   build/tsan  thread sanitizer: the GoogleTest units
#   build/arm64 the board's architecture (cross build): the GoogleTest units
#               under the user-mode emulator
# and the kernel modules for amd64 and arm64 (scripts/kernel-check.sh, in
# the unit phase; loaded in qemu guests by the end-to-end tests).
# scripts/test.sh [install] [build] [unit] [arm64] [e2e] [fuzz]   (no argument: all)
# CTRLHUB_TEST_BUILD / CTRLHUB_TSAN_BUILD / CTRLHUB_ARM64_BUILD move the
# trees; CTRLHUB_TSAN=0 / CTRLHUB_ARM64=0 leave a tree out (the latter also
# the arm64 kernel modules and their guest); CTRLHUB_JOBS caps the
# parallelism. SIGINT or SIGTERM stops the whole run (status 130 or 143).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CTRLHUB_TEST_BUILD:-$here/build/test}
tsan_build=${CTRLHUB_TSAN_BUILD:-$here/build/tsan}
tsan=${CTRLHUB_TSAN:-1}
arm_build=${CTRLHUB_ARM64_BUILD:-$here/build/arm64}
arm64=${CTRLHUB_ARM64:-1}
jobs=${CTRLHUB_JOBS:-$(nproc)}
supp=$here/tests/sanitizer
# the phases' temporary files, gone however the run ends
run_tmp=$(mktemp -d /tmp/chtest.XXXXXX)
trap 'rm -rf "$run_tmp"' EXIT

. "$supp/defaults.sh"

phase_install() {
  if [ "$arm64" != 0 ]; then bash "$here/scripts/deps.sh" arm64; else bash "$here/scripts/deps.sh"; fi || return 1
  # What the later phases need from the network (they run without it): the
  # kernel rig's guest images and the arm64 kernel headers. Without one only
  # its own check or test fails; each failure is one line.
  bash "$here/scripts/kernel-rig.sh" --fetch || echo "install: the kernel rig's guest image could not be fetched" >&2
  if [ "$arm64" != 0 ]; then
    bash "$here/scripts/kernel-check.sh" --fetch --arch arm64 # says why itself
    bash "$here/scripts/kernel-rig.sh" --fetch --arch arm64 ||
      echo "install: the arm64 kernel rig's guest image could not be fetched" >&2
  fi
  return 0
}

configure() {
  local dir=$1; shift
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCTRLHUB_BENCH=OFF "${launcher[@]}" "$@" >/dev/null
}

# Every tree at once (their Makefiles), sharing one pool of jobs through
# make's jobserver, so none leaves cores idle once another is done (the
# thread-sanitizer and arm64 trees are run for their unit tests only).
phase_build() {
  configure "$build" -DCTRLHUB_SANITIZE=ON || return 1
  local trees=("$build")
  if [ "$tsan" != 0 ]; then
    configure "$tsan_build" -DCTRLHUB_TSAN=ON || return 1
    trees+=("$tsan_build")
  fi
  if [ "$arm64" != 0 ]; then
    bash "$here/scripts/build-arm64.sh" --configure "$arm_build" || return 1
    trees+=("$arm_build")
  fi
  local mk t
  mk=$(mktemp "$run_tmp/build.XXXXXX")
  printf 'all:' > "$mk"
  for t in "${!trees[@]}"; do printf ' t%d' "$t" >> "$mk"; done
  printf '\n' >> "$mk"
  for t in "${!trees[@]}"; do
    printf 't%d:\n\t+@$(MAKE) --no-print-directory -C "$$CH_T%d"\n' "$t" "$t" >> "$mk"
    export "CH_T$t=${trees[$t]}"
  done
  make -s -k --no-print-directory -j"$jobs" -f "$mk" all
  local rc=$?
  rm -f "$mk"
  return $rc
}

# The static checks, one after the other: the kernel modules (Kbuild against
# the packaged headers, amd64 and the board's arm64) and the board library
# built alone, without sanitizers, for its ELF checks. A failing check ends
# with a "FAILED <check>: <its last complaint>" line for CI's summary.
run_check() {
  local name=$1 log rc; shift
  log=$(mktemp "$run_tmp/check.XXXXXX")
  "$@" >"$log" 2>&1
  rc=$?
  cat "$log"
  if [ $rc -ne 0 ]; then
    echo "FAILED $name: $({ grep -- '-check: ' "$log" || tail -n1 "$log"; } | tail -n1)"
  fi
  rm -f "$log"
  return $rc
}
unit_checks() {
  local rc=0
  run_check "kernel-check amd64" bash "$here/scripts/kernel-check.sh" --arch amd64 "$build" || rc=1
  if [ "$arm64" != 0 ]; then
    run_check "kernel-check arm64" bash "$here/scripts/kernel-check.sh" --arch arm64 "$build" || rc=1
  fi
  run_check boardkit-check bash "$here/scripts/boardkit-check.sh" "$build-boardkit-plain" || rc=1
  return $rc
}

# Both trees at once (most unit time is waiting); each tree's output is
# shown whole once it has ended.
phase_unit() {
  local rc=0 out
  out=$(mktemp -d "$run_tmp/unit.XXXXXX")
  (cd "$build" && ctest --output-on-failure -j"$jobs") > "$out/asan" 2>&1 & local pa=$!
  unit_checks > "$out/checks" 2>&1 & local pc=$!
  if [ "$tsan" != 0 ]; then
    (cd "$tsan_build" && ctest --output-on-failure -j"$jobs") > "$out/tsan" 2>&1 & local pt=$!
  fi
  wait $pa || rc=1
  echo "=== unit tests, address sanitizer, leak check on ($build)"
  cat "$out/asan"
  if [ "$tsan" != 0 ]; then
    wait $pt || rc=1
    echo "=== unit tests, thread sanitizer ($tsan_build)"
    cat "$out/tsan"
  fi
  wait $pc || rc=1
  echo "=== kernel modules (amd64$([ "$arm64" = 0 ] || echo ", arm64")) and board library checks"
  cat "$out/checks"
  rm -rf "$out"
  return $rc
}

# The arm64 units under qemu-aarch64-static (the tree's emulator setting),
# with the multiarch arm64 libraries. Left out: tests that execute their own
# binary again (death tests, the process-exit test), which the emulator
# cannot start without binfmt.
phase_arm64() {
  [ "$arm64" != 0 ] || { echo "arm64: left out (CTRLHUB_ARM64=0)"; return 0; }
  (cd "$arm_build" && ctest --output-on-failure -j"$jobs" \
    -E 'DeathTest\.|^Threadpool\.ProcessEndsWhileWorkersAreHeld$')
}

# The infrared decoder's fuzz target: four workers for 30 s, the inputs of
# one worker's two minutes (clang, build/fuzz).
phase_fuzz() {
  bash "$here/scripts/fuzz-decoder.sh" 30 4
}

phase_e2e() {
  export CTRLHUB_BUILD=$build
  /usr/bin/python3 -m pytest -q -rfEs -p no:cacheprovider -n "$jobs" "$here/tests/e2e"
  local prc=$?
  # 5: no test collected, not a failure of its own
  [ $prc -eq 0 ] || [ $prc -eq 5 ]
}

# Each phase runs as a job of its own process group, so that a stop reaches
# everything it started. SIGINT or SIGTERM (a Ctrl-C, a cancelled CI job)
# ends the whole run with 130 or 143: the phase's group is asked to stop as
# a Ctrl-C would (the end-to-end tests then stop their services), and what
# is left of it after 15 s is ended, with what it started in sessions of
# its own.
job=
phase=
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      mark[root] = 1
      for (more = 1; more; ) {
        more = 0
        for (p in parent) if (!(p in mark) && (parent[p] in mark)) { mark[p] = 1; more = 1 }
      }
      for (p in mark) print p
    }'
}
# 0 once process group $1 is empty, 1 after $2 tenths of a second
group_gone() {
  local i
  for ((i = 0; i < $2; i += 2)); do
    kill -0 -- -"$1" 2>/dev/null || return 0
    sleep 0.2
  done
  return 1
}
end_group() {
  local g=$1 left
  kill -INT -- -"$g" 2>/dev/null
  group_gone "$g" 150 && return
  left=$(descendants "$g")
  echo "test.sh: the $phase phase is still running: ending it" >&2
  # shellcheck disable=SC2086
  kill -TERM -- -"$g" $left 2>/dev/null
  group_gone "$g" 50 && return
  # shellcheck disable=SC2086
  kill -KILL -- -"$g" $left 2>/dev/null
}
stop() {
  trap '' INT TERM
  echo "test.sh: stopped by SIG$1${phase:+ in the $phase phase}" >&2
  [ -z "$job" ] || end_group "$job"
  exit "$2"
}
trap 'stop INT 130' INT
trap 'stop TERM 143' TERM

phases=("$@")
[ ${#phases[@]} -gt 0 ] || phases=(install build unit arm64 e2e fuzz)
for p in "${phases[@]}"; do
  case $p in
    install|build|unit|arm64|e2e|fuzz) ;;
    *) echo "test.sh: unknown phase $p" >&2; exit 2 ;;
  esac
done
rc=0
for p in "${phases[@]}"; do
  phase=$p
  set -m
  "phase_$p" </dev/null &
  job=$!
  set +m
  wait "$job"
  prc=$?
  job=
  if [ $prc -ne 0 ]; then
    # install and build end the run
    case $p in install|build) exit 1 ;; esac
    rc=1
  fi
done
exit $rc
