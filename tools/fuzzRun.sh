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

# fuzz_clang_library OUT NAME TARGET...: builds the sources of the CMake targets TARGET... of
# build/dev with clang (32-bit, ASan+UBSan, libFuzzer's coverage), with the include folders and
# definitions build/dev gives them, into the shared library OUT/lib/libNAME.so; a fuzz target
# links that instead of build/dev's build, whose sanitizers are GCC's.
fuzz_clang_library() {
  local out=$1 name=$2
  shift 2
  local top
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  mkdir -p "$out/lib" "$out/obj"
  python3 - "$top/build/dev/compile_commands.json" "$out/obj" "$@" >"$out/obj/jobs" <<'PY'
import json, os, shlex, sys
db, objdir, targets = sys.argv[1], sys.argv[2], sys.argv[3:]
for e in json.load(open(db)):
    words = shlex.split(e['command'])
    if not any('/%s.dir/' % t in w for w in words for t in targets):
        continue
    flags = [w for w in words if w.startswith(('-I', '-D'))]
    obj = os.path.join(objdir, e['file'].replace('/', '_') + '.o')
    print(shlex.join([e['file'], obj] + flags))
PY
  [ -s "$out/obj/jobs" ] || { echo "fuzz_clang_library: no sources of $* in build/dev" >&2; return 1; }
  xargs -P6 -L1 sh -c 'src=$1 obj=$2; shift 2
    exec clang++ -m32 -g -O1 -std=c++20 -fPIC -w \
      -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined "$@" -c "$src" -o "$obj"' _ \
    <"$out/obj/jobs"
  clang++ -m32 -shared -fsanitize=address,undefined -o "$out/lib/lib$name.so" \
    $(cut -d' ' -f2 "$out/obj/jobs") -lcrypto -lz -ldl -latomic -pthread
}

# fuzz_firmware_fuzzer OUT BUILD TARGET SOURCE...: OUT/fuzzer from the corpus replay TARGET of
# BUILD (a dev build), for a target whose code is the card's firmware: BUILD's objects linked
# as they are, the SOURCEs (the target and the code it drives: absolute paths, generated ones
# relative to BUILD) compiled again by clang with libFuzzer's coverage, libFuzzer's main in
# place of the replay's; OUT/corpus made for the run. The target's LLVMFuzzerInitialize gives
# the run what the replay's main gives it.
fuzz_firmware_fuzzer() {
  local out=$1 build target=$3
  build=$(cd "$2" && pwd)
  shift 3
  local top commands source name line object link
  local extra=()
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  mkdir -p "$out/obj" "$out/corpus"
  ninja -C "$build" "$target" >/dev/null
  commands=$(ninja -C "$build" -t commands "$target")
  link=$(grep -E -- "-o [^ ]*/$target( |$)" <<<"$commands" | grep -v -- ' -c ' | tail -1)
  [ -n "$link" ] || { echo "fuzz_firmware_fuzzer: no link line for $target" >&2; return 2; }
  link=${link#*&& }
  link=${link%%&& :*}
  for source in "$@"; do
    [[ $source == /* ]] || source=$build/$source
    line=$(grep -F -- "-c $source" <<<"$commands" | head -1 || true)
    [ -n "$line" ] || { echo "fuzz_firmware_fuzzer: no compile line for $source" >&2; return 2; }
    object=$(sed -E 's/.* -o ([^ ]*) .*/\1/' <<<"$line")
    name=$(basename "$source" .cpp)
    line=${line//\/usr\/bin\/g++/clang++ -fsanitize=fuzzer-no-link -Wno-unknown-warning-option}
    line=$(sed -e 's/ -Werror\b//g' -e 's/ -MD -MT [^ ]* -MF [^ ]*//' -e "s| -o [^ ]*| -o $out/obj/$name.o|" <<<"$line")
    (cd "$build" && eval "$line")
    # The target's own objects stand in its link line; a library's go before the libraries.
    if [[ " $link " == *" $object "* ]]; then
      link=${link/ $object / $out/obj/$name.o }
    else
      extra+=("$out/obj/$name.o")
    fi
  done
  link=${link/\/usr\/bin\/g++/clang++ -fsanitize=fuzzer ${extra[*]}}
  link=$(sed -E "s| -o [^ ]*/$target( \|$)| -o $out/fuzzer\1|" <<<"$link")
  (cd "$build" && eval "$link")
  python3 "$top/tools/ezv-ctor-list" "$out/fuzzer"
}
