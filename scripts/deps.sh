#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need;
# `deps.sh arm64` also the cross compiler, the arm64 development packages
# (multiarch) and the user-mode emulator for the board's build, and the
# system emulator of the kernel rig's arm64 guest.
# Runs apt-get only when something is missing; needs root for that.
set -euo pipefail

PKGS=(build-essential cmake pkg-config
      libprotobuf-dev protobuf-compiler python3-protobuf
      libcjson-dev libwebsocketpp-dev libboost-system-dev libssl-dev
      libcurl4-openssl-dev libmxml-dev libsqlite3-dev zlib1g-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      python3-pytest python3-pytest-xdist python3-websocket python3-cryptography wrk openssl ca-certificates curl
      linux-headers-amd64 kmod edid-decode qemu-system-x86 busybox-static iproute2 libfaketime
      clang libclang-rt-14-dev)
arm64=0
if [ "${1:-}" = arm64 ]; then
  arm64=1
  PKGS+=(crossbuild-essential-arm64 qemu-user-static qemu-system-arm
         libprotobuf-dev:arm64 libcjson-dev:arm64 libmxml-dev:arm64 libcurl4-openssl-dev:arm64
         libssl-dev:arm64 libsqlite3-dev:arm64 zlib1g-dev:arm64 libboost-system-dev:arm64
         libgtest-dev:arm64 libgmock-dev:arm64)
fi

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "deps: missing Debian packages: ${missing[*]}" >&2
  echo "deps: run as root, or: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ $arm64 = 1 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
