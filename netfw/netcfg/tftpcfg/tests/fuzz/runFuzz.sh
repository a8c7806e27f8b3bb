#!/usr/bin/env bash
# Builds the fuzz target tftpCfgLinesFuzz.cpp with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/tftpCfgLines/corpus; afterwards it is merged (minimised) into the
# saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-300}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
out=$top/build/fuzz/tftpCfgLines
saved=$here/tftpCfgLines-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/netfw/netcfg/tftpcfg/include" "$here/tftpCfgLinesFuzz.cpp" "$top/netfw/netcfg/tftpcfg/tftpCfgLines.cpp" \
  -o "$out/fuzzer"
cd "$out"
./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=2048 corpus "$saved" 2>&1 | tee run.log | tail -25
mkdir -p merged
./fuzzer -merge=1 merged "$saved" corpus >/dev/null 2>&1
rm -rf "$saved.new" && mv merged "$saved.new" && rm -rf "$saved" && mv "$saved.new" "$saved"
echo "saved corpus: $(ls "$saved" | wc -l) inputs in $saved"
