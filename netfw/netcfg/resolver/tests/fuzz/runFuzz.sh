#!/usr/bin/env bash
# Builds a fuzz target of this folder (dnsMessage or suffixStore) with libFuzzer (clang, 32-bit,
# ASan+UBSan) and runs it.
#   runFuzz.sh TARGET [SECONDS]
# The run's corpus grows in build/fuzz/TARGET/corpus; afterwards it is merged (minimised) into the
# saved corpus beside the target, which ctest replays.
set -euo pipefail
target=${1:?dnsMessage or suffixStore}
seconds=${2:-300}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/$target
saved=$here/$target-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/netfw/netcfg/resolver/include" "$here/${target}Fuzz.cpp" \
  "$top/netfw/netcfg/resolver/dnsWire.cpp" "$top/netfw/netcfg/resolver/suffixStore.cpp" \
  "$top/netfw/netcfg/resolver/dnsAnswer.cpp" "$top/netfw/netcfg/resolver/dnsCache.cpp" \
  "$top/netfw/netcfg/resolver/srvTxtCache.cpp" \
  -o "$out/fuzzer"
fuzz_run "$out" "$saved" 600 "$seconds"
