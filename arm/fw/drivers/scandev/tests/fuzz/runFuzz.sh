#!/usr/bin/env bash
# Builds one of the driver's fuzz targets with libFuzzer (clang, 32-bit, ASan+UBSan) and runs
# it: `response` (the answer check and the status decode, responseFuzz.cpp) or `proxy` (what
# arrives on channel 15 into the remote proxy's record handling, proxyFuzz.cpp).
#   runFuzz.sh [SECONDS [response|proxy]]
# The run's corpus grows in build/fuzz/scandevResponse (or scandevProxy)/corpus; afterwards it
# is merged (minimised) into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
target=${2:-response}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/sim/armdrv/fuzzRun.sh"
case $target in
  response) source_file=responseFuzz.cpp out=$top/build/fuzz/scandevResponse saved=$here/response-corpus maxlen=14 ;;
  proxy) source_file=proxyFuzz.cpp out=$top/build/fuzz/scandevProxy saved=$here/proxy-corpus maxlen=700 ;;
  *) echo "usage: runFuzz.sh [SECONDS [response|proxy]]" >&2; exit 2 ;;
esac
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/sim/armdrv/core/include" -I"$top/sim/armdrv/kernel/include" -I"$top/arm/fw/drivers/scandev/include" \
  -I"$top/arm/fw/drivers/scandev" "$here/$source_file" "$top"/arm/fw/drivers/scandev/scnr*.cpp \
  "$top/sim/armdrv/kernel/armKernel.cpp" "$top"/sim/armdrv/core/{armDevice,armPhysMem,armRunFolder}.cpp \
  "${armdrv_shmio_build[@]}" \
  -Wl,--wrap=open,--wrap=open64,--wrap=close,--wrap=ioctl,--wrap=read,--wrap=write,--wrap=mmap,--wrap=mmap64,--wrap=select \
  -latomic -lpthread -o "$out/fuzzer"
armdrv_fuzz_run "$out" "$saved" "$maxlen" "$seconds"
