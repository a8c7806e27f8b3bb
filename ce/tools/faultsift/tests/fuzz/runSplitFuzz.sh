#!/usr/bin/env bash
# Builds the debugger's line-split fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan), the
# CE layer's sources built with clang too, and runs it on a run folder of its own.
#   runSplitFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/faultsiftCommandSplit/corpus; afterwards it is merged
# (minimised) into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/faultsiftCommandSplit
saved=$here/commandSplit-corpus
src=$top/ce/tools/faultsift
mkdir -p "$out/corpus" "$out/run" "$saved"
fuzz_clang_library "$out" wince wince formatter_engine simfat
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src/include" -I"$top/sim/wince/include" \
  "$here/commandSplitFuzz.cpp" "$src"/FaultsiftOptions.cpp "$src"/ProcessTable.cpp "$src"/FaultsiftDumps.cpp \
  "$src"/DebugOutput.cpp "$src"/Debugger.cpp "$src"/DebuggerCommands.cpp "$src"/ThreadStacks.cpp \
  "$src"/MemoryCommands.cpp \
  -L"$out/lib" -Wl,-rpath,"$out/lib" -lwince -o "$out/fuzzer"
WINCE_RUN_DIR=$out/run fuzz_run "$out" "$saved" 2048 "$seconds"
