#!/usr/bin/env bash
# panelview under tmux beside a running preboot-boot: keys typed in panelview's pane reach the
# panel (c ends the key wait, the arrows and Enter walk the menus) and the pane shows the panel.
#   panelview_tmux.sh PREBOOT_BOOT PANELVIEW
set -euo pipefail
boot=$1 view=$2
dir=$(mktemp -d)
sock=pv$$
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
# a quarter of real time: the 4 s key wait lasts 16 s, long enough for the viewer to start
"$boot" --root "$dir" --panel usb --clock-rate 0.25 </dev/null >"$dir/boot.log" 2>&1 &
pid=$!
wait_for() { # pattern in file, seconds
  for _ in $(seq 1 $(($2 * 10))); do grep -q -- "$1" "$3" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for '$1' in $3" >&2
  cat "$3" >&2 || true
  return 1
}
wait_for "Press ESC to stop boot" 20 "$dir/boot.log"
tmux -L "$sock" new-session -d -x 100 -y 30 "$view $dir"
sleep 0.5
tmux -L "$sock" send-keys c
wait_for "Sign In" 10 "$dir/boot.log"
tmux -L "$sock" send-keys Down Down Enter
wait_for "+1:Download" 10 "$dir/boot.log"
pane=$(tmux -L "$sock" capture-pane -p -e)
case "$pane" in
  *"800x300  LED"*"backlight on"*) ;;
  *) echo "the pane does not show the panel:" >&2; echo "$pane" >&2; exit 1 ;;
esac
grep -q $'\xe2\x96\x80' <<<"$pane" || { echo "no half blocks in the pane" >&2; exit 1; }
grep -c "press " "$dir/preboot/panel.keys" | grep -qx 4 || { echo "keys:" >&2; cat "$dir/preboot/panel.keys" >&2; exit 1; }
echo ok
