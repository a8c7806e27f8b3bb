#!/usr/bin/env bash
# Builds the fuzz targets of the SLP, WINS and LLMNR packet codecs with libFuzzer (clang,
# 32-bit, ASan+UBSan) and runs each.
#   runFuzz.sh [SECONDS] [TARGET...]   (targets: llmnr slp wins; all by default)
# A run's corpus grows in build/fuzz/discovery/<target>/corpus; afterwards it is merged
# (minimised) into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-300}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(llmnr slp wins)
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
src=$top/netfw/discovery
source "$top/tools/fuzzRun.sh"
for t in "${targets[@]}"; do
  out=$top/build/fuzz/discovery/$t
  saved=$here/$t-corpus
  mkdir -p "$out/corpus" "$saved"
  case $t in
    llmnr) codec=llmnrPacket.cpp; max=512 ;;
    slp) codec=slpPacket.cpp; max=1460 ;;
    wins) codec=winsPacket.cpp; max=124 ;;
    *) echo "runFuzz.sh: no target $t" >&2; exit 2 ;;
  esac
  clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$src/include" -I"$top/netfw/platform/runtime/include" "$here/${t}Fuzz.cpp" "$src/$codec" -o "$out/fuzzer"
  echo "$t: $(fuzz_run "$out" "$saved" "$max" "$seconds" | tail -1)"
done
