#!/usr/bin/env bash
# Boots the modules in a qemu guest, the only place where they load (CI
# machines cannot load any module): the host's amd64, or the board's arm64
# on qemu's virt machine. The guest kernel is Debian's linux-image of
# exactly the headers' version kernel-check.sh builds against, so build and
# boot share one vermagic: fetched once per machine into a cache outside
# the clone and unpacked into the build tree, never installed (for arm64
# also Debian's arm64 busybox). TCG by default, on an instruction-counted
# clock (/dev/kvm on CI machines is of a kind a stock kernel cannot run
# under); CTRLHUB_RIG_KVM=1 asks for KVM on amd64, where the timing checks
# see the host's load again.
#   scripts/kernel-rig.sh --fetch [--arch arm64]   the image only (the
#       install step: the guest test runs without network)
#   scripts/kernel-rig.sh [--arch arm64] [build dir]   (amd64 needs
#       qemu-system-x86 and busybox-static, arm64 qemu-system-arm and the
#       cross compiler; exit status 3 without them, 2 without the image)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/kernel-env.sh"
limit=${CTRLHUB_RIG_TIMEOUT:-600}
kernel_options "$@"
set -- "${kernel_rest[@]}"
image=linux-image-$kernel_abi-$arch
case $arch in
  amd64)
    # the guest's programs are the host's
    qemu=(qemu-system-x86_64 -machine q35) console=ttyS0 cc=gcc run=()
    busybox_deb=
    ;;
  arm64)
    qemu=(qemu-system-aarch64 -machine virt -cpu cortex-a57) console=ttyAMA0 cc=aarch64-linux-gnu-gcc
    run=(qemu-aarch64-static -L /)
    busybox_deb=$kernel_cache/busybox-static_arm64.deb
    ;;
  *) echo "kernel-rig: unknown architecture $arch" >&2; exit 1 ;;
esac
deb=$kernel_cache/$image.deb

if [ $fetch = 1 ]; then
  kernel_fetch "$image:$arch=$kernel_debver" "$deb"
  [ -z "$busybox_deb" ] || kernel_fetch "busybox-static:$arch" "$busybox_deb"
  exit
fi

build=$(realpath -m "${1:-$here/build/test}")
rig=$build/kernel-rig
[ "$arch" = amd64 ] || rig=$rig-$arch
for tool in "${qemu[0]}" "$cc" "${run[@]:0:1}" $([ -n "$busybox_deb" ] || echo busybox); do
  command -v "$tool" >/dev/null ||
    { echo "kernel-rig: $tool missing (scripts/deps.sh$([ "$arch" = amd64 ] || echo " $arch"))" >&2; exit 3; }
done
for f in "$deb" $busybox_deb; do
  [ -f "$f" ] || { echo "kernel-rig: no guest image $f (scripts/kernel-rig.sh --fetch$([ "$arch" = amd64 ] || echo " --arch $arch"))" >&2; exit 2; }
done
kdir=$(kernel_headers "$arch")
[ -f "$kdir/Makefile" ] || { echo "kernel-rig: no $arch headers in $kdir (scripts/kernel-check.sh --fetch --arch $arch)" >&2; exit 2; }

"$here/scripts/kernel-check.sh" --arch "$arch" "$build" >/dev/null
ko_dir=$build/kernel
[ "$arch" = amd64 ] || ko_dir=$ko_dir-$arch
vmlinuz=$rig/image/boot/vmlinuz-$kernel_abi-$arch
if [ ! -f "$vmlinuz" ]; then
  rm -rf "$rig/image"
  mkdir -p "$rig/image"
  dpkg-deb -x "$deb" "$rig/image"
fi
if [ -n "$busybox_deb" ]; then
  busybox_bin=$rig/busybox/bin/busybox
  [ -f "$busybox_bin" ] || { rm -rf "$rig/busybox"; dpkg-deb -x "$busybox_deb" "$rig/busybox"; }
