#!/usr/bin/env bash
# Builds job control's fuzz target (jcFuzz.cpp: tickets, configuration requests, exceptions,
# the attribute walk) with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/jc/corpus; afterwards it is merged (minimised) into the
# saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../../../../.." && pwd)
source "$top/sim/armdrv/fuzzRun.sh"
scanctl=$top/arm/fw/apps/scanctl
out=$top/build/fuzz/jc
saved=$here/jc-corpus
mkdir -p "$out/corpus" "$saved"
sources=("$here/jcFuzz.cpp" "$scanctl"/jc/*.cpp "$scanctl/iclient/imageClient.cpp" "$scanctl/sc/standin/scStandIn.cpp"
         "$scanctl/logs/appEventLog.cpp" "$scanctl/ssup/standin/ssupStandIn.cpp" "$scanctl/globals.cpp"
         "$scanctl"/servers/*.cpp "$scanctl"/adt/*.cpp "$top"/sim/armdrv/core/*.cpp "$top"/sim/armdrv/outside/*.cpp)
includes=()
for d in jc/include iclient/include sc/include sc/standin/include logs/include ssup/include \
         ssup/standin/include include servers/include adt/include; do
  includes+=(-I"$scanctl/$d")
done
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "${includes[@]}" -I"$top/sim/armdrv/core/include" -I"$top/sim/armdrv/outside/include" \
  "${sources[@]}" "${armdrv_wraps[@]}" -lpthread -latomic -o "$out/fuzzer"
armdrv_fuzz_run "$out" "$saved" 512 "$seconds"
