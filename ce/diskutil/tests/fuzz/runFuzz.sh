#!/usr/bin/env bash
# Builds the Diskwarden volume fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) over the
# CE layer of build/dev, and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/diskwardenVolume/corpus; afterwards it is merged
# (minimised) into the saved corpus beside the target, which ctest replays. makeCorpus.py
# writes the seeds.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
out=$top/build/fuzz/diskwardenVolume
saved=$here/volume-corpus
ninja -C "$top/build/dev" wince
mkdir -p "$out/corpus" "$saved"
d=$top/ce/diskutil
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$d/include" -I"$top/sim/wince/include" \
  "$here/volumeFuzz.cpp" "$d/DiskFrame.cpp" "$d/DiskVolumes.cpp" "$d/DiskStores.cpp" "$d/DiskLayout.cpp" \
  -L"$top/build/dev/sim/wince" -Wl,-rpath,"$top/build/dev/sim/wince" -lwince -o "$out/fuzzer"
cd "$out"
./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=65536 corpus "$saved" 2>&1 | tee run.log | tail -25
./fuzzer -merge=1 "$saved" corpus >/dev/null 2>&1
echo "saved corpus: $(ls "$saved" | wc -l) inputs"
