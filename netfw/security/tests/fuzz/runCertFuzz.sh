#!/usr/bin/env bash
# Builds the certificate imports' fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) and
# runs it.
#   runCertFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/certImports/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/certImports
saved=$here/certImports-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/netfw/security/include" -I"$top/netfw/security" -I"$top/netfw/security/data/include" \
  -I"$top/netfw/config/keys/include" -I"$top/netfw/platform/runtime/include" -I"$top/sim/rtos/include" \
  "$here/certImportsFuzz.cpp" "$here/fuzzPlatform.cpp" "$top/netfw/security/secCertParse.cpp" \
  "$top/netfw/security/certCopy.cpp" -lcrypto -o "$out/fuzzer"
fuzz_run "$out" "$saved" 16347 "$seconds" -rss_limit_mb=4096
