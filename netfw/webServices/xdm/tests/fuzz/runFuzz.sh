#!/usr/bin/env bash
# Runs libFuzzer on the intent-ticket fuzz target (intentTicketFuzz.cpp), whose code is the
# card's firmware: the dev build's objects (build/dev, with
# netfw_webServices_xdm_intent_fuzz_corpus built) linked as they are (netfw_testkit_fuzz_start
# gives the run its folder and processor), with the target and the device-management library
# (the ticket manager, the set handlers and managers, the tag table, the framer) compiled again
# by clang with libFuzzer's coverage.
#   runFuzz.sh [SECONDS] [BUILD]
# The run's corpus grows in build/fuzz/xdm/intentTicket/corpus; afterwards it is merged
# (minimised) into the saved corpus beside the target, which ctest replays.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
xdm=$top/netfw/webServices/xdm
fuzz_firmware_fuzzer "$top/build/fuzz/xdm/intentTicket" "${2:-$top/build/dev}" \
  netfw_webServices_xdm_intent_fuzz_corpus "$here/intentTicketFuzz.cpp" \
  "$xdm"/{ticketMgr,xdmSet,xdmPolicyMgr,xdmLib,xdmTags,xmlFramer}.cpp
fuzz_run "$top/build/fuzz/xdm/intentTicket" "$here/intentTicket-corpus" 8192 "${1:-300}" -timeout=20
