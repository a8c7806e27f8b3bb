#!/usr/bin/env bash
# Runs libFuzzer on the WS-Discovery fuzz target (wsdFuzz.cpp), whose code is the card's
# firmware: the dev build's objects (build/dev, with netfw_discovery_wsd_fuzz_corpus built)
# linked as they are (netfw_testkit_fuzz_start gives the run its folder and processor), with
# the target, the message layer (wsdMessages.cpp) and the schema code (soapC.cpp) compiled
# again by clang with libFuzzer's coverage. 32-bit, no ASan (the card's heap is its own).
#   runWsdFuzz.sh [SECONDS] [BUILD]
# The run's corpus grows in build/fuzz/discovery/wsd/corpus; afterwards it is merged
# (minimised) into the saved corpus beside the target, which ctest replays.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/discovery/wsd
fuzz_firmware_fuzzer "$out" "${2:-$top/build/dev}" netfw_discovery_wsd_fuzz_corpus "$here/wsdFuzz.cpp" \
  "$top/netfw/discovery/wsdMessages.cpp" netfw/webServices/soap/soapC.cpp
fuzz_run "$out" "$here/wsd-corpus" 3001 "${1:-300}" -timeout=20
