#!/usr/bin/env bash
# Builds the fuzz target of detect_app's request, strip-header and piece checks (detectFuzz.cpp)
# with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/detect/corpus; afterwards it is merged (minimised) into
# the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../../../.." && pwd)
source "$top/sim/armdrv/fuzzRun.sh"
out=$top/build/fuzz/detect
saved=$here/detect-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/arm/fw/apps/sys_utils/include" -I"$top/sim/armdrv/shmio/include" \
  "$here/detectFuzz.cpp" "$top/arm/fw/apps/sys_utils/detectRecords.cpp" -o "$out/fuzzer"
armdrv_fuzz_run "$out" "$saved" 4096 "$seconds"
