#!/usr/bin/env bash
# Builds the text conversions' fuzz target with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runCfgTextFuzz.sh [SECONDS]
# The platform's two address conversions come from the host's inet_pton and inet_ntop here (an
# IPv4-mapped address shown as its IPv4 address, as the platform does). The run's corpus grows
# in build/fuzz/cfgtext/corpus; afterwards it is merged (minimised) into the saved corpus beside
# the target, which ctest replays.
set -euo pipefail
seconds=${1:-300}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
out=$top/build/fuzz/cfgtext
saved=$here/cfgText-corpus
mkdir -p "$out/corpus" "$saved"
cat >"$out/hostAddresses.cpp" <<'CPP'
#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>
extern "C" const char *qvInet_ntop(int family, const void *address, char *text, int size)
{
    const uint8_t *b = (const uint8_t *)address;
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (family == 28 && memcmp(b, mapped, 12) == 0)
        return inet_ntop(AF_INET, b + 12, text, (socklen_t)size);
    return inet_ntop(family == 28 ? AF_INET6 : AF_INET, address, text, (socklen_t)size);
}
extern "C" uint32_t qvInet_pton(int family, const char *text, void *address)
{
    return inet_pton(family == 28 ? AF_INET6 : AF_INET, text, address) == 1 ? 0 : 1;
}
CPP
includes=()
for d in netfw/snmp/mib netfw/snmp/mib/include netfw/snmp/include sim/snmpengine/include netfw/platform/qv/include sim/rtos/include \
  netfw/platform/runtime/include netfw/config/dm/include netfw/config/keys/include; do
  includes+=(-I"$top/$d")
done
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined "${includes[@]}" \
  "$here/cfgTextFuzz.cpp" "$top/netfw/snmp/mib/privCfgText.cpp" "$out/hostAddresses.cpp" -o "$out/fuzzer"
cd "$out"
./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=256 corpus "$saved" 2>&1 | tee run.log | tail -25
mkdir -p merged
./fuzzer -merge=1 merged "$saved" corpus >/dev/null 2>&1
# the hand-written seeds stay
cp "$saved"/seed-* merged/ 2>/dev/null || true
rm -rf "$saved.new" && mv merged "$saved.new" && rm -rf "$saved" && mv "$saved.new" "$saved"
echo "saved corpus: $(ls "$saved" | wc -l) inputs in $saved"
