#!/usr/bin/env bash
# Checks the ELF image of libboardkit.so: builds the library alone, without
# sanitizers (they add libraries and symbols of their own), in a tree of its
# own, then compares its dependencies and exports with what the host may
# expect: no NEEDED entry but the C library and its loader, and exactly the
# names of tests/boardkit/exports.txt.
#   scripts/boardkit-check.sh [build dir]
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/boardkit-plain}
cmake -S "$here/libboardkit" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j"$(nproc)" >/dev/null || exit 1
lib=$build/libboardkit.so
rc=0

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
  case $n in
    libc.so.*|ld-linux*.so.*) ;;
    *) echo "boardkit-check: $lib needs $n" >&2; rc=1 ;;
  esac
done

want=$(grep -v '^#' "$here/tests/boardkit/exports.txt" | sed '/^$/d' | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$want" != "$have" ]; then
  echo "boardkit-check: exports differ from tests/boardkit/exports.txt (< listed, > exported):" >&2
  diff <(echo "$want") <(echo "$have") | grep '^[<>]' >&2
  rc=1
fi

[ $rc -eq 0 ] && echo "boardkit-check: $(echo "$have" | wc -l) exports, needs only: $needed"
exit $rc
