#!/usr/bin/env bash
# Builds the response and status decode fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan)
# and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/scandevResponse/corpus; afterwards it is merged
# (minimised) into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/sim/armdrv/fuzzRun.sh"
out=$top/build/fuzz/scandevResponse
saved=$here/response-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/sim/armdrv/core/include" -I"$top/sim/armdrv/kernel/include" -I"$top/arm/fw/drivers/scandev/include" \
  -I"$top/arm/fw/drivers/scandev" "$here/responseFuzz.cpp" "$top"/arm/fw/drivers/scandev/scnr*.cpp \
  "$top/sim/armdrv/kernel/armKernel.cpp" "$top"/sim/armdrv/core/{armDevice,armPhysMem,armRunFolder}.cpp \
  "${armdrv_shmio_build[@]}" \
  -Wl,--wrap=open,--wrap=open64,--wrap=close,--wrap=ioctl,--wrap=read,--wrap=write,--wrap=mmap,--wrap=mmap64,--wrap=select \
  -latomic -lpthread -o "$out/fuzzer"
armdrv_fuzz_run "$out" "$saved" 14 "$seconds"
