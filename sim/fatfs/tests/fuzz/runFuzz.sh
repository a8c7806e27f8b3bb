#!/usr/bin/env bash
# Builds a volume fuzz target (exfat: exfatFuzz.cpp, fat: fatFuzz.cpp) with libFuzzer (clang,
# 32-bit, ASan+UBSan) over the volume code's own sources and runs it.
#   runFuzz.sh [SECONDS] [exfat|fat]
# The run's corpus grows in build/fuzz/simfatExfat/corpus (simfatFat for fat); afterwards it is
# merged (minimised) into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
kind=${2:-exfat}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
case $kind in
exfat) out=$top/build/fuzz/simfatExfat ;;
fat) out=$top/build/fuzz/simfatFat ;;
*) echo "runFuzz.sh: no target $kind" >&2 && exit 2 ;;
esac
saved=$here/$kind-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/sim/fatfs/include" -I"$top/sim/uefi/include" "$here/${kind}Fuzz.cpp" "$top/sim/fatfs/exfatVolume.cpp" \
  "$top/sim/fatfs/fatVolume.cpp" "$top/sim/fatfs/volumeParts.cpp" \
  -o "$out/fuzzer"
fuzz_run "$out" "$saved" 1100000 "$seconds"
