#!/usr/bin/env bash
# Builds a fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh json|nls [SECONDS]
# The run's corpus grows in build/fuzz/<target>/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
target=${1:?json or nls}
seconds=${2:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/$target
mkdir -p "$out/corpus"
flags=(-m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
for d in netfw/platform/runtime/include netfw/platform/mirl/include netfw/platform/flash/include \
         netfw/platform/host/include netfw/platform/qv/include netfw/nls/include netfw/nls netfw/config/dm/include \
         netfw/config/keys/include netfw/netcfg/base/include netfw/snmp/include netfw/snmp/pml/access/include \
         netfw/snmp/pml/include sim/rtos/include; do
  flags+=(-I"$top/$d")
done
case "$target" in
  json)
    sources=("$here/jsonFuzz.cpp" "$top/netfw/platform/runtime/Json.cpp" "$top/netfw/platform/runtime/jsmn.cpp"
             "$top/netfw/platform/runtime/CAllocMgr.cpp")
    saved=$here/json-corpus
    libs=()
    ;;
  nls)
    sources=("$top/netfw/nls/tests/fuzz/partitionFuzz.cpp" "$top"/netfw/nls/nls*.cpp
             "$top/netfw/platform/mirl/mirlCrc.cpp")
    saved=$top/netfw/nls/tests/fuzz/partition-corpus
    libs=(-lz)
    ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
clang++ "${flags[@]}" "${sources[@]}" "$here/fuzzStubs.cpp" "${libs[@]}" -o "$out/fuzzer"
fuzz_run "$out" "$saved" 65536 "$seconds" -close_fd_mask=1
