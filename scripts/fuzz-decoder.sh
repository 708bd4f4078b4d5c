#!/usr/bin/env bash
# Builds the infrared decoder's fuzz target with clang (libFuzzer, address and
# undefined-behaviour sanitizers; the decoder sources and the target only) in
# build/fuzz and runs it, seeded with the decoder's fixtures.
#   scripts/fuzz-decoder.sh [seconds] [workers]   (default 120 s, 1 worker;
#   more workers run as libFuzzer's fork mode; CTRLHUB_FUZZ_BUILD moves the tree)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${CTRLHUB_FUZZ_BUILD:-$here/build/fuzz}
seconds=${1:-120}
workers=${2:-1}
src=$here/src/infrared/ir_decoder/src
mkdir -p "$out"
clang -std=c11 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" "$src"/*.c "$here/tests/fuzz/ir_decoder_fuzz.c" -o "$out/ir_decoder_fuzz"
rm -rf "$out/seeds"
/usr/bin/python3 "$here/tools/irdb/decoder_fixtures.py" --fuzz-seeds "$out/seeds"
mkdir -p "$out/corpus" "$out/findings"
echo "fuzz: ir_decoder_fuzz for ${seconds} s"
export ASAN_OPTIONS=detect_leaks=1
cd "$out/findings"
fork=()
[ "$workers" -gt 1 ] && fork=(-fork="$workers")
"$out/ir_decoder_fuzz" "${fork[@]}" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
  "$out/corpus" "$out/seeds" 2>&1 | tail -n 25
exit "${PIPESTATUS[0]}"
