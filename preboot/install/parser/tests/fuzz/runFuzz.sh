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
cd "$out"
./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len="$maxlen" corpus "$saved" 2>&1 | tee run.log | tail -25
mkdir -p merged
./fuzzer -merge=1 -max_len="$maxlen" merged "$saved" corpus >/dev/null 2>&1
rm -rf "$saved.new" && mv merged "$saved.new" && rm -rf "$saved" && mv "$saved.new" "$saved"
echo "saved corpus: $(ls "$saved" | wc -l) inputs in $saved"
