#!/usr/bin/env bash
# Builds the kernel modules for the board's arm64 or the host's amd64,
# warnings as errors, against Debian's headers of the version
# linux-headers-amd64 depends on (scripts/kernel-env.sh), and checks them
# statically: trel_pcm's exports, every module's licence and dependencies,
# the architecture and vermagic of each file, no kernel header in a logic
# file.
#   scripts/kernel-check.sh [--arch amd64|arm64] [build dir]
#       objects go to <build dir>/kernel (amd64) or <build dir>/kernel-arm64
#   scripts/kernel-check.sh --fetch --arch arm64
#       the install step: downloads the arm64 headers into the cache and
#       unpacks them there, never installed (later steps have no network)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/kernel-env.sh"
kernel_options "$@"
set -- "${kernel_rest[@]}"
# the ELF machine readelf names, and the vermagic after the release
case $arch in
  amd64) machine="Advanced Micro Devices X86-64"; magic="SMP preempt mod_unload modversions" ;;
  arm64) machine="AArch64"; magic="SMP mod_unload modversions aarch64" ;;
  *) echo "kernel-check: unknown architecture $arch" >&2; exit 2 ;;
esac
if [ -z "$kernel_pkg" ] || [ -z "$kernel_debver" ] || [ ! -d "/usr/src/$kernel_pkg" ]; then
  echo "kernel-check: no headers of linux-headers-amd64 (scripts/deps.sh installs them)" >&2
  exit 1
fi
kdir=$(kernel_headers "$arch")

if [ $fetch = 1 ]; then
  [ "$arch" = arm64 ] || exit 0 # the amd64 headers are a package of deps.sh
  pkg=linux-headers-$kernel_abi-arm64
  [ -d "$kdir" ] && exit 0
  deb=$kernel_cache/${pkg}_$kernel_debver.deb
  if ! kernel_fetch "$pkg:arm64=$kernel_debver" "$deb"; then
    echo "install: the arm64 kernel headers $pkg $kernel_debver could not be fetched (see $kernel_cache/fetch.log)" >&2
    exit 1
  fi
  # unpacked beside the .deb; its scripts link to ../../lib/linux-kbuild-<x.y>,
  # whose programs are the host's (Multi-Arch: foreign)
  dest=${deb%.deb}
  (
    flock 9
    [ -d "$dest" ] && exit 0
    tmp=$(mktemp -d "$kernel_cache/unpack.XXXXXX")
    trap 'rm -rf "$tmp"' EXIT
    dpkg-deb -x "$deb" "$tmp"
    kbuild=$(basename "$(readlink "$tmp/usr/src/$pkg/scripts" | sed 's,/scripts$,,')")
    [ -d "/usr/lib/$kbuild" ] || { echo "install: /usr/lib/$kbuild missing for the arm64 kernel headers" >&2; exit 1; }
    mkdir -p "$tmp/usr/lib"
    ln -s "/usr/lib/$kbuild" "$tmp/usr/lib/$kbuild"
    mv "$tmp" "$dest"
    trap - EXIT
  ) 9>"$kernel_cache/lock" || { echo "install: the arm64 kernel headers could not be unpacked from $deb" >&2; exit 1; }
  exit 0
fi

if [ ! -f "$kdir/Makefile" ]; then
  echo "kernel-check: no $arch headers in $kdir (scripts/kernel-check.sh --fetch --arch $arch, the install step)" >&2
  exit 1
fi
sub=kernel
[ "$arch" = amd64 ] || sub=kernel-$arch
out=$(realpath -m "${1:-$here/build/test}")/$sub

# Kbuild writes its objects beside the sources: build a copy
rm -rf "$out"
mkdir -p "$out"
cp -a "$here/kernel/." "$out/"
echo "kernel-check: building for $arch against $kdir"
kernel_make "$arch" M="$out" modules || { echo "kernel-check: the $arch build failed" >&2; exit 1; }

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

# The seven modules, each with the dependencies modinfo must give: a tree
# with a module folder more or less, or a module built that is none of
# them, fails.
declare -A deps=([trel_pcm]="" [pinctl]="" [ircapture]="" [irblaster]="trel_pcm" [keymatrix]="" [fanctl]="trel_pcm" [clockchip]="trel_pcm")
want_mods=$(printf '%s\n' "${!deps[@]}" | sort)
got_dirs=$(cd "$here/kernel" && for d in */; do [ ! -f "$d/Kbuild" ] || echo "${d%/}"; done | sort)
if [ "$got_dirs" != "$want_mods" ]; then
  echo "kernel-check: kernel/ holds the modules $(echo $got_dirs), expected $(echo $want_mods)" >&2; fail=1
fi
got_kos=$(cd "$out" && find . -name '*.ko' | sed 's,^\./,,; s,/.*,,' | sort)
if [ "$got_kos" != "$want_mods" ]; then
  echo "kernel-check: built the modules $(echo $got_kos), expected $(echo $want_mods)" >&2; fail=1
fi
for mod in "${!deps[@]}"; do
  ko=$out/$mod/$mod.ko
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
  m=$(readelf -h "$ko" | sed -n 's/^ *Machine: *//p')
  if [ "$m" != "$machine" ]; then
    echo "kernel-check: $mod.ko is for '$m', not $arch" >&2; fail=1
  fi
  v=$("$modinfo" -F vermagic "$ko" | sed 's/ *$//')
  if [ "$v" != "$kernel_abi-$arch $magic" ]; then
    echo "kernel-check: $mod vermagic '$v', expected '$kernel_abi-$arch $magic'" >&2; fail=1
  fi
done

# the logic files build in user space too
if grep -l '#include <linux/' "$here"/kernel/*/*_logic.c 2>/dev/null; then
  echo "kernel-check: logic files above include kernel headers" >&2; fail=1
fi

[ $fail -eq 0 ] && echo "kernel-check: all ${#deps[@]} $arch modules built, exports, dependencies and vermagic as expected"
exit $fail
