#!/usr/bin/env bash
# Builds the fuzz target of tftp's packet check with libFuzzer (clang, 32-bit, ASan+UBSan) and
# runs it: runFuzz.sh [SECONDS]. The saved corpus beside it is merged with the run's.
set -euo pipefail
seconds=${1:-300}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../../.." && pwd)
out=$top/build/fuzz/tftppacket
saved=$here/tftp-corpus
mkdir -p "$out/corpus" "$saved"
flags=(-m32 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$top/preboot/ui/ShellCmdExt" -I"$top/sim/uefi/include")
clang -std=gnu11 -c "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" "$top/preboot/ui/ShellCmdExt/TftpPacket.c" -o "$out/TftpPacket.o"
clang++ -std=c++20 "${flags[@]}" "$here/TftpPacketFuzz.cpp" "$out/TftpPacket.o" -o "$out/fuzzer"
cd "$out"
./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=20000 corpus "$saved" 2>&1 | tail -15
mkdir -p merged
./fuzzer -merge=1 -max_len=20000 merged "$saved" corpus >/dev/null 2>&1
rm -rf "$saved.new" && mv merged "$saved.new" && rm -rf "$saved" && mv "$saved.new" "$saved"
echo "saved corpus: $(ls "$saved" | wc -l) inputs"
