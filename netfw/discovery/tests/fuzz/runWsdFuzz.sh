#!/usr/bin/env bash
# Runs libFuzzer on the WS-Discovery fuzz target (wsdFuzz.cpp), whose code is the card's
# firmware: the dev build's objects (build/dev, with netfw_discovery_wsd_fuzz_corpus built)
# linked as they are (wsdFuzzInit.cpp gives the run its folder and processor), with the
# target, the message layer (wsdMessages.cpp) and the schema code (soapC.cpp) compiled again
# by clang with libFuzzer's coverage. 32-bit, no ASan (the
# card's heap is its own).
#   runWsdFuzz.sh [SECONDS] [BUILD]
# The run's corpus grows in build/fuzz/discovery/wsd/corpus; afterwards it is merged
# (minimised) into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-300}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
build=$(cd "${2:-$top/build/dev}" && pwd)
source "$top/tools/fuzzRun.sh"
target=netfw_discovery_wsd_fuzz_corpus
out=$top/build/fuzz/discovery/wsd
saved=$here/wsd-corpus
mkdir -p "$out/corpus" "$saved"
ninja -C "$build" "$target" >/dev/null
commands=$(ninja -C "$build" -t commands "$target")
objects=()
# The compile line of each source, with clang and coverage, into the run's folder.
for source in netfw/discovery/tests/fuzz/wsdFuzz.cpp netfw/discovery/wsdMessages.cpp \
  build/dev/netfw/webServices/soap/soapC.cpp; do
  name=$(basename "$source" .cpp)
  line=$(grep -F -- "-c $top/${source/build\/dev/${build#$top/}}" <<<"$commands" | head -1 || true)
  [ -n "$line" ] || line=$(grep -F -- "-c ${source/build\/dev/$build}" <<<"$commands" | head -1)
  [ -n "$line" ] || { echo "runWsdFuzz.sh: no compile line for $source" >&2; exit 2; }
  line=${line//\/usr\/bin\/g++/clang++ -fsanitize=fuzzer-no-link -Wno-unknown-warning-option}
  line=$(sed -e 's/ -Werror\b//g' -e 's/ -MD -MT [^ ]* -MF [^ ]*//' -e "s| -o [^ ]*| -o $out/$name.o|" <<<"$line")
  (cd "$build" && eval "$line")
  objects+=("$out/$name.o")
done
# The replay's link line: clang with libFuzzer's main, the objects above first.
link=$(grep -F -- "-o netfw/discovery/tests/$target " <<<"$commands" | tail -1)
link=${link#*&& }
link=${link%%&& :*}
link=${link/\/usr\/bin\/g++/clang++ -fsanitize=fuzzer}
link=${link/netfw\/discovery\/tests\/CMakeFiles\/$target.dir\/fuzz\/wsdFuzz.cpp.o/${objects[*]}}
link=${link/-o netfw\/discovery\/tests\/$target /-o $out/fuzzer }
(cd "$build" && eval "$link")
python3 "$top/tools/ezv-ctor-list" "$out/fuzzer"
fuzz_run "$out" "$saved" 3001 "$seconds" -timeout=20
