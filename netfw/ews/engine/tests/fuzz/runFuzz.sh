#!/usr/bin/env bash
# Builds the request-parser fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) over the
# fake connection layer and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/ewsParse/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
engine=$top/netfw/ews/engine
out=$top/build/fuzz/ewsParse
saved=$here/ewsParse-corpus
mkdir -p "$out/corpus" "$saved"
# The whole engine, the web server's pending entries and the runtime's JSON reader; the card's
# data, clock, pipes and tasks through fuzzPlatform.cpp.
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$engine/include" -I"$engine/tests" -I"$top/netfw/ews/include" -I"$top/netfw/ews/net/include" \
  -I"$top/sim/rtos/include" -I"$top/netfw/platform/runtime/include" -I"$top/netfw/platform/qv/include" \
  -I"$top/netfw/config/dm/include" -I"$top/netfw/config/keys/include" \
  "$here/ewsParseFuzz.cpp" "$here/fuzzPlatform.cpp" "$engine/tests/fakeNet.cpp" "$engine"/*.cpp \
  "$top/netfw/ews/standin/ewsPending.cpp" "$top/netfw/platform/runtime/Json.cpp" \
  "$top/netfw/platform/runtime/CAllocMgr.cpp" "$top/netfw/platform/runtime/jsmn.cpp" -lcurl -lcrypto -o "$out/fuzzer"
fuzz_run "$out" "$saved" 8192 "$seconds"
