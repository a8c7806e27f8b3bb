# Shared steps of the libFuzzer scripts (sourced by each folder's run*Fuzz.sh).
# fuzz_run OUT SAVED MAX_LEN SECONDS [OPTION ...]: runs OUT/fuzzer for SECONDS over its corpus
# (OUT/corpus) and the saved one, then merges both, minimised, into SAVED, which ctest replays;
# MAX_LEN and the options hold for both. A crash stops the script before the merge.
fuzz_run() {
  local out=$1 saved=$2 maxlen=$3 seconds=$4
  shift 4
  (
    cd "$out"
    ./fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len="$maxlen" "$@" corpus "$saved" 2>&1 |
      tee run.log | tail -25
    rm -rf merged && mkdir -p merged
    ./fuzzer -merge=1 -max_len="$maxlen" "$@" merged "$saved" corpus >/dev/null 2>&1
    rm -rf "$saved.new" && mv merged "$saved.new" && rm -rf "$saved" && mv "$saved.new" "$saved"
  )
  echo "saved corpus: $(ls "$saved" | wc -l) inputs in $saved"
}
