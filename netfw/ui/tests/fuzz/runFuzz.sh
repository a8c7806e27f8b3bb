#!/usr/bin/env bash
# Builds the telnet protocol-layer fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) and
# runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/telnetWire/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/telnetWire
saved=$here/telnetWire-corpus
mkdir -p "$out/corpus" "$saved"
includes=()
for d in netfw/ui/include netfw/utils/qvUtils/include netfw/platform/runtime/include netfw/platform/qv/include \
         netfw/config/sessions/include netfw/config/keys/include netfw/netcfg/base/include sim/rtos/include; do
  includes+=(-I"$top/$d")
done
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wno-return-type-c-linkage "${includes[@]}" "$here/telnetWireFuzz.cpp" "$top/netfw/ui/telnetWire.cpp" \
  -o "$out/fuzzer"
fuzz_run "$out" "$saved" 1024 "$seconds"
