#!/bin/bash
# One run folder, both sides of the formatter: a variable set by `setvar` in the preboot shell
# reads back through the CE NV device (size query first), and one written with `cetool nv` is
# seen by the preboot shell at its next start.
# nvAcrossSides.sh PREBOOT-BOOT CETOOL
set -u
boot=$1 cetool=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

echo "setvar -s Kept 77" > "$dir/set.nsh"
out=$("$boot" --root "$dir/root" --shell "$dir/set.nsh" 2>&1) || fail "preboot start: $out"
grep -q "Read Back Var Kept  = 77" <<< "$out" || fail "setvar did not read back: $out"

got=$("$cetool" --root "$dir/root" nv get Kept PlatformVendor u32 2>&1) || fail "cetool nv get: $got"
[ "$got" = 77 ] || fail "cetool read $got, not 77"

"$cetool" --root "$dir/root" nv set FromCe PlatformVendor u32 4242 || fail "cetool nv set"
echo "setvar -v FromCe" > "$dir/get.nsh"
out=$("$boot" --root "$dir/root" --shell "$dir/get.nsh" 2>&1) || fail "preboot start: $out"
grep -q "Read Var FromCe  = 4242" <<< "$out" || fail "the preboot shell did not see FromCe: $out"

missing=$("$cetool" --root "$dir/root" nv get Never PlatformVendor u32 2>&1) && fail "a missing variable was read: $missing"
echo "ok"
