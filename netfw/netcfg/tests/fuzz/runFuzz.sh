#!/usr/bin/env bash
# Builds a fuzz target of this folder with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS] [TARGET]
# TARGET: macFrame (the MAC-level socket's receive parser, the default) or pcapFilter (the
# packet capture's filter). The run's corpus grows in build/fuzz/TARGET/corpus; afterwards what
# adds coverage is merged into the saved corpus beside the target (TARGET-corpus), which ctest
# replays (its hand-made inputs stay).
set -euo pipefail
seconds=${1:-300}
target=${2:-macFrame}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
case $target in
  macFrame) source=$top/netfw/netcfg/stack/macFrame.cpp ;;
  pcapFilter) source=$top/netfw/netcfg/pcap/pcapFilter.cpp ;;
  *) echo "runFuzz.sh: no target $target" >&2; exit 2 ;;
esac
out=$top/build/fuzz/$target
saved=$here/$target-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/netfw/netcfg/include" "$here/${target}Fuzz.cpp" "$source" \
  -o "$out/fuzzer"
cd "$out"
./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=1600 corpus "$saved" 2>&1 | tee run.log | tail -25
./fuzzer -merge=1 "$saved" corpus >/dev/null 2>&1
echo "saved corpus: $(ls "$saved" | wc -l) inputs in $saved"
