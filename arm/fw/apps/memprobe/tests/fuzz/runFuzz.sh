#!/usr/bin/env bash
# Builds a fuzz target of memprobe with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh [SECONDS] [main|shmio|firmware|scanner|devices]
# main (the default): entry, main menu and dialogue; shmio: the channel and formatter memory
# menus over the channel simulator (its device calls wrapped as the dispatcher's are);
# firmware: the scanner menu's firmware choice with random files over the scanner double;
# scanner: the scanner menu with its service choices over the double, random firmware files;
# devices: the menus over the cpbsys, scanner (the double), /dev/mem and I2C stand-ins.
# The run's corpus grows in build/fuzz/memprobe[-shmio|-firmware|-scanner|-devices]/corpus; afterwards it is merged
# (minimised) into the saved corpus beside the target, which ctest replays.
set -euo pipefail
seconds=${1:-600}
target=${2:-main}
here=$(cd "$(dirname "$0")" && pwd)
mp=$(cd "$here/../.." && pwd)
top=$(cd "$mp/../../../.." && pwd)
flags=(-m32 -g -O1 -std=c++20 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
if [ "$target" = shmio ]; then
  out=$top/build/fuzz/memprobe-shmio
  saved=$here/shmio-corpus
  mkdir -p "$out/corpus" "$saved"
  sim=$top/sim/armdrv
  wraps=()
  for call in open open64 close ioctl read write mmap mmap64 select; do wraps+=("-Wl,--wrap=$call"); done
  clang++ "${flags[@]}" -I"$mp/include" -I"$mp/core/include" -I"$mp/../../drivers/scandev/include" \
    -I"$sim/core/include" -I"$sim/shmio/include" -I"$sim/shmio" \
    "$here/shmioMenuFuzz.cpp" "$mp"/shmioMenu.cpp "$mp"/shmioBufTests.cpp "$mp"/shmioDiag.cpp "$mp"/hostMemMenu.cpp \
    "$mp"/core/dialogue.cpp "$mp"/core/blockTable.cpp "$mp"/core/shmioXferLoop.cpp "$mp"/core/xferPosix.cpp \
    "$sim"/core/armDevice.cpp "$sim"/core/armPhysMem.cpp "$sim"/core/armRunFolder.cpp \
    "$sim"/shmio/shmioMemory.cpp "$sim"/shmio/shmioLog.cpp "$sim"/shmio/shmioChannel.cpp "$sim"/shmio/shmioDevice.cpp \
    "$sim"/shmio/shmioSim.cpp "${wraps[@]}" -pthread -latomic -o "$out/fuzzer"
elif [ "$target" = firmware ] || [ "$target" = scanner ]; then
  out=$top/build/fuzz/memprobe-$target
  saved=$here/$target-corpus
  mkdir -p "$out/corpus" "$saved"
  sim=$top/sim/armdrv
  calls=(open open64 close ioctl read write mmap mmap64 select)
  source=$here/firmwareFuzz.cpp
  if [ "$target" = scanner ]; then
    calls+=(usleep sleep)
    source=$here/scannerMenuFuzz.cpp
  fi
  wraps=()
  for call in "${calls[@]}"; do wraps+=("-Wl,--wrap=$call"); done
  clang++ "${flags[@]}" -I"$mp/include" -I"$mp/core/include" -I"$mp/tests" -I"$mp/../../drivers/scandev/include" \
    -I"$sim/core/include" "$source" "$mp/tests/scannerDouble.cpp" "$mp/scbProgram.cpp" "$mp/scanOpMenu.cpp" \
    "$mp/scanJob.cpp" "$mp/powerSave.cpp" "$mp/calibration.cpp" "$mp/pacing.cpp" \
    "$mp/miscTests.cpp" "$mp/core/dialogue.cpp" \
    "$sim"/core/armDevice.cpp "$sim"/core/armPhysMem.cpp "$sim"/core/armRunFolder.cpp "${wraps[@]}" -lz -pthread -latomic \
    -o "$out/fuzzer"
elif [ "$target" = devices ]; then
  out=$top/build/fuzz/memprobe-devices
  saved=$here/devices-corpus
  mkdir -p "$out/corpus" "$saved"
  sim=$top/sim/armdrv
  scandev=$mp/../../drivers/scandev
  wraps=()
  for call in open open64 close ioctl read write mmap mmap64 select usleep sleep; do wraps+=("-Wl,--wrap=$call"); done
  clang++ "${flags[@]}" -I"$mp/include" -I"$mp/core/include" -I"$scandev/include" -I"$mp/tests" \
    -I"$sim/core/include" -I"$sim/outside/include" -I"$sim/shmio/include" \
    "$here/devicesMenuFuzz.cpp" "$mp"/memOps.cpp "$mp"/memRwMenu.cpp "$mp"/devMemMenu.cpp "$mp"/indirectMemMenu.cpp \
    "$mp"/cpbsysMenu.cpp "$mp"/miscMenu.cpp "$mp"/rateReport.cpp "$mp"/i2cMenu.cpp \
    "$mp"/core/dialogue.cpp "$mp"/core/blockTable.cpp "$mp"/core/shmioXferLoop.cpp "$mp"/core/xferPosix.cpp \
    "$sim"/core/armDevice.cpp "$sim"/core/armPhysMem.cpp "$sim"/core/armRunFolder.cpp \
    "$sim"/outside/cpbsysStandIn.cpp "$sim"/outside/devMemStandIn.cpp "$sim"/outside/i2cStandIn.cpp "$sim"/outside/runFiles.cpp \
    "$mp"/tests/scannerDouble.cpp "${wraps[@]}" -pthread -latomic -lz -o "$out/fuzzer"
else
  out=$top/build/fuzz/memprobe
  saved=$here/memprobe-corpus
  mkdir -p "$out/corpus" "$saved"
  clang++ "${flags[@]}" \
    -I"$mp/include" -I"$mp/core/include" "$here/memprobeFuzz.cpp" "$mp/entry.cpp" "$mp/mainMenu.cpp" \
    "$mp/armConsole.cpp" "$mp/core/dialogue.cpp" -o "$out/fuzzer"
fi
cd "$out"
# Folders by full path: a target may change its working folder.
./fuzzer -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -max_len=4096 "$out/corpus" "$saved" 2>&1 |
  tee run.log | tail -25
rm -rf "$out/merged" && mkdir -p "$out/merged"
./fuzzer -merge=1 "$out/merged" "$saved" "$out/corpus" >/dev/null 2>&1
rm -rf "$saved.new" && mv "$out/merged" "$saved.new" && rm -rf "$saved" && mv "$saved.new" "$saved"
echo "saved corpus: $(ls "$saved" | wc -l) inputs in $saved"
