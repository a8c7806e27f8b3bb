# Shared steps of the ARM programs' libFuzzer scripts (sourced by their runFuzz.sh).
# armdrv_wraps: the link-time wraps of the device layer's seam (core/include/armDevice.h).
armdrv_wraps=()
for call in open open64 close ioctl read write mmap mmap64 select sleep usleep nanosleep opendir; do
  armdrv_wraps+=("-Wl,--wrap=$call")
done

# armdrv_fuzz_run OUT SAVED MAX_LEN SECONDS: tools/fuzzRun.sh's fuzz_run with the device layer's
# run folder in OUT/run.
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/fuzzRun.sh"
armdrv_fuzz_run() {
  ARMDRV_RUN_DIR="$1/run" fuzz_run "$@"
}
