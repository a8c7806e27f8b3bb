#!/usr/bin/env bash
# Builds a fuzz target of the offload with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it:
# xip2Msg (the message intake and dispatch, the default) or xip2SysInfo (the
# system-information request decoder).
#   runFuzz.sh [SECONDS] [TARGET]
# The run's corpus grows in build/fuzz/TARGET/corpus; afterwards it is merged (minimised) into
# the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
target=${2:-xip2Msg}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/$target
saved=$here/$target-corpus
case "$target" in
  xip2Msg) sources=("$top/netfw/xip2/xip2Msg.cpp" "$top/netfw/xip2/xip2Port.cpp"); longest=600 ;;
  xip2SysInfo) sources=("$top/netfw/xip2/xip2Msg.cpp" "$top/netfw/xip2/xip2SysInfoReq.cpp"); longest=4096 ;;
  *) echo "runFuzz.sh: no target $target" >&2; exit 2 ;;
esac
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/netfw/xip2/include" -I"$top/netfw/platform/runtime/include" "$here/${target}Fuzz.cpp" "${sources[@]}" \
  -o "$out/fuzzer"
fuzz_run "$out" "$saved" $longest "$seconds"
