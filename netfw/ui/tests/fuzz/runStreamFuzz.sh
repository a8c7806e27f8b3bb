#!/usr/bin/env bash
# Builds the printer-UI stream fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) and
# runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/pruiStream/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/pruiStream
saved=$here/pruiStream-corpus
mkdir -p "$out/corpus" "$saved"
includes=()
for d in netfw/ui/include netfw/platform/qv/include netfw/platform/runtime/include netfw/print/include \
         netfw/config/keys/include netfw/utils/qvTools/include sim/rtos/include; do
  includes+=(-I"$top/$d")
done
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wno-return-type-c-linkage "${includes[@]}" "$here/pruiStreamFuzz.cpp" "$top/netfw/ui/pruiChannel.cpp" "$top/netfw/utils/qvTools/qvString.cpp" \
  -o "$out/fuzzer"
fuzz_run "$out" "$saved" 20000 "$seconds"
