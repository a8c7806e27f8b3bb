# Shared steps of the ARM programs' libFuzzer scripts (sourced by their runFuzz.sh).
# armdrv_wraps: the link-time wraps of the device layer's seam (core/include/armDevice.h).
armdrv_wraps=()
for call in open open64 close ioctl read write mmap mmap64 select sleep usleep nanosleep opendir unlink; do
  armdrv_wraps+=("-Wl,--wrap=$call")
done

# armdrv_shmio_build: the shared-memory channel driver's sources and include folder, for a
# target that links the scanner driver (its proxy speaks on a channel).
_armdrv_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
armdrv_shmio_build=(-I"$_armdrv_top/sim/armdrv/shmio/include")
for part in Memory Log Channel Device Sim Kernel; do
  armdrv_shmio_build+=("$_armdrv_top/sim/armdrv/shmio/shmio$part.cpp")
done

# armdrv_fuzz_run OUT SAVED MAX_LEN SECONDS: tools/fuzzRun.sh's fuzz_run with the device layer's
# run folder in OUT/run.
source "$_armdrv_top/tools/fuzzRun.sh"
armdrv_fuzz_run() {
  ARMDRV_RUN_DIR="$1/run" fuzz_run "$@"
}
