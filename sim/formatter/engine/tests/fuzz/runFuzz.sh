#!/usr/bin/env bash
# Builds the engine model's fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/engineScript/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
out=$top/build/fuzz/engineScript
saved=$here/script-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/sim/formatter/engine/include" "$here/engineScriptFuzz.cpp" "$top/sim/formatter/engine/engineModel.cpp" \
  -o "$out/fuzzer"
cd "$out"
./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 corpus "$saved" 2>&1 | tee run.log | tail -25
./fuzzer -merge=1 "$saved" corpus >/dev/null 2>&1
echo "saved corpus: $(ls "$saved" | wc -l) inputs"
