#!/bin/sh
# Stand-in for a board tool that acts on the machine (reboot, mount, date -s,
# fdisk, iw, mdio, ...): it records the call in
# <root>/usr/process/stand-in/calls.log and does nothing else. A test scripts
# its answer in <root>/usr/process/stand-in/answers/: <name>.out is printed as
# it is, <name>.status (a number) is the exit status (0 without it).
state=$(cd "$(dirname "$0")/.." && pwd)
name=$(basename "$0")
line=$name
for a in "$@"; do line="$line $a"; done
printf '%s\n' "$line" >> "$state/calls.log"
answers=$state/answers
if [ -f "$answers/$name.out" ]; then
  cat "$answers/$name.out"
elif [ "$name" = cpuinfo.sh ]; then
  echo "cpu 12"
fi
status=0
if [ -f "$answers/$name.status" ]; then
  read -r status < "$answers/$name.status" || true
  case $status in
    ''|*[!0-9]*) status=0 ;;
  esac
fi
exit "$status"
