#!/usr/bin/env bash
# Builds the Diskwarden volume fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan), the CE
# layer's sources built with clang too, and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/diskwardenVolume/corpus; afterwards it is merged
# (minimised) into the saved corpus beside the target, which ctest replays. makeCorpus.py
# writes the seeds.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/diskwardenVolume
saved=$here/volume-corpus
mkdir -p "$out/corpus" "$saved"
fuzz_clang_library "$out" wince wince formatter_engine simfat ce_diskutil uefilib wince_timer uefisim
d=$top/ce/diskutil
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$d/include" -I"$top/sim/wince/include" \
  "$here/volumeFuzz.cpp" \
  -L"$out/lib" -Wl,-rpath,"$out/lib" -lwince -o "$out/fuzzer"
fuzz_run "$out" "$saved" 65536 "$seconds"
