#!/usr/bin/env bash
# Boots the modules in a qemu guest, the only place where they load (CI
# machines cannot load any module). The guest kernel is Debian's
# linux-image of exactly the headers' version kernel-check.sh builds
# against, so build and boot share one vermagic: fetched once per machine
# into a cache outside the clone and unpacked into the build tree, never
# installed. TCG by default, on an instruction-counted clock (/dev/kvm on CI
# machines is of a kind a stock kernel cannot run under); CTRLHUB_RIG_KVM=1
# asks for KVM, where the timing checks see the host's load again.
#   scripts/kernel-rig.sh --fetch       the image only (the install step:
#                                       the guest test runs without network)
#   scripts/kernel-rig.sh [build dir]   (needs qemu-system-x86, busybox-static)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# a CI runner may start us without HOME: the account's home then
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
cache=${CTRLHUB_KERNEL_CACHE:-${XDG_CACHE_HOME:-${home:-/var/tmp}/.cache}/ctrlhub-kernel}
limit=${CTRLHUB_RIG_TIMEOUT:-600}
pkg=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 | grep -o 'linux-headers-[^ ,]*' | head -n1)
ver=${pkg#linux-headers-}
kdir=/usr/src/$pkg
deb=$cache/linux-image-$ver.deb

if [ "${1:-}" = --fetch ]; then
  # one download per machine, two clones may fetch at once
  mkdir -p "$cache"
  (
    flock 9
    if [ ! -f "$deb" ]; then
      tmp=$(mktemp -d "$cache/fetch.XXXXXX")
      chmod 0777 "$tmp" # apt fetches as its own user
      # the package lists may predate the headers' version
      (cd "$tmp" && { apt-get download -q "linux-image-$ver" >/dev/null 2>&1 ||
        { apt-get update -qq && apt-get download -q "linux-image-$ver" >/dev/null; }; })
      mv "$tmp"/linux-image-"$ver"_*.deb "$deb.part"
      mv "$deb.part" "$deb"
      rm -rf "$tmp"
    fi
  ) 9>"$cache/lock"
  exit 0
fi

build=$(realpath -m "${1:-$here/build/test}")
rig=$build/kernel-rig
for tool in qemu-system-x86_64 busybox; do
  command -v $tool >/dev/null || { echo "kernel-rig: $tool missing (qemu-system-x86, busybox-static)" >&2; exit 2; }
done
[ -f "$deb" ] || { echo "kernel-rig: no guest image $deb (scripts/kernel-rig.sh --fetch)" >&2; exit 2; }
busybox_bin=$(command -v busybox)

"$here/scripts/kernel-check.sh" "$build" >/dev/null
vmlinuz=$rig/image/boot/vmlinuz-$ver
if [ ! -f "$vmlinuz" ]; then
  rm -rf "$rig/image"
  mkdir -p "$rig/image"
  dpkg-deb -x "$deb" "$rig/image"
fi

# test modules, part of no deliverable
rm -rf "$rig/modules" "$rig/root"
cp -a "$here/tests/kernel/rig/modules" "$rig/modules"
make -s -C "$kdir" M="$rig/modules" TREL_KERNEL="$here/kernel" W=1 KCFLAGS=-Werror -j4 modules 2>&1 |
  { grep -v '^Skipping BTF generation' || true; }

root=$rig/root
mkdir -p "$root/bin" "$root/mods" "$root/proc" "$root/sys" "$root/dev" "$root/tmp"
cp "$busybox_bin" "$root/bin/busybox"
cp "$here/tests/kernel/rig/init.sh" "$root/init"
chmod +x "$root/init"
cp "$build"/kernel/*/*.ko "$rig"/modules/*.ko "$root/mods/"
for t in rtc_vl rig_io keypad_pause; do
  gcc -static -O2 -pthread -o "$root/bin/$t" "$here/tests/kernel/rig/$t.c"
done
# the board library's plain build and a host of it, with the libraries and
# loader it needs at their own paths
plain=$build-boardkit-plain
bash "$here/scripts/boardkit-check.sh" "$plain" >/dev/null
gcc -O2 -I"$here/libboardkit/include" -o "$root/bin/bk_host" "$here/tests/kernel/rig/bk_host.c" \
  -L"$plain" -Wl,-rpath,/lib/boardkit -lboardkit -Wl,--no-as-needed -lcrypto -lz -lm -lpthread
mkdir -p "$root/lib/boardkit"
cp "$plain/libboardkit.so" "$root/lib/boardkit/"
for lib in $(LD_LIBRARY_PATH="$plain" ldd "$root/bin/bk_host" | grep -o '/[^ ]*' | grep -v boardkit); do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
# loaded by the C library itself when a thread is cancelled
gcc_s=$(realpath "$(gcc -print-file-name=libgcc_s.so.1)")
cp -L "$gcc_s" "$root$(dirname "$(ldd "$root/bin/bk_host" | grep -o '/[^ ]*libc.so.6')")/libgcc_s.so.1"
python3 "$here/tests/kernel/rig/mkcpio.py" "$root" "$rig/initrd"

# Under TCG the guest's clock counts instructions (1 ns each) and skips
# idle time: what the guest measures then depends on the modules, not on
# how fast a loaded host runs it, and its sleeps cost no wall time.
accel="tcg -icount shift=0,sleep=off"
[ "${CTRLHUB_RIG_KVM:-0}" = 1 ] && accel=kvm
start=$(date +%s)
timeout "$limit" qemu-system-x86_64 -machine q35 -accel $accel -m 512 -smp 1 \
  -nographic -no-reboot -nic none -kernel "$vmlinuz" -initrd "$rig/initrd" \
  -append "console=ttyS0 panic=-1 quiet" </dev/null >"$rig/console.log" 2>&1 || true
took=$(( $(date +%s) - start ))
tr -d '\r' <"$rig/console.log" | grep -a '^rig: ' || true
echo "kernel-rig: guest ran ${took}s (log $rig/console.log)"
tally=$(tr -d '\r' <"$rig/console.log" | grep -a '^rig: tally ' | tail -n1)
[ -n "$tally" ] || { echo "kernel-rig: the guest gave no tally" >&2; exit 1; }
case $tally in *" 0 failing") exit 0 ;; *) exit 1 ;; esac
