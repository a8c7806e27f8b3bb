#!/usr/bin/env bash
# Builds the cloud answer fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/cloudAnswer/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/cloudAnswer
saved=$here/cloudAnswer-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DPELLOR_VENDOR_NS_BASE='"http://www.qvimaging.example"' \
  -I"$top/netfw/pellor/include" -I"$top/netfw/platform/runtime/include" -I"$top/netfw/config/keys/include" \
  -I"$top/netfw/config/dm/include" -I"$top/netfw/platform/host/include" -I"$top/sim/rtos/include" \
  "$here/cloudAnswerFuzz.cpp" "$here/fuzzStubs.cpp" "$top/netfw/pellor/cloudPrinterData.cpp" \
  "$top/netfw/platform/runtime/CAllocMgr.cpp" -o "$out/fuzzer"
fuzz_run "$out" "$saved" 4096 "$seconds"
