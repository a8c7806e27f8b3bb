#!/usr/bin/env bash
# Builds the fuzz target ddnsResponseFuzz.cpp with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/ddnsResponse/corpus; afterwards it is merged (minimised) into the
# saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-300}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/ddnsResponse
saved=$here/ddnsResponse-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/netfw/netcfg/ddns/include" -I"$top/netfw/netcfg/resolver/include" "$here/ddnsResponseFuzz.cpp" \
  "$top/netfw/netcfg/ddns/ddnsMessage.cpp" "$top/netfw/netcfg/resolver/dnsWire.cpp" \
  -o "$out/fuzzer"
fuzz_run "$out" "$saved" 400 "$seconds"
