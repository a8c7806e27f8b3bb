#!/usr/bin/env bash
# Builds the Faultsift command-line fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) over
# the CE layer of build/dev, and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/faultsiftCommandLine/corpus; afterwards it is merged
# (minimised) into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/faultsiftCommandLine
saved=$here/commandLine-corpus
ninja -C "$top/build/dev" wince
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/ce/tools/faultsift/include" -I"$top/sim/wince/include" \
  "$here/commandLineFuzz.cpp" "$top/ce/tools/faultsift/FaultsiftOptions.cpp" \
  -L"$top/build/dev/sim/wince" -Wl,-rpath,"$top/build/dev/sim/wince" -lwince -o "$out/fuzzer"
fuzz_run "$out" "$saved" 1024 "$seconds"
