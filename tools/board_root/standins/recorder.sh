#!/bin/sh
# Stand-in for a board tool that acts on the machine (reboot, mount, date -s,
# ...): it records the call in <root>/usr/process/stand-in/calls.log and does
# nothing else.
state=$(cd "$(dirname "$0")/.." && pwd)
name=$(basename "$0")
line=$name
for a in "$@"; do line="$line $a"; done
printf '%s\n' "$line" >> "$state/calls.log"
case $name in
  cpuinfo.sh) echo "cpu 12" ;;
esac
exit 0
