# Sourced by kernel-check.sh and kernel-rig.sh: the kernel version the
# modules are built for, the machine's download cache and its fetch, and
# where each architecture's headers are.
# The version is that of the headers linux-headers-amd64 depends on (never
# the running kernel's: CI machines run one of their own); every other
# package (the arm64 headers, the guests' images) is taken at exactly it.
kernel_pkg=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 2>/dev/null |
             grep -o 'linux-headers-[^ ,]*' | head -n1) || true
kernel_abi=${kernel_pkg#linux-headers-}
kernel_abi=${kernel_abi%-amd64}                         # 6.1.0-59
kernel_debver=$(dpkg-query -W -f='${Version}' "$kernel_pkg" 2>/dev/null) || true  # 6.1.195-1
# a CI runner may start us without HOME: the account's home then
kernel_home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
kernel_cache=${CTRLHUB_KERNEL_CACHE:-${XDG_CACHE_HOME:-${kernel_home:-/var/tmp}/.cache}/ctrlhub-kernel}

# kernel_options "$@": the scripts' options, --arch <arch> (amd64 by
# default) into $arch and --fetch into $fetch; the words after them into
# the array kernel_rest
kernel_options() {
  arch=amd64
  fetch=0
  while [ $# -gt 0 ]; do
    case $1 in
      --arch) arch=${2:?architecture}; shift 2 ;;
      --fetch) fetch=1; shift ;;
      *) break ;;
    esac
  done
  kernel_rest=("$@")
}

# kernel_headers <arch>: the folder to build against. The amd64 headers are
# installed; the arm64 ones are unpacked into the cache by
# `kernel-check.sh --fetch --arch arm64` (installing them would pull in
# gcc-12:arm64 and remove the host's compiler).
kernel_headers() {
  case $1 in
    amd64) echo "/usr/src/linux-headers-$kernel_abi-amd64" ;;
    arm64) echo "$kernel_cache/linux-headers-$kernel_abi-arm64_$kernel_debver/usr/src/linux-headers-$kernel_abi-arm64" ;;
    *) echo "kernel: unknown architecture $1" >&2; return 2 ;;
  esac
}

# kernel_make <arch> <make arguments...>: one Kbuild run for that
# architecture, warnings as errors (the headers' Makefile sets ARCH)
kernel_make() {
  local arch=$1 kdir; shift
  kdir=$(kernel_headers "$arch") || return 2
  local cross=()
  [ "$arch" = arm64 ] && cross=(CROSS_COMPILE=aarch64-linux-gnu-)
  make -s -C "$kdir" "${cross[@]}" W=1 KCFLAGS=-Werror -j4 "$@" 2>&1 |
    { grep -v '^Skipping BTF generation' || true; }
  return "${PIPESTATUS[0]}"
}

# kernel_fetch <name:arch=version> <deb>: the package downloaded once per machine
# to <deb> in the cache (two clones may fetch at once); apt's messages go to
# the cache's fetch.log
kernel_fetch() {
  local pkg=$1 deb=$2
  mkdir -p "$kernel_cache" || return 1
  (
    flock 9
    [ -f "$deb" ] && exit 0
    tmp=$(mktemp -d "$kernel_cache/fetch.XXXXXX") || exit 1
    trap 'rm -rf "$tmp"' EXIT
    chmod 0777 "$tmp" # apt fetches as its own user
    # the package lists may predate the version
    (cd "$tmp" && { apt-get download -q "$pkg" || { apt-get update -qq && apt-get download -q "$pkg"; }; }) \
      >>"$kernel_cache/fetch.log" 2>&1 || exit 1
    mv "$tmp"/*.deb "$deb.part" && mv "$deb.part" "$deb"
  ) 9>"$kernel_cache/lock"
}
