#!/usr/bin/env bash
# Random requests through the backplane channel's fuzz target: inputs mutated from the saved
# corpus (bytes flipped, cut, spliced, repeated) are replayed in batches by the corpus replay of
# the dev build (the target runs the card's whole menu stack, which a libFuzzer build of its
# own would have to compile again). An input that makes the replay fail is kept beside the
# saved corpus as "crash-N" and the run stops.
#   runIioFuzz.sh [SECONDS] [BUILD]
set -euo pipefail
seconds=${1:-300}
here=$(cd "$(dirname "$0")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
build=${2:-$top/build/dev}
replay=$build/netfw/ui/tests/netfw_ui_iiopacket_fuzz_corpus
saved=$here/iioPacket-corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
end=$((SECONDS + seconds))
round=0
while [ $SECONDS -lt $end ]; do
  round=$((round + 1))
  rm -rf "$work/batch" && mkdir "$work/batch"
  python3 - "$saved" "$work/batch" "$round" <<'PY'
import os, random, sys
saved, out, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
random.seed(seed)
seeds = [open(os.path.join(saved, n), "rb").read() for n in sorted(os.listdir(saved))]
for k in range(200):
    b = bytearray(random.choice(seeds))
    for _ in range(random.randint(1, 8)):
        how = random.randrange(5)
        at = random.randrange(len(b) + 1)
        if how == 0 and b:
            b[at % len(b)] = random.randrange(256)
        elif how == 1:
            b[at:at + random.randrange(40)] = b""
        elif how == 2:
            other = random.choice(seeds)
            s = random.randrange(len(other) + 1)
            b[at:at] = other[s:s + random.randrange(200)]
        elif how == 3 and len(b) > 13:
            s = 1 + random.randrange(len(b) - 12)
            b[at:at] = b[s:s + 12] * random.randint(1, 6)
        else:
            b[at:at] = bytes(random.randrange(256) for _ in range(random.randrange(24)))
    open(os.path.join(out, "in-%03d" % k), "wb").write(bytes(b[:8192]))
PY
  if ! "$replay" --processor "$work/batch" >"$work/log" 2>&1; then
    # The one that fails, alone.
    for f in "$work"/batch/*; do
      if ! "$replay" --processor "$f" >/dev/null 2>&1; then
        n=$(ls "$saved" | grep -c '^crash-' || true)
        cp "$f" "$saved/crash-$((n + 1))"
        echo "round $round: $f fails; kept as $saved/crash-$((n + 1))"
        exit 1
      fi
    done
    tail -20 "$work/log"
    exit 1
  fi
done
echo "$round rounds of 200 inputs: no failure"
