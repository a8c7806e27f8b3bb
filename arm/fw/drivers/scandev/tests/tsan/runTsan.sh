#!/bin/bash
# Builds the driver, the kernel layer, the scan hardware and the device dispatcher for the
# machine's own 64-bit architecture with ThreadSanitizer (it has no 32-bit x86 runtime) and
# runs the race test. Usage: runTsan.sh TOP. Exit 77 (skip) without a TSan compiler. The 64-bit
# objects stay out of the build tree (its binaries are checked to be 32-bit): a temporary folder.
set -euo pipefail
top=$1
out=$(mktemp -d "${TMPDIR:-/tmp}/scandev-tsan.XXXXXX")
trap 'rm -rf "$out"' EXIT
flags=(-m64 -fsanitize=thread -O1 -g -std=c++20 -pthread)
if ! echo 'int main(){}' | g++ "${flags[@]}" -x c++ - -o "$out/probe" 2>/dev/null; then
  echo "no ThreadSanitizer compiler for the host: skipped"
  exit 77
fi
inc=(-I"$top/sim/armdrv/core/include" -I"$top/sim/armdrv/kernel/include" -I"$top/sim/armdrv/scanhw/include"
  -I"$top/arm/fw/drivers/scandev/include" -I"$top/arm/fw/drivers/scandev" -I"$top/arm/fw/drivers/scandev/tests")
srcs=("$top"/sim/armdrv/core/{armDevice,armPhysMem,armRunFolder}.cpp "$top/sim/armdrv/kernel/armKernel.cpp"
  "$top/sim/armdrv/scanhw/scanHw.cpp"
  "$top/arm/fw/drivers/scandev/tests/driverKit.cpp" "$top/arm/fw/drivers/scandev/tests/tsan/tsanRace.cpp"
  "$top/arm/fw/drivers/scandev/tests/tsan/proxyAbsent.cpp")
# The proxy speaks on a shared-memory channel, whose 32-bit descriptors this build cannot hold.
for f in "$top"/arm/fw/drivers/scandev/scnr*.cpp; do
  [[ $f == */scnrProxy.cpp ]] || srcs+=("$f")
done
wrap=()
for call in open open64 close ioctl read write mmap mmap64 select; do
  wrap+=("-Wl,--wrap=$call")
done
g++ "${flags[@]}" "${inc[@]}" "${srcs[@]}" "${wrap[@]}" -o "$out/tsanRace"
cd "$out"
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" ARMDRV_RUN_DIR="$out/run" ./tsanRace
