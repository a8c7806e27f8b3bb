#!/usr/bin/env bash
# Builds the fuzz target pcapFilterFuzz.cpp with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runPcapFilterFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/pcapFilter/corpus; afterwards what adds coverage is merged
# into the saved corpus beside the target, which ctest replays (its hand-made frames stay).
set -euo pipefail
seconds=${1:-300}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
out=$top/build/fuzz/pcapFilter
saved=$here/pcapFilter-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/netfw/netcfg/include" "$here/pcapFilterFuzz.cpp" "$top/netfw/netcfg/pcap/pcapFilter.cpp" \
  -o "$out/fuzzer"
cd "$out"
./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=1600 corpus "$saved" 2>&1 | tee run.log | tail -25
./fuzzer -merge=1 "$saved" corpus >/dev/null 2>&1
echo "saved corpus: $(ls "$saved" | wc -l) inputs in $saved"