else
  busybox_bin=$(command -v busybox)
fi

# test modules, part of no deliverable (test_pcm calls trel_pcm's exports)
rm -rf "$rig/modules" "$rig/root"
cp -a "$here/tests/kernel/rig/modules" "$rig/modules"
kernel_make "$arch" M="$rig/modules" TREL_KERNEL="$here/kernel" \
  KBUILD_EXTRA_SYMBOLS="$ko_dir/Module.symvers" modules

root=$rig/root
mkdir -p "$root/bin" "$root/mods" "$root/proc" "$root/sys" "$root/dev" "$root/tmp"
cp "$busybox_bin" "$root/bin/busybox"
cp "$here/tests/kernel/rig/init.sh" "$root/init"
chmod +x "$root/init"
cp "$ko_dir"/*/*.ko "$rig"/modules/*.ko "$root/mods/"
for t in rtc_vl rig_io keypad_pause; do
  "$cc" -static -O2 -pthread -o "$root/bin/$t" "$here/tests/kernel/rig/$t.c"
done
# the board library's plain build and a host of it, with the libraries and
# loader it needs at their own paths
plain=$build-boardkit-plain
if [ "$arch" = amd64 ]; then
  bash "$here/scripts/boardkit-check.sh" "$plain" >/dev/null
else
  # the board's own build of it (the ELF checks are the host build's)
  plain=$plain-$arch
  cmake -S "$here/libboardkit" -B "$plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/aarch64-linux-gnu.cmake" >/dev/null
  cmake --build "$plain" -j4 >/dev/null
fi
"$cc" -O2 -I"$here/libboardkit/include" -o "$root/bin/bk_host" "$here/tests/kernel/rig/bk_host.c" \
  -L"$plain" -Wl,-rpath,/lib/boardkit -lboardkit -Wl,--no-as-needed -lcrypto -lz -lm -lpthread
mkdir -p "$root/lib/boardkit"
cp "$plain/libboardkit.so" "$root/lib/boardkit/"
# what ldd does, through the emulator for arm64
libs=$(LD_TRACE_LOADED_OBJECTS=1 LD_LIBRARY_PATH="$plain" "${run[@]}" "$root/bin/bk_host" | grep -o '/[^ ]*')
for lib in $(echo "$libs" | grep -v boardkit); do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
# loaded by the C library itself when a thread is cancelled
gcc_s=$(realpath "$("$cc" -print-file-name=libgcc_s.so.1)")
cp -L "$gcc_s" "$root$(dirname "$(echo "$libs" | grep '/libc\.so\.6$')")/libgcc_s.so.1"
python3 "$here/tests/kernel/rig/mkcpio.py" "$root" "$rig/initrd"

# Under TCG the guest's clock counts instructions (1 ns each) and skips
# idle time: what the guest measures then depends on the modules, not on
# how fast a loaded host runs it, and its sleeps cost no wall time.
accel="tcg -icount shift=0,sleep=off"
[ "$arch" = amd64 ] && [ "${CTRLHUB_RIG_KVM:-0}" = 1 ] && accel=kvm
start=$(date +%s)
timeout "$limit" "${qemu[@]}" -accel $accel -m 512 -smp 1 \
  -nographic -no-reboot -nic none -kernel "$vmlinuz" -initrd "$rig/initrd" \
  -append "console=$console panic=-1 quiet" </dev/null >"$rig/console.log" 2>&1 || true
took=$(( $(date +%s) - start ))
tr -d '\r' <"$rig/console.log" | grep -a '^rig: ' || true
echo "kernel-rig: $arch guest ran ${took}s (log $rig/console.log)"
tally=$(tr -d '\r' <"$rig/console.log" | grep -a '^rig: tally ' | tail -n1)
[ -n "$tally" ] || { echo "kernel-rig: the $arch guest gave no tally" >&2; exit 1; }
case $tally in *" 0 failing") exit 0 ;; *) exit 1 ;; esac
