#!/usr/bin/env bash
# Lays out a simulated board root: tools/board_root/layout.sh <root>
#
# Copies the committed fixtures (fixtures/ is the board's file tree), creates
# the folders the service writes to, and installs the board-tool stand-ins in
# <root>/usr/process/stand-in/bin. Safe to run again on the same root: fixture
# files and stand-ins are refreshed, files the service wrote and the
# stand-ins' variable stores are kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=${1:?usage: layout.sh <board root>}
if [ "$root" = "/" ] || [ -z "${root//\//}" ]; then
  echo "layout.sh: refusing to lay out the real root" >&2
  exit 1
fi
mkdir -p "$root"
root=$(cd "$root" && pwd)

# Committed board files (configuration, factory defaults, description XML).
if [ -d "$here/fixtures" ]; then
  cp -R "$here/fixtures/." "$root/"
fi

# Folders the service writes to, as on a unit that has run (the service
# makes them itself on an empty data partition).
for d in \
  tmp \
  mnt \
  media \
  userdata/iot/conf \
  userdata/iot/conf/interface \
  userdata/iot/conf/device \
  userdata/iot/conf/custom \
  userdata/iot/conf/trigger \
  userdata/iot/conf/event \
  userdata/iot/file \
  userdata/iot/tmpfile \
  userdata/iot/edid \
  userdata/log \
  systemconf/logo \
  usr/process/etc/pexol7100/default/order_config_file \
  usr/process/etc/sdk_config/device \
  usr/process/etc/sdk_config/autotest \
  usr/process/etc/iot/irdb/irdb_binaries_file \
  usr/process/stand-in/bin \
  usr/process/stand-in/answers
do
  mkdir -p "$root/$d"
done

# The infrared remote database and its code files, built from their formats.
/usr/bin/python3 "$here/../irdb/make_irdb.py" "$root"

# Board-tool stand-ins, each under the name of the tool it replaces.
bin=$root/usr/process/stand-in/bin
for t in sysconfig fw_printenv fw_setenv ping bmpconvert; do
  install -m 0755 "$here/standins/boardtool.py" "$bin/$t"
done
for t in cu_test cpuinfo.sh reboot killall mount umount fdisk mdio iw ptp4l phc2sys sysctl date bspmm; do
  install -m 0755 "$here/standins/recorder.sh" "$bin/$t"
done
state=$root/usr/process/stand-in
[ -f "$state/sysconfig.env" ] || cp "$here/standins/sysconfig.seed" "$state/sysconfig.env"
[ -f "$state/fw_env" ] || cp "$here/standins/fw_env.seed" "$state/fw_env"
touch "$state/calls.log"
