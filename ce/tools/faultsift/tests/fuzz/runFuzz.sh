#!/usr/bin/env bash
# Builds the Faultsift command-line fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan), the
# CE layer's sources built with clang too, and runs it on a run folder of its own.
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
mkdir -p "$out/corpus" "$out/run" "$saved"
fuzz_clang_library "$out" wince wince formatter_engine simfat
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/ce/tools/faultsift/include" -I"$top/sim/wince/include" \
  "$here/commandLineFuzz.cpp" "$top/ce/tools/faultsift/FaultsiftOptions.cpp" \
  -L"$out/lib" -Wl,-rpath,"$out/lib" -lwince -o "$out/fuzzer"
WINCE_RUN_DIR=$out/run fuzz_run "$out" "$saved" 1024 "$seconds"
