#!/usr/bin/env bash
# Builds a fuzz target of ShellCmdExt's readers with libFuzzer (clang, 32-bit, ASan+UBSan) and
# runs it: runFuzz.sh tftp|partimage|ftpreply [SECONDS]. The saved corpus beside it is merged with the run's.
set -euo pipefail
which=${1:?tftp, partimage or ftpreply}
seconds=${2:-300}
case "$which" in
  tftp) src=TftpPacketFuzz.cpp; lib=TftpPacket.c; corpus=tftp-corpus ;;
  partimage) src=PartImageFuzz.cpp; lib=PartImage.c; corpus=partimage-corpus ;;
  ftpreply) src=FtpReplyFuzz.cpp; lib=FtpReply.c; corpus=ftpreply-corpus ;;
  *) echo "runFuzz.sh tftp|partimage|ftpreply [SECONDS]" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../../.." && pwd)
out=$top/build/fuzz/$which
saved=$here/$corpus
mkdir -p "$out/corpus" "$saved"
flags=(-m32 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$top/preboot/ui/ShellCmdExt" -I"$top/sim/uefi/include")
clang -std=gnu11 -c "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" "$top/preboot/ui/ShellCmdExt/$lib" -o "$out/lib.o"
clang++ -std=c++20 "${flags[@]}" "$here/$src" "$out/lib.o" -o "$out/fuzzer"
cd "$out"
./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=20000 corpus "$saved" 2>&1 | tail -15
mkdir -p merged
./fuzzer -merge=1 -max_len=20000 merged "$saved" corpus >/dev/null 2>&1
rm -rf "$saved.new" && mv merged "$saved.new" && rm -rf "$saved" && mv "$saved.new" "$saved"
echo "saved corpus: $(ls "$saved" | wc -l) inputs"
