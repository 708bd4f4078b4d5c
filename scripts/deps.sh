#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need.
# Runs apt-get only when something is missing; needs root for that.
set -euo pipefail

PKGS=(build-essential cmake pkg-config
      libprotobuf-dev protobuf-compiler python3-protobuf
      libcjson-dev libwebsocketpp-dev libboost-system-dev libssl-dev
      libcurl4-openssl-dev libmxml-dev libsqlite3-dev zlib1g-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      python3-pytest python3-pytest-xdist python3-websocket wrk
      linux-headers-amd64 kmod
      clang libclang-rt-14-dev)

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
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
