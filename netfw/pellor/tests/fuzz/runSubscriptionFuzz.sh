#!/usr/bin/env bash
# Builds the subscription answer fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runSubscriptionFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/subscriptionAnswer/corpus; afterwards it is merged
# (minimised) into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
out=$top/build/fuzz/subscriptionAnswer
saved=$here/subscriptionAnswer-corpus
mkdir -p "$out/corpus" "$saved"
cat > "$out/stubs.cpp" <<'STUBS'
#include <stdint.h>
#include <stdlib.h>
extern "C" {
void *VANTOR_malloc(uint32_t size) { return malloc(size); }
void VANTOR_free(void *block) { free(block); }
int dmSetString(uint32_t, const char *, uint32_t) { return 0; }
int dmGetString(uint32_t, char *, uint32_t, uint32_t) { return -1; }
int qvNgDataGet(uint32_t, int, void *, int) { return -1; }
int sysClkRateGet(void) { return 100; }
int taskDelay(int) { return 0; }
}
STUBS
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DPELLOR_PRINTER_WS_CREDENTIAL='"fuzz"' \
  -I"$top/netfw/pellor/include" -I"$top/netfw/platform/runtime/include" -I"$top/netfw/config/keys/include" \
  -I"$top/netfw/config/dm/include" -I"$top/netfw/platform/host/include" -I"$top/sim/rtos/include" \
  -I"$top/netfw/platform/qv/include" \
  "$here/subscriptionAnswerFuzz.cpp" "$top/netfw/pellor/pellorSubscription.cpp" "$out/stubs.cpp" -lcurl \
  -o "$out/fuzzer"
cd "$out"
./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=40000 corpus "$saved" 2>&1 | tee run.log | tail -25
mkdir -p merged
./fuzzer -merge=1 merged "$saved" corpus > merge.log 2>&1
cp -n merged/* "$saved"/ 2>/dev/null || true
