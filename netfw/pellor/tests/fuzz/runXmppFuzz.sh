#!/usr/bin/env bash
# Builds the XMPP tag scanner's fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runXmppFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/xmppScan/corpus; afterwards it is merged (minimised) into
# the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/xmppScan
saved=$here/xmppScan-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/netfw/pellor/include" -I"$top/netfw/pellor" -I"$top/netfw/platform/runtime/include" \
  -I"$top/netfw/config/keys/include" -I"$top/netfw/config/dm/include" -I"$top/netfw/platform/host/include" \
  -I"$top/sim/rtos/include" \
  "$here/xmppScanFuzz.cpp" "$here/fuzzStubs.cpp" "$top/netfw/pellor/xmppScanner.cpp" \
  "$top/netfw/platform/runtime/CAllocMgr.cpp" -o "$out/fuzzer"
fuzz_run "$out" "$saved" 4096 "$seconds"
