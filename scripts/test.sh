#!/usr/bin/env bash
# Builds the test build (address and undefined-behaviour sanitizers) and runs
# every test: the GoogleTest units through ctest, then the end-to-end tests.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${CTRLHUB_TEST_BUILD:-$here/build/test}
bash "$here/scripts/build.sh" "$build" -DCTRLHUB_SANITIZE=ON -DCTRLHUB_BENCH=OFF || exit 1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
rc=0
bash "$here/scripts/kernel-check.sh" "$build" || rc=1
(cd "$build" && ctest --output-on-failure -j"$(nproc)") || rc=1
bash "$here/scripts/boardkit-check.sh" "$build-boardkit-plain" || rc=1

export CTRLHUB_BUILD=$build
/usr/bin/python3 -m pytest -q -p no:cacheprovider "$here/tests/e2e"
prc=$?
# 5: no test collected, not a failure of its own
[ $prc -eq 0 ] || [ $prc -eq 5 ] || rc=1
exit $rc
