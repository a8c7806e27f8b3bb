#!/usr/bin/env bash
# Builds the debugger's line-split fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) over
# the CE layer of build/dev, and runs it on a run folder of its own.
#   runSplitFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/faultsiftCommandSplit/corpus; afterwards it is merged
# (minimised) into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
out=$top/build/fuzz/faultsiftCommandSplit
saved=$here/commandSplit-corpus
src=$top/ce/tools/faultsift
ninja -C "$top/build/dev" wince
mkdir -p "$out/corpus" "$out/run" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src/include" -I"$top/sim/wince/include" \
  "$here/commandSplitFuzz.cpp" "$src"/FaultsiftOptions.cpp "$src"/ProcessTable.cpp "$src"/FaultsiftDumps.cpp \
  "$src"/DebugOutput.cpp "$src"/Debugger.cpp "$src"/DebuggerCommands.cpp "$src"/ThreadStacks.cpp \
  "$src"/MemoryCommands.cpp \
  -L"$top/build/dev/sim/wince" -Wl,-rpath,"$top/build/dev/sim/wince" -lwince -o "$out/fuzzer"
cd "$out"
export WINCE_RUN_DIR=$out/run
./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=2048 corpus "$saved" 2>&1 | tee run.log | tail -25
mkdir -p merged
./fuzzer -merge=1 merged "$saved" corpus >/dev/null 2>&1
rm -rf "$saved.new" && mv merged "$saved.new" && rm -rf "$saved" && mv "$saved.new" "$saved"
echo "saved corpus: $(ls "$saved" | wc -l) inputs in $saved"
