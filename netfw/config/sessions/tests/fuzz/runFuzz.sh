#!/usr/bin/env bash
# Builds the persistence-image fuzz target (the image reader, the backup service's merge and
# blanking) with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/dmImage/corpus; afterwards it is merged (minimised) into
# the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/dmImage
saved=$here/dmImage-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/netfw/config/dm/include" -I"$top/netfw/config/sessions/include" -I"$top/netfw/config/keys/include" \
  "$here/dmImageFuzz.cpp" "$top/netfw/config/dm/dmImage.cpp" "$top/netfw/config/sessions/brImage.cpp" -o "$out/fuzzer"
fuzz_run "$out" "$saved" 48000 "$seconds"
