#!/usr/bin/env bash
# Runs libFuzzer on the trap datagram fuzz target (trapDatagramFuzz.cpp), whose code is the
# card's firmware: the dev build's objects (build/dev, with netfw_snmp_trap_datagram_fuzz_corpus
# built) linked as they are (netfw_testkit_fuzz_start gives the run its folder and processor),
# with the target, the daemon's datagram handling (trapPml.cpp), the walk and codec it reads
# with (pmlTrapWalk.cpp, pmlCodec.cpp), the trap manager (trapMan.cpp) and the SNMPv1 and PML
# object sends (trapNotify.cpp) compiled again by clang with libFuzzer's coverage. 32-bit, no
# ASan (the card's heap is its own).
#   runFuzz.sh [SECONDS] [BUILD]
# The run's corpus grows in build/fuzz/snmp/trapDatagram/corpus; afterwards it is merged
# (minimised) into the saved corpus beside the target, which ctest replays.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/snmp/trapDatagram
fuzz_firmware_fuzzer "$out" "${2:-$top/build/dev}" netfw_snmp_trap_datagram_fuzz_corpus "$here/trapDatagramFuzz.cpp" \
  "$top/netfw/snmp/io/trapPml.cpp" "$top/netfw/snmp/pml/pmlTrapWalk.cpp" "$top/netfw/snmp/pml/pmlCodec.cpp" \
  "$top/netfw/snmp/trap/trapMan.cpp" "$top/netfw/snmp/io/trapNotify.cpp"
# the hand-written seeds stay (the merge folds them into the inputs of the same coverage)
mkdir -p "$out/seeds" && cp "$here"/trapDatagram-corpus/seed-* "$out/seeds/"
fuzz_run "$out" "$here/trapDatagram-corpus" 512 "${1:-300}" -timeout=20
cp "$out"/seeds/seed-* "$here/trapDatagram-corpus/"
