#!/usr/bin/env bash
# Builds the configuration resources' fuzz targets with libFuzzer (clang, 32-bit, ASan+UBSan) and
# runs each: the PUT parsers and the tree's splice (qdmPut), the "/pellor" request scan
# (wseRequest).
#   runQdmFuzz.sh [SECONDS]
# Each run's corpus grows in build/fuzz/<target>/corpus; afterwards it is merged (minimised) into
# the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-300}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
includes=(-I"$top/netfw/pellor/include" -I"$top/netfw/pellor" -I"$top/netfw/platform/runtime/include"
  -I"$top/netfw/config/keys/include" -I"$top/netfw/config/dm/include" -I"$top/netfw/platform/host/include"
  -I"$top/sim/rtos/include" -I"$top/netfw/snmp/pml/access/include")
flags=(-m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
run() {
  local name=$1
  shift
  local out=$top/build/fuzz/$name saved=$here/$name-corpus
  mkdir -p "$out/corpus" "$saved"
  # What the documents read of the card: nothing is there.
  cat > "$out/stubs.cpp" <<'STUBS'
#include <stdint.h>
extern "C" {
int dmGetUint32(uint32_t, uint32_t *, uint32_t) { return -1; }
int dmSetUint32(uint32_t, uint32_t, uint32_t) { return 0; }
int dmGetString(uint32_t, char *, uint32_t, uint32_t) { return -1; }
int dmSetString(uint32_t, const char *, uint32_t) { return 0; }
int dmGetStruct(uint32_t, void *, uint32_t, uint32_t) { return -1; }
const char *zvkBuildDateText(void) { return "01/01/2026"; }
}
int ce_get_ip_address(char *address, void *) { address[0] = 0; return -1; }
const char *getProductNumber(void) { return ""; }
int getPMLStringValue(const uint32_t *, int, char *, int) { return -1; }
int PellorGetCurrentCountry(const char **) { return -1; }
int PellorGetCurrentLanguage(char *, int) { return -1; }
STUBS
  clang++ "${flags[@]}" -DPELLOR_VENDOR_NS_BASE='"http://fuzz.example"' "${includes[@]}" "$@" "$out/stubs.cpp" \
    -lexpat -lcrypto -o "$out/fuzzer"
  fuzz_run "$out" "$saved" 4096 "$seconds"
}
run qdmPut "$here/qdmPutFuzz.cpp" "$top/netfw/pellor/pellorQdmParse.cpp" "$top/netfw/pellor/pellorQdmDocs.cpp"
run wseRequest "$here/wseRequestFuzz.cpp" "$top/netfw/pellor/wsPellorScan.cpp"
