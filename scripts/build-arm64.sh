#!/usr/bin/env bash
# The board's build: the service, libboardkit and the unit tests for arm64
# (aarch64, Debian multiarch; release flags, the native build's warnings),
# in a tree of their own. The unit tests then run under the user-mode
# emulator: `scripts/test.sh arm64`.
#   scripts/build-arm64.sh [--configure] [build dir, default build/arm64]
#   (--configure: install and configure only; scripts/test.sh builds the
#   tree in its shared pool of jobs)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
configure_only=0
if [ "${1:-}" = --configure ]; then configure_only=1; shift; fi
dir=${1:-$here/build/arm64}
jobs=${CTRLHUB_JOBS:-$(nproc)}
bash "$here/scripts/deps.sh" arm64
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCTRLHUB_BENCH=OFF "${launcher[@]}" >/dev/null
[ $configure_only = 1 ] || cmake --build "$dir" -j"$jobs"
