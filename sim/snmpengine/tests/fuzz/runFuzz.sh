#!/usr/bin/env bash
# Builds the message processor's fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) and
# runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/snmpPkt/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
engine=$(cd "$here/../.." && pwd)
top=$(cd "$engine/../.." && pwd)
out=$top/build/fuzz/snmpPkt
saved=$here/pkt-corpus
mkdir -p "$out/corpus" "$saved"
sources=("$here/pktFuzz.cpp" "$here/v3Seeds.cpp" "$engine/tests/testMib.cpp")
for f in snmpBer snmpMsg snmpOid snmpMib snmpProcess snmpBuild snmpPlatform snmpV3Crypto snmpV3Tables snmpV3Wire \
  snmpV3Msg snmpV3Mib; do
  sources+=("$engine/$f.cpp")
done
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$engine" -I"$engine/include" -I"$engine/tests" -I"$here" "${sources[@]}" -lcrypto -lpthread -o "$out/fuzzer"
cd "$out"
./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=2100 -close_fd_mask=1 corpus "$saved" 2>&1 |
  tee run.log | tail -25
mkdir -p merged
./fuzzer -merge=1 -close_fd_mask=1 merged "$saved" corpus >/dev/null 2>&1
rm -rf "$saved.new" && mv merged "$saved.new" && rm -rf "$saved" && mv "$saved.new" "$saved"
echo "saved corpus: $(ls "$saved" | wc -l) inputs in $saved"
