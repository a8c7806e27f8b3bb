#!/usr/bin/env bash
# Builds the "/scbfw" name and file parser's fuzz target (scbfwFuzz.cpp) with libFuzzer (clang,
# 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/scbfw/corpus; afterwards it is merged (minimised) into
# the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../../../../.." && pwd)
source "$top/sim/armdrv/fuzzRun.sh"
out=$top/build/fuzz/scbfw
saved=$here/scbfw-corpus
mkdir -p "$out/corpus" "$saved"
sc=$top/arm/fw/apps/scanctl/sc
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -DSCBFW_FUZZ_STANDALONE \
  -I"$sc/include" -I"$top/arm/fw/apps/scanctl/adt/include" -I"$top/arm/fw/drivers/scandev/include" \
  "$here/scbfwFuzz.cpp" "$sc/scbFiles.cpp" -lz -o "$out/fuzzer"
armdrv_fuzz_run "$out" "$saved" 8192 "$seconds"
