#!/usr/bin/env bash
# Builds the debug server's fuzz target (dbsFuzz.cpp) with libFuzzer (clang, 32-bit,
# ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/dbs/corpus; afterwards it is merged (minimised) into the
# saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../../../../.." && pwd)
out=$top/build/fuzz/dbs
saved=$here/dbs-corpus
mkdir -p "$out/corpus" "$saved"
sources=("$here/dbsFuzz.cpp" "$top/arm/fw/apps/scanctl/servers/dbs.cpp"
         "$top"/arm/fw/apps/scanctl/adt/*.cpp "$top"/sim/armdrv/core/*.cpp "$top"/sim/armdrv/outside/*.cpp)
wraps=()
for call in open open64 close ioctl read write mmap mmap64 select sleep usleep nanosleep opendir; do wraps+=("-Wl,--wrap=$call"); done
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/arm/fw/apps/scanctl/servers/include" -I"$top/arm/fw/apps/scanctl/adt/include" \
  -I"$top/sim/armdrv/core/include" -I"$top/sim/armdrv/outside/include" \
  "${sources[@]}" "${wraps[@]}" -lpthread -latomic -o "$out/fuzzer"
cd "$out"
ARMDRV_RUN_DIR="$out/run" ./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=200 corpus "$saved" 2>&1 |
  tee run.log | tail -25
mkdir -p merged
ARMDRV_RUN_DIR="$out/run" ./fuzzer -merge=1 merged "$saved" corpus >/dev/null 2>&1
rm -rf "$saved.new" && mv merged "$saved.new" && rm -rf "$saved" && mv "$saved.new" "$saved"
echo "saved corpus: $(ls "$saved" | wc -l) inputs in $saved"
