#!/usr/bin/env bash
# Builds the control-code fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan): the driver,
# its kernel layer and the scan hardware simulator in one program; and runs it.
#   runIoctlFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/scandevIoctl/corpus; afterwards it is merged
# (minimised) into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/sim/armdrv/fuzzRun.sh"
out=$top/build/fuzz/scandevIoctl
saved=$here/ioctl-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/sim/armdrv/core/include" -I"$top/sim/armdrv/kernel/include" -I"$top/sim/armdrv/scanhw/include" \
  -I"$top/arm/fw/drivers/scandev/include" -I"$top/arm/fw/drivers/scandev" -I"$here/.." \
  "$here/ioctlFuzz.cpp" "$here/../driverKit.cpp" "$top"/arm/fw/drivers/scandev/scnr*.cpp \
  "$top/sim/armdrv/scanhw/scanHw.cpp" "$top/sim/armdrv/kernel/armKernel.cpp" \
  "$top"/sim/armdrv/core/{armDevice,armPhysMem,armRunFolder}.cpp "${armdrv_shmio_build[@]}" \
  -Wl,--wrap=open,--wrap=open64,--wrap=close,--wrap=ioctl,--wrap=read,--wrap=write,--wrap=mmap,--wrap=mmap64,--wrap=select \
  -latomic -lpthread -o "$out/fuzzer"
cd "$out"
ARMDRV_RUN_DIR="$out/run" ./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=256 -timeout=120 corpus "$saved" 2>&1 |
  tee run.log | tail -25
mkdir -p merged
ARMDRV_RUN_DIR="$out/run" ./fuzzer -merge=1 merged "$saved" corpus >/dev/null 2>&1
rm -rf "$saved.new" && mv merged "$saved.new" && rm -rf "$saved" && mv "$saved.new" "$saved"
echo "saved corpus: $(ls "$saved" | wc -l) inputs in $saved"
