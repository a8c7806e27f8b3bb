#!/usr/bin/env bash
# Builds the log client read's fuzz target (admissionFuzz.cpp: the admission and option read
# over a socket pair) with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/logs/corpus; afterwards it is merged (minimised) into the
# saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../../../../.." && pwd)
source "$top/sim/armdrv/fuzzRun.sh"
logs=$top/arm/fw/apps/scanctl/logs
out=$top/build/fuzz/logs
saved=$here/admission-corpus
mkdir -p "$out/corpus" "$saved"
sources=("$here/admissionFuzz.cpp" "$logs/logAdmission.cpp" "$logs/logIo.cpp" "$top"/sim/armdrv/core/*.cpp)
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$logs/include" -I"$top/sim/armdrv/core/include" \
  "${sources[@]}" "${armdrv_wraps[@]}" -lpthread -latomic -o "$out/fuzzer"
armdrv_fuzz_run "$out" "$saved" 512 "$seconds"
