#!/bin/sh
# scanctl -t over the scanner driver: 1 when "/tmp/scanner" opens, 0 when it does not (the
# driver's load refused by a board without interrupts).
# Usage: scannerProbe.sh SCANCTL STATE_DIR
set -u
scanctl=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir/arm"
ARMDRV_RUN_DIR=$dir/arm "$scanctl" -t >"$dir/present.out" 2>&1
r=$?
if [ "$r" -ne 1 ]; then
  echo "scanctl -t exits $r with the scanner present"
  cat "$dir/present.out"
  exit 1
fi
echo "asic 0x2800" >"$dir/arm/scanhw.conf"
ARMDRV_RUN_DIR=$dir/arm "$scanctl" -t >"$dir/absent.out" 2>&1
r=$?
if [ "$r" -ne 0 ]; then
  echo "scanctl -t exits $r when the scanner does not load"
  cat "$dir/absent.out"
  exit 1
fi
echo "scanctl -t: 1 with the scanner, 0 without"
