#!/usr/bin/env bash
# Builds the storage-manager fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) over the CE
# layer and platform library of build/dev, and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/winceStorage/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
out=$top/build/fuzz/winceStorage
saved=$here/storage-corpus
ninja -C "$top/build/dev" wince qvplatform
mkdir -p "$out/corpus" "$saved"
lib=$top/build/dev/sim/wince
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/sim/wince/include" -I"$top/sim/wince/qvplatform/include" "$here/storageFuzz.cpp" \
  -L"$lib" -Wl,-rpath,"$lib" -lwince "$lib/qvplatform/QV.Platform.OS.so" -Wl,-rpath,"$lib/qvplatform" \
  -o "$out/fuzzer"
cd "$out"
./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=65536 corpus "$saved" 2>&1 | tee run.log | tail -25
./fuzzer -merge=1 "$saved" corpus >/dev/null 2>&1
echo "saved corpus: $(ls "$saved" | wc -l) inputs"
