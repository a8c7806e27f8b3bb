#!/usr/bin/env bash
# Builds the LPD and FTP parsers' fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) and
# runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/lpd/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/lpd
saved=$here/lpd-corpus
mkdir -p "$out/corpus" "$saved"
includes=()
for d in netfw/print/include; do
  includes+=(-I"$top/$d")
done
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wno-return-type-c-linkage "${includes[@]}" "$here/lpdFuzz.cpp" "$top/netfw/print/lpdCtl.cpp" "$top/netfw/print/ftpCtl.cpp" \
  -o "$out/fuzzer"
fuzz_run "$out" "$saved" 4096 "$seconds"
