#!/usr/bin/env bash
# Builds the debug server's fuzz target (dbsFuzz.cpp) with libFuzzer (clang, 32-bit,
# ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/dbs/corpus; afterwards it is merged (minimised) into the
# saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../../../../.." && pwd)
source "$top/sim/armdrv/fuzzRun.sh"
out=$top/build/fuzz/dbs
saved=$here/dbs-corpus
mkdir -p "$out/corpus" "$saved"
sources=("$here/dbsFuzz.cpp" "$top/arm/fw/apps/scanctl/servers/dbs.cpp"
         "$top"/arm/fw/apps/scanctl/adt/*.cpp "$top"/sim/armdrv/core/*.cpp "$top"/sim/armdrv/outside/*.cpp)
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/arm/fw/apps/scanctl/servers/include" -I"$top/arm/fw/apps/scanctl/adt/include" \
  -I"$top/sim/armdrv/core/include" -I"$top/sim/armdrv/outside/include" \
  "${sources[@]}" "${armdrv_wraps[@]}" -lpthread -latomic -o "$out/fuzzer"
armdrv_fuzz_run "$out" "$saved" 200 "$seconds"
