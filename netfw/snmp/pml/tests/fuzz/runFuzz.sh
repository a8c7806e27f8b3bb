#!/usr/bin/env bash
# Builds a PML fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it: the decoder
# (pml, the default) or the trap datagram walk (trapWalk).
#   runFuzz.sh [SECONDS] [pml|trapWalk]
# The run's corpus grows in build/fuzz/<target>/corpus; afterwards it is merged (minimised) into
# the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
target=${2:-pml}
case $target in
  pml) source=pmlFuzz.cpp ;;
  trapWalk) source=pmlTrapWalkFuzz.cpp ;;
  *) echo "runFuzz.sh: no target $target" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
out=$top/build/fuzz/$target
saved=$here/$target-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/netfw/snmp/pml/include" "$here/$source" "$top/netfw/snmp/pml/pmlCodec.cpp" \
  "$top/netfw/snmp/pml/pmlTrapWalk.cpp" -o "$out/fuzzer"
cd "$out"
./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=1100 corpus "$saved" 2>&1 | tee run.log | tail -25
mkdir -p merged
./fuzzer -merge=1 merged "$saved" corpus >/dev/null 2>&1
# the hand-written seeds stay (they reach the refusals the fuzzer's coverage folds together)
cp "$saved"/seed-* merged/ 2>/dev/null || true
rm -rf "$saved.new" && mv merged "$saved.new" && rm -rf "$saved" && mv "$saved.new" "$saved"
echo "saved corpus: $(ls "$saved" | wc -l) inputs in $saved"
