#!/usr/bin/env bash
# Configures and builds one build tree:
#   scripts/build.sh <dir> [--target <name>]... [cmake options...]
# Without --target every target is built. CTRLHUB_JOBS sets the parallel
# jobs (default: one a core).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?build dir}; shift
targets=()
while [ $# -ge 2 ] && [ "$1" = "--target" ]; do
  targets+=(--target "$2"); shift 2
done
bash "$here/scripts/deps.sh"
cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j"${CTRLHUB_JOBS:-$(nproc)}" "${targets[@]}"
