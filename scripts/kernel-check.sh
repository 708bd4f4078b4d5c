#!/usr/bin/env bash
# Builds the kernel modules against the headers Debian's linux-headers-amd64
# depends on (never the running kernel's: CI machines run one of their own)
# and checks them statically: trel_pcm's exports, every module's licence
# and dependencies, no kernel header in a logic file.
#   scripts/kernel-check.sh [build dir]   (objects go to <build dir>/kernel)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$here/build/test}")/kernel

pkg=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 2>/dev/null |
      grep -o 'linux-headers-[^ ,]*' | head -n1) || true
kdir=/usr/src/${pkg:-none}
if [ -z "$pkg" ] || [ ! -d "$kdir" ]; then
  echo "kernel-check: no headers of linux-headers-amd64 (scripts/deps.sh installs them)" >&2
  exit 1
fi

# Kbuild writes its objects beside the sources: build a copy
rm -rf "$out"
mkdir -p "$out"
cp -a "$here/kernel/." "$out/"
echo "kernel-check: building against $kdir"
make -s -C "$kdir" M="$out" W=1 KCFLAGS=-Werror -j4 modules 2>&1 |
  { grep -v '^Skipping BTF generation' || true; }

fail=0
modinfo=$(command -v modinfo || echo /usr/sbin/modinfo)

# trel_pcm exports these and nothing else; the bit-banged four for GPL only
names="trel_spi_init trel_spi_deinit trel_spi_ctl trel_spi_lock_ctl
  trel_spi_read_bytes trel_spi_write_bytes trel_spi_write_and_read
  trel_i2c_init trel_i2c_deinit trel_i2c_read trel_i2c_write
  trel_pwm_init trel_pwm_ctrl trel_pwm_deinit
  trel_pcm_cpspi_init trel_pcm_cpspi_deinit trel_pcm_cpspi_write trel_pcm_cpspi_read
  trel_input_init trel_input_report trel_input_report_sync trel_input_deinit"
want=$(for n in $names; do
         case $n in trel_pcm_cpspi_*) k=EXPORT_SYMBOL_GPL ;; *) k=EXPORT_SYMBOL ;; esac
         echo "$n $out/trel_pcm/trel_pcm $k"
       done | sort)
got=$(awk '{print $2, $3, $4}' "$out/Module.symvers" | sort)
if [ "$want" != "$got" ]; then
  echo "kernel-check: Module.symvers is not trel_pcm's 22 exports:" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  fail=1
fi

# module: the dependencies modinfo must give
declare -A deps=([trel_pcm]="" [pinctl]="" [ircapture]="" [irblaster]="trel_pcm" [keymatrix]="" [fanctl]="trel_pcm" [clockchip]="trel_pcm")
for mod in "${!deps[@]}"; do
  ko=$out/$mod/$mod.ko
  [ -d "$here/kernel/$mod" ] || continue
  if [ ! -f "$ko" ]; then
    echo "kernel-check: $mod.ko not built" >&2; fail=1; continue
  fi
  d=$("$modinfo" -F depends "$ko")
  if [ "$d" != "${deps[$mod]}" ]; then
    echo "kernel-check: $mod depends on '$d', expected '${deps[$mod]}'" >&2; fail=1
  fi
  l=$("$modinfo" -F license "$ko")
  if [ "$l" != "GPL" ]; then
    echo "kernel-check: $mod licence '$l'" >&2; fail=1
  fi
done

# the logic files build in user space too
if grep -l '#include <linux/' "$here"/kernel/*/*_logic.c 2>/dev/null; then
  echo "kernel-check: logic files above include kernel headers" >&2; fail=1
fi

[ $fail -eq 0 ] && echo "kernel-check: $(ls "$out"/*/*.ko | wc -l) modules built, exports and dependencies as expected"
exit $fail
