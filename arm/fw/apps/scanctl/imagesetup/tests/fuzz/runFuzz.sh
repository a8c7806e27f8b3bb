#!/usr/bin/env bash
# Builds the image set-up's fuzz target (imageSetupFuzz.cpp: random blobs, lookups and the
# whole set-up) with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/imagesetup/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../../../../.." && pwd)
source "$top/sim/armdrv/fuzzRun.sh"
scanctl=$top/arm/fw/apps/scanctl
out=$top/build/fuzz/imagesetup
saved=$here/imagesetup-corpus
mkdir -p "$out/corpus" "$saved"
sources=("$here/imageSetupFuzz.cpp" "$scanctl"/imagesetup/*.cpp "$scanctl"/adt/*.cpp "$top"/sim/armdrv/core/*.cpp
         "$top"/sim/armdrv/outside/*.cpp "$top"/sim/armdrv/imgpipe/*.cpp "$top/sim/armdrv/scanhw/scanHw.cpp"
         "$top"/sim/armdrv/kernel/*.cpp)
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$scanctl/imagesetup/include" -I"$scanctl/adt/include" -I"$top/arm/fw/drivers/scandev/include" \
  -I"$top/sim/armdrv/core/include" -I"$top/sim/armdrv/outside/include" -I"$top/sim/armdrv/imgpipe/include" \
  -I"$top/sim/armdrv/scanhw/include" -I"$top/sim/armdrv/kernel/include" \
  "${sources[@]}" "${armdrv_shmio_build[@]}" "${armdrv_wraps[@]}" -lz -latomic -lpthread -o "$out/fuzzer"
armdrv_fuzz_run "$out" "$saved" 4096 "$seconds"
