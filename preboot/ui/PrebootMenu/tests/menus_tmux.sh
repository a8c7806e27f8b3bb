#!/usr/bin/env bash
# The preboot menus driven as a user would, under tmux: preboot-boot with the USB panel beside
# panelview. The first boot's shell stores the factory service password and a soft board id of
# another family; on board 0x107 the menus then open on the "33.03.03" screen. Run A types panel
# keys in panelview's pane (sign-in with the factory password, Startup Options); run B types
# console keys in the boot's own pane (a short password, Copy Logs and its next visit,
# Subsystems); run C changes the service password and resets it, and in run D the factory
# password signs in again; run E types panel keys for Partial Clean and Format Disk on a disk of
# three partitions (sfdisk, fsck.fat), run F for Manage Disk at the platform's disk-management
# states 0, 5 and 8. Run G types console keys: a 16-digit entry (no 17th digit taken), five
# wrong entries and then the factory password (wrong entries are not counted), and Subsystems
# over a "PREBOOT" volume with three packages, where "Set All Options" forced writes 2 to each
# package's installflags (mtype); run H checks "5 Lock Service" and the next boot refuses the
# service password; a shell boot reads SkipFSCK and ServiceMenuLock back as 1 (nvmgmt). All
# check the console mirror the boot prints.
#   menus_tmux.sh PREBOOT_BOOT PANELVIEW
set -euo pipefail
boot=$1 view=$2
dir=$(mktemp -d)
sock=pm$$
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  [ -n "${KEEP:-}" ] && echo "kept $dir" >&2 || rm -rf "$dir"
}
trap cleanup EXIT
fail() { # the message, then the end of the run's console
  echo "menus_tmux: $*" >&2
  [ -n "${log:-}" ] && { echo "--- the end of $log:" >&2; tail -c 3000 "$log" >&2 || true; }
  exit 1
}
wait_for() { # text, file, seconds
  for _ in $(seq 1 $((${3:-20} * 10))); do grep -aqF -- "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for '$1' in $2" >&2
  tail -c 3000 "$2" >&2 || true
  exit 1
}
count() { { grep -aoF -- "$1" "$2" 2>/dev/null || true; } | wc -l; } # occurrences so far
# waits until the text appears once more than it had
wait_more() { # text, file, count before
  for _ in $(seq 1 200); do [ "$(count "$1" "$2")" -gt "$3" ] && return 0; sleep 0.1; done
  fail "no new '$1' in $2"
}
# waits until the disk image holds this many partitions (the menu may be back before the
# image's last write lands)
wait_partitions() { # count, what
  for _ in $(seq 1 200); do [ "$(sfdisk -d "$img" 2>/dev/null | grep -c 'start=')" = "$1" ] && return 0; sleep 0.1; done
  fail "$2: $(sfdisk -d "$img")"
}
# keys one at a time (a burst of escape sequences can be cut between reads)
press() { # session, keys...
  local t=$1 k
  shift
  for k in "$@"; do tmux -L "$sock" send-keys -t "$t" "$k"; sleep 0.1; done
}
digits() { # one password entry typed in panelview, a digit at a time (each Up a key of its own)
  local d i k
  for ((i = 0; i < ${#1}; ++i)); do
    d=${1:i:1}
    for ((k = 0; k <= d; ++k)); do tmux -L "$sock" send-keys -t view Up; sleep 0.05; done
    press view Enter
    sleep 0.2
  done
  press view Enter
  sleep 0.2
  press view Enter
}

# the factory service password and a soft board id of another family
printf 'setvar -p 50\nnvmgmt icb setsoftid 104\n' >"$dir/setup.nsh"
"$boot" --root "$dir" --panel none --shell "$dir/setup.nsh" </dev/null >"$dir/setup.log" 2>&1 ||
  { cat "$dir/setup.log" >&2; fail "the setup boot failed"; }

# the boot in the background, panelview in its own session, c typed there to enter the menus
boot_view() { # log [more options]
  "$boot" --root "$dir" --panel usb --board-rev 7 --clock-rate 0.25 "${@:2}" </dev/null >"$1" 2>&1 &
  pid=$!
  wait_for "Press ESC to stop boot" "$1"
  tmux -L "$sock" new-session -d -s view -x 100 -y 30 "$view $dir"
  sleep 0.5
  press view c
  wait_for "Error: 33.03.03" "$1"
}

# a boot in a tmux session of its own, typed into on its console, up to the "33.03.03" screen
boot_pane() { # session, log
  tmux -L "$sock" new-session -d -s "$1" -x 120 -y 40 \
    "$boot --root $dir --panel usb --board-rev 7 --clock-rate 0.25 2>&1 | tee $2"
  wait_for "Press ESC to stop boot" "$2"
  press "$1" X
  wait_for "Error: 33.03.03" "$2"
}

# ends a boot_pane session; the next boot starts once this one has let go of the board's flash
end_pane() { # session
  tmux -L "$sock" kill-session -t "$1" 2>/dev/null || true
  for _ in $(seq 1 600); do flock -n "$dir/preboot/spiflash.bin" true && return 0; sleep 0.1; done
  fail "the boot of session $1 did not end"
}

# ---- run A: panel keys ----
log=$dir/a.log
boot_view "$log"
wait_for "Wrong fmtr type" "$log"
grep -aqF "ERROR: SoftID and ProductFamily do not match!" "$log" || fail "no product check message"
press view Enter
wait_for " 0 Error" "$log"
n=$(count "Service Mode" "$log")
press view Down Down Enter
wait_for " Password Entry" "$log"
digits 12345678
wait_more "Service Mode" "$log" "$n"
grep -aqE '\*{8}' "$log" || fail "the digits were not masked"
grep -aqF "12345678" "$log" && fail "a digit reached the console"
n=$(count "[x]Skip FSCK" "$log")
press view Enter Down Enter
wait_for "+1:Download" "$log"
press view Down Down Down Down Down Down Down Enter
wait_for "Startup Options" "$log"
press view Down Down Down Down Down Enter
# the cursor returns to the top after an item; down again to see the box
press view Down Down Down Down Down
wait_more "[x]Skip FSCK" "$log" "$n"
tmux -L "$sock" kill-session -t view 2>/dev/null || true
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=

# ---- run B: console keys in the boot's own pane ----
log=$dir/b.log
boot_pane boot "$log"
press boot S
n=$(count "Password Short" "$log")
press boot D D S U U S U U U S U U U U S S
wait_more "Password Short" "$log" "$n"
n=$(count "Wrong Password" "$log")
press boot S B
wait_more "Wrong Password" "$log" "$n"
press boot S D S
wait_for "+1:Download" "$log"
press boot D D D D D D D D D D S
wait_for "1:Copy Logs" "$log"
press boot S
wait_for "[x]Show Next Time" "$log"
wait_for "[ ]Accept/Download" "$log"
# "Show Next Time" unchecked: the next visit shows the two headings and the boxes only
press boot S
wait_for "[ ]Show Next Time" "$log"
n=$(count "[ ]Show Next Time" "$log")
press boot B S
wait_more "[ ]Show Next Time" "$log" "$n"
grep -aA1 "Disclosure" "$log" | tail -1 | grep -qF "[ ]Show Next Time" || fail "the next visit showed the text"
press boot B B B
# sign in with the factory password on the console, then Service Tools, 2:Subsystems
n=$(count "Service Mode" "$log")
press boot D D S
for d in 1 2 3 4 5 6 7 8; do
  for ((k = 0; k <= d; ++k)); do press boot U; done
  press boot S
done
press boot S S
wait_more "Service Mode" "$log" "$n"
n=$(count " Set All Options" "$log")
press boot S D D S D S
wait_more " Set All Options" "$log" "$n"
press boot B q
end_pane boot

# ---- run C: change the service password, then reset it; run D: the factory password again ----
console_digits() { # one password entry typed on the console
  local d i k
  for ((i = 0; i < ${#1}; ++i)); do
    d=${1:i:1}
    for ((k = 0; k <= d; ++k)); do press "$2" U; done
    press "$2" S
  done
  press "$2" S S
}
boot_console() { # session, log
  boot_pane "$1" "$2"
  press "$1" S D D S
  console_digits 12345678 "$1"
  wait_for "Service Mode" "$2"
}
log=$dir/c.log
boot_console c "$log"
press c S D S
wait_for "+1:Download" "$log"
press c D D D D D D D D D D D S
console_digits 87654321 c
wait_for "ReEnter Password" "$log"
console_digits 87654321 c
wait_for "  New Password" "$log"
press c S D D D D D D D D D D D D S
wait_for "Reset Password?" "$log"
press c U S
wait_for "     Reset" "$log"
press c S q
end_pane c
log=$dir/d.log
boot_console d "$log" # the factory password signs in again
press d S q
end_pane d

# ---- run E: Partial Clean and Format Disk with panel keys, on a disk of three partitions ----
img=$dir/preboot/disk.img
rm -f "$img"
truncate -s 64M "$img"
printf 'start=2048,size=20480,type=c\nstart=22528,size=20480,type=83\nstart=43008,type=83\n' | sfdisk -q "$img"
mkfs.fat -F 16 --offset=2048 "$img" 10240 >/dev/null 2>&1
log=$dir/e.log
boot_view "$log"
press view Enter
wait_for " 0 Error" "$log"
press view Down Down Down Enter
wait_for "+1:Download" "$log"
n=$(count "+1:Download" "$log")
press view Down Down Enter
wait_for "Partial Clean" "$log"
press view Up Enter
wait_more "+1:Download" "$log" "$n"
wait_partitions 1 "Partial Clean"
sfdisk -d "$img" | grep -q 'start= *2048, size= *20480, type=c' || fail "the first partition moved"
dd if="$img" of="$dir/p1" bs=512 skip=2048 count=20480 status=none
fsck.fat -n "$dir/p1" >/dev/null || fail "the first partition's volume is damaged"
n=$(count "+1:Download" "$log")
press view Up Enter
wait_for "firmware install" "$log"
press view Up Enter
wait_more "+1:Download" "$log" "$n"
wait_partitions 0 "Format Disk"
tmux -L "$sock" kill-session -t view 2>/dev/null || true
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=

# ---- run F: Manage Disk at the platform's security states 0, 5 and 8 ----
# each item answers with its question ("Requested Action") or "Selection not" / "Available"
answer() { # the answer expected, log: Enter on the item, then Enter to leave what it shows
  local asks refused got=none
  asks=$(count "Requested Action" "$2")
  refused=$(count "Selection not" "$2")
  press view Enter
  for _ in $(seq 1 200); do
    [ "$(count "Requested Action" "$2")" -gt "$asks" ] && { got=asks; break; }
    [ "$(count "Selection not" "$2")" -gt "$refused" ] && { got=refused; break; }
    sleep 0.1
  done
  [ "$got" = "$1" ] || fail "state $state: the item answered '$got', not '$1'"
  press view Enter # Cancel, or any key
}
for state in 0 5 8; do
  log=$dir/f$state.log
  boot_view "$log" --disk-state "$state"
  press view Enter
  wait_for " 0 Error" "$log"
  press view Down Down Down Enter
  wait_for "+1:Download" "$log"
  press view Down Down Down Down Down Enter
  wait_for "1:Clear Disk" "$log"
  case $state in
    0) pwd=asks retain=asks ;;
    5) pwd=asks retain=refused ;;
    8) pwd=refused retain=refused ;;
  esac
  press view Down Down Down
  answer "$pwd" "$log" # 4:Clear Disk Pwd
  press view Down
  answer "$retain" "$log" # 5:Retain Password
  tmux -L "$sock" kill-session -t view 2>/dev/null || true
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
done

# ---- run G: console keys for the sign-in's limits, Subsystems' "Set All Options" and the lock ----
# a disk whose first partition is the "PREBOOT" volume with a bundle of three packages
rm -f "$img"
truncate -s 64M "$img"
printf 'start=2048,type=c\n' | sfdisk -q "$img"
mkfs.fat -F 32 -s 1 -n PREBOOT --offset=2048 "$img" $((63 * 1024)) >/dev/null 2>&1
vol="$img@@1M"
mmd -i "$vol" ::Repository ::Repository/5 ::Repository/G ::Repository/G/A ::Repository/G/B ::Repository/G/C
put() { printf "$2" >"$dir/put"; mcopy -o -i "$vol" "$dir/put" "::$1"; }
put Repository/current '\005\0\0\0\0\0\0\0'
put Repository/5/packages 'G\\A\\1\r\nG\\B\\1\r\nG\\C\\1\r\n'
put Repository/G/A/installflags '\007\0\0\0'
put Repository/G/B/installflags '\001\0\0\0'
flags() { mtype -i "$vol" "::Repository/G/$1/installflags" | od -An -tx1 | tr -d ' \n'; }
log=$dir/g.log
boot_pane g "$log"
press g S D D S
# the cursor stops after the 16th digit: UP there adds none
for _ in $(seq 1 16); do press g U U S; done
press g U U
wait_for "****************" "$log"
sleep 1
grep -aqE '\*{17}' "$log" && fail "a 17th digit was taken"
n=$(count "Wrong Password" "$log")
press g S S
wait_more "Wrong Password" "$log" "$n"
press g S
# five wrong entries are not counted: the right one signs in after them
for _ in 1 2 3 4 5; do
  n=$(count "Wrong Password" "$log")
  press g S
  console_digits 11111111 g
  wait_more "Wrong Password" "$log" "$n"
  press g S
done
n=$(count "Service Mode" "$log")
press g S
console_digits 12345678 g
wait_more "Service Mode" "$log" "$n"
# Service Tools, 2:Subsystems: the packages' modes, "Set All Options" forced writes 2 to all three
press g S D D S D S
wait_for "Unknown 7" "$log"
n=$(count "    <Forced>" "$log")
press g S D D D D D D D
wait_more "    <Forced>" "$log" "$n"
press g S
for _ in $(seq 1 100); do [ "$(flags C)" = 02000000 ] && break; sleep 0.1; done
for p in A B C; do [ "$(flags $p)" = 02000000 ] || fail "Set All Options: $p holds $(flags $p)"; done
press g B q
end_pane g

# ---- run H: "5 Lock Service" checked in Startup Options; the next boot refuses the service
# password; the startup options are kept in the flash (Skip FSCK of run A created as 1) ----
log=$dir/h.log
boot_console h "$log"
press h S D S
wait_for "+1:Download" "$log"
press h D D D D D D D S
wait_for "Startup Options" "$log"
press h D D D D S D D D D
wait_for "[x]Lock Service" "$log"
press h q
end_pane h
log=$dir/i.log
boot_pane i "$log"
press i S D D S
console_digits 12345678 i
wait_for "Wrong Password" "$log"
grep -aqF "Service Mode" "$log" && fail "the locked service menu signed in"
press i S D D S
wait_for "Please Sign In" "$log" # "Password" "Required" on the lines above
end_pane i
printf 'nvmgmt vs get SkipFSCK\nnvmgmt vs get ServiceMenuLock\n' >"$dir/vars.nsh"
"$boot" --root "$dir" --panel none --shell "$dir/vars.nsh" </dev/null >"$dir/vars.log" 2>&1 ||
  { cat "$dir/vars.log" >&2; fail "the variables boot failed"; }
for v in SkipFSCK ServiceMenuLock; do
  grep -aA1 "Variable NV+[A-Z+]* '[0-9a-f-]*:$v' DataSize = 1" "$dir/vars.log" | grep -qF "00000000: 01" ||
    fail "$v is not kept as 1: $(grep -aA1 ":$v" "$dir/vars.log")"
done
echo ok
