#!/usr/bin/env bash
# Builds the syslog client's input fuzz target (posted event bodies, message arguments) with
# libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS]
# The run's corpus grows in build/fuzz/syslogInput/corpus; afterwards it is merged (minimised)
# into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
source "$top/tools/fuzzRun.sh"
out=$top/build/fuzz/syslogInput
saved=$here/syslogInput-corpus
mkdir -p "$out/corpus" "$saved"
clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/netfw/security/syslog/input/include" "$here/syslogInputFuzz.cpp" \
  "$top/netfw/security/syslog/input/securityEventParse.cpp" "$top/netfw/security/syslog/input/syslogLine.cpp" -lexpat \
  -o "$out/fuzzer"
fuzz_run "$out" "$saved" 2048 "$seconds"
