# Shared steps of the ARM programs' libFuzzer scripts (sourced by their runFuzz.sh).
# armdrv_wraps: the link-time wraps of the device layer's seam (core/include/armDevice.h).
armdrv_wraps=()
for call in open open64 close ioctl read write mmap mmap64 select sleep usleep nanosleep opendir unlink; do
  armdrv_wraps+=("-Wl,--wrap=$call")
done

# armdrv_fuzz_run OUT SAVED MAX_LEN SECONDS: runs OUT/fuzzer for SECONDS over its corpus
# (OUT/corpus) and the saved one, then merges both, minimised, into SAVED, which ctest replays.
armdrv_fuzz_run() {
  local out=$1 saved=$2 maxlen=$3 seconds=$4
  (
    cd "$out"
    ARMDRV_RUN_DIR="$out/run" ./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len="$maxlen" \
      corpus "$saved" 2>&1 | tee run.log | tail -25
    rm -rf merged && mkdir -p merged
    ARMDRV_RUN_DIR="$out/run" ./fuzzer -merge=1 merged "$saved" corpus >/dev/null 2>&1
    rm -rf "$saved.new" && mv merged "$saved.new" && rm -rf "$saved" && mv "$saved.new" "$saved"
  )
  echo "saved corpus: $(ls "$saved" | wc -l) inputs in $saved"
}
