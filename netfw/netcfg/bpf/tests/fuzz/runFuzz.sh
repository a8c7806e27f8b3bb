#!/usr/bin/env bash
# Builds the fuzz target of the RARP input's checks and the IPv4 header check with libFuzzer
# (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/bpfPackets/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-300}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/bpfPackets
saved=$here/bpfPackets-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/netfw/netcfg/bpf/include" -I"$top/sim/rtos/include" "$here/bpfPacketsFuzz.cpp" "$top/netfw/netcfg/bpf/bpfPackets.cpp" \
  -o "$out/fuzzer"
fuzz_run "$out" "$saved" 128 "$seconds"
