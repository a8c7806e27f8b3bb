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
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/snmpPkt
saved=$here/pkt-corpus
mkdir -p "$out/corpus" "$saved"
# The engine's parts as the replay links them (snmpengine_host), built with clang.
fuzz_clang_library "$out" snmpengine snmpengine_host
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$engine" -I"$engine/include" -I"$engine/tests" -I"$here" "$here/pktFuzz.cpp" "$here/v3Seeds.cpp" \
  "$engine/tests/testMib.cpp" -L"$out/lib" -Wl,-rpath,"$out/lib" -lsnmpengine -lcrypto -lpthread -o "$out/fuzzer"
fuzz_run "$out" "$saved" 2100 "$seconds" -close_fd_mask=1
