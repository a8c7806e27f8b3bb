#!/usr/bin/env bash
# Builds the request-parser fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) over the
# fake connection layer and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/ewsParse/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../.." && pwd)
ews=$top/netfw/ews
out=$top/build/fuzz/ewsParse
saved=$here/ewsParse-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$ews/include" -I"$ews/tests" -I"$top/sim/rtos/include" -I"$top/netfw/platform/include" \
  "$here/ewsParseFuzz.cpp" "$ews/tests/fakeNet.cpp" "$ews/ewsRuntime.cpp" "$ews/ewsParse.cpp" \
  "$ews/ewsString.cpp" "$ews/ewsSend.cpp" "$ews/standin/ewsPending.cpp" "$ews/standin/ewsPendingLookup.cpp" \
  -o "$out/fuzzer"
cd "$out"
./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=8192 corpus "$saved" 2>&1 | tee run.log | tail -25
mkdir -p merged
./fuzzer -merge=1 merged "$saved" corpus >/dev/null 2>&1
rm -rf "$saved.new" && mv merged "$saved.new" && rm -rf "$saved" && mv "$saved.new" "$saved"
echo "saved corpus: $(ls "$saved" | wc -l) inputs in $saved"
