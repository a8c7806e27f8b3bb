#!/usr/bin/env bash
# Builds the pipe tags' fuzz target (pitFuzz.cpp: tickets through the framer into pitParse)
# with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/pit/corpus; afterwards it is merged (minimised) into the
# saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../../../../.." && pwd)
source "$top/sim/armdrv/fuzzRun.sh"
scanctl=$top/arm/fw/apps/scanctl
out=$top/build/fuzz/pit
saved=$here/pit-corpus
mkdir -p "$out/corpus" "$saved"
sources=("$here/pitFuzz.cpp" "$scanctl"/pit/*.cpp "$scanctl/iclient/imageClient.cpp" "$scanctl"/adt/*.cpp
         "$top"/sim/armdrv/core/*.cpp "$top"/sim/armdrv/outside/*.cpp)
includes=()
for d in pit pit/include iclient/include iclient/tests/fuzz adt/include; do includes+=(-I"$scanctl/$d"); done
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "${includes[@]}" -I"$top/sim/armdrv/core/include" -I"$top/sim/armdrv/outside/include" \
  "${sources[@]}" "${armdrv_wraps[@]}" -lpthread -latomic -o "$out/fuzzer"
armdrv_fuzz_run "$out" "$saved" 2048 "$seconds"
