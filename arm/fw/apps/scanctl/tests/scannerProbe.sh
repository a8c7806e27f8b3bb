#!/bin/sh
# scanctl -t over the scanner driver: 1 when "/tmp/scanner" opens, 0 when it does not (the
# driver's load refused by a board without interrupts, or a settings line that does not read).
# Usage: scannerProbe.sh SCANCTL STATE_DIR
set -u
scanctl=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir/arm"

# probe NAME WANTED SETTINGS [TEXT]: scanctl -t over these scanhw.conf lines exits WANTED
# (and its output holds TEXT).
probe() {
  printf '%s' "$3" >"$dir/arm/scanhw.conf"
  ARMDRV_RUN_DIR=$dir/arm "$scanctl" -t >"$dir/$1.out" 2>&1
  r=$?
  if [ "$r" -ne "$2" ] || { [ -n "${4:-}" ] && ! grep -q "$4" "$dir/$1.out"; }; then
    echo "scanctl -t exits $r ($1), not $2"
    cat "$dir/$1.out"
    exit 1
  fi
}

probe present 1 ""
probe absent 0 "asic 0x2800
"
probe bad-setting 0 "latency-ms soon
" "scanner: bad setting .*scanhw.conf:1: latency-ms soon"
echo "scanctl -t: 1 with the scanner, 0 without, 0 with a bad setting named"
