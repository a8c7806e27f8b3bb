#!/usr/bin/env bash
# Builds the exFAT fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) over the volume code's
# own sources and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/simfatExfat/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/simfatExfat
saved=$here/exfat-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/sim/fatfs/include" -I"$top/sim/uefi/include" "$here/exfatFuzz.cpp" "$top/sim/fatfs/exfatVolume.cpp" \
  "$top/sim/fatfs/volumeParts.cpp" \
  -o "$out/fuzzer"
fuzz_run "$out" "$saved" 1100000 "$seconds"
