#!/usr/bin/env bash
# Builds the mDNS receive-path fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/mdnsReceive/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/mdnsReceive
saved=$here/mdnsReceive-corpus
mkdir -p "$out/corpus" "$saved"
core=$top/sim/mdnscore
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$core/include" -I"$core" -I"$here/.." "$here/mdnsReceiveFuzz.cpp" "$here/../fakePlatform.cpp" \
  "$core/mdnsNames.cpp" "$core/mdnsWire.cpp" "$core/mdnsCore.cpp" -o "$out/fuzzer"
fuzz_run "$out" "$saved" 1500 "$seconds"
