#!/usr/bin/env bash
# Builds a fuzz target of the bundle parser with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh parser|fingerprint [SECONDS]
# The run's corpus grows in build/fuzz/<target>/corpus; afterwards it is merged (minimised) into
# the saved corpus beside the target, which ctest replays.
set -euo pipefail
which=${1:?parser or fingerprint}
seconds=${2:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../../.." && pwd)
source "$top/tools/fuzzRun.sh"
case "$which" in
  parser) src=BundleParserFuzz.cpp; saved=$here/parser-corpus; maxlen=12000 ;;
  fingerprint) src=FingerprintFuzz.cpp; saved=$here/fingerprint-corpus; maxlen=2200 ;;
  *) echo "runFuzz.sh parser|fingerprint [SECONDS]" >&2; exit 2 ;;
esac
out=$top/build/fuzz/$which
mkdir -p "$out/corpus" "$saved"
inc=(-I"$top/preboot/install/parser/include" -I"$top/preboot/install/bundle" -I"$top/preboot/vars"
     -I"$top/sim/uefi/include")
flags=(-m32 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined "${inc[@]}")
for c in install/parser/BundleParser.c install/parser/Fingerprint.c install/bundle/BundleFormat.c vars/PrebootVars.c; do
  clang -std=gnu11 -c "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" "$top/preboot/$c" -o "$out/$(basename "$c").o"
done
clang++ -std=c++20 "${flags[@]}" "$here/$src" "$out"/*.c.o -o "$out/fuzzer"
fuzz_run "$out" "$saved" "$maxlen" "$seconds"
