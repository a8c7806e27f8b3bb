#!/usr/bin/env bash
# Builds the fuzz target of the card's vendor options with libFuzzer (clang, 32-bit,
# ASan+UBSan) and runs it.
#   runVendorFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/dhcpVendor/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-300}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/dhcpVendor
saved=$here/dhcpVendor-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/netfw/netcfg/dhcp/include" -I"$top/netfw/netcfg/include" -I"$top/netfw/netcfg/addr/include" \
  -I"$top/netfw/netcfg/base/include" -I"$top/netfw/config/dm/include" -I"$top/netfw/config/sessions/include" \
  -I"$top/netfw/config/keys/include" -I"$top/netfw/platform/runtime/include" -I"$top/sim/rtos/include" \
  "$here/dhcpVendorFuzz.cpp" "$top/netfw/netcfg/dhcp/dhcpVendor.cpp" -o "$out/fuzzer"
fuzz_run "$out" "$saved" 312 "$seconds"
