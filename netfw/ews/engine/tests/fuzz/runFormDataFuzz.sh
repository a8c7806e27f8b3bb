#!/usr/bin/env bash
# Builds the form-data reader's fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) and runs
# it.
#   runFormDataFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/ewsFormData/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/ewsFormData
saved=$here/ewsFormData-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$here/ewsFormDataFuzz.cpp" "$top/netfw/ews/engine/ewsFormData.cpp" -o "$out/fuzzer"
fuzz_run "$out" "$saved" 16384 "$seconds"
