#!/usr/bin/env bash
# Builds the secure storage's record-walk fuzz target with libFuzzer (clang, 32-bit,
# ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/storeRecords/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/storeRecords
saved=$here/storeRecords-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/netfw/security/data/include" -I"$top/netfw/platform/runtime/include" "$here/storeRecordsFuzz.cpp" "$top/netfw/security/data/secStoreRecords.cpp" \
  -o "$out/fuzzer"
fuzz_run "$out" "$saved" 4096 "$seconds"
