#!/usr/bin/env bash
# Builds one of the preboot fuzz targets with libFuzzer (clang, 32-bit, ASan+UBSan) and runs it.
#   runFuzz.sh TARGET [SECONDS]      TARGET: nvload | mailbox | flashmap | savednv | menuimages | usbsetup |
#                                            nkimage | tftp | options | optionreply | tcprecords
# The run's corpus grows in build/fuzz/TARGET/corpus; afterwards it is merged (minimised) into
# the saved corpus beside the target, which ctest replays.
set -euo pipefail
target=${1:?usage: runFuzz.sh nvload|mailbox|flashmap|savednv|menuimages|usbsetup|nkimage|tftp|options|optionreply|tcprecords [SECONDS]}
seconds=${2:-600}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../.." && pwd)
source "$top/tools/fuzzRun.sh"
pb=$top/preboot
case "$target" in
  nvload)
    dir=$pb/storage/VarStore/tests/fuzz
    sources=("$dir/NvLoadFuzz.cpp" "$pb/storage/VarStore/NvStore.c" "$pb/vars/PrebootVars.c")
    includes=(-I"$pb/storage/VarStore" -I"$pb/storage/VarStore/tests" -I"$pb/vars")
    maxlen=8192 ;;
  mailbox)
    dir=$pb/platform/BoardIdentity/tests/fuzz
    sources=("$dir/MailboxFuzz.cpp" "$pb/platform/BoardIdentity/Mailbox.c")
    includes=(-I"$pb/platform/BoardIdentity")
    maxlen=4200 ;;
  flashmap|savednv)
    dir=$pb/Apps/Boot/Biosstager/tests/fuzz
    name=$([ "$target" = flashmap ] && echo FlashMapFuzz || echo SavedNvFuzz)
    sources=("$dir/$name.cpp" "$pb/Apps/Boot/Biosstager/BiosFormats.c")
    includes=(-I"$pb/Apps/Boot/Biosstager")
    maxlen=8192 ;;
  menuimages)
    dir=$pb/ui/PrebootMenu/tests/fuzz
    sources=("$dir/MenuImagesFuzz.cpp" "$pb/ui/PrebootMenu/MenuImages.c")
    includes=(-I"$pb/ui/PrebootMenu")
    maxlen=8192 ;;
  usbsetup)
    dir=$pb/install/UsbDevicePort/tests/fuzz
    sources=("$dir/UsbSetupFuzz.cpp" "$pb/install/UsbDevicePort/UsbRequests.c")
    includes=(-I"$pb/install/UsbDevicePort" -DUSB_VENDOR_ID=0x5150)
    maxlen=900 ;;
  nkimage|tftp)
    dir=$pb/Apps/Boot/Kernstager/tests/fuzz
    name=$([ "$target" = nkimage ] && echo NkImageFuzz || echo EbootTftpFuzz)
    sources=("$dir/$name.cpp" "$pb/Apps/Boot/Kernstager/NkImage.c" "$pb/Apps/Boot/Kernstager/EbootTftp.c"
             "$pb/common/PbLib.c")
    includes=(-I"$pb/Apps/Boot/Kernstager" -I"$pb/common" -I"$pb/vars")
    maxlen=8192 ;;
  options)
    dir=$pb/diags/Framework/tests/fuzz
    sources=("$dir/UdmOptionsFuzz.cpp" "$pb/diags/Framework/UdmText.c")
    includes=(-I"$pb/diags/Framework")
    maxlen=600 ;;
  optionreply)
    dir=$pb/net/NetLoad/tests/fuzz
    sources=("$dir/OptionReplyFuzz.cpp" "$pb/net/NetLoad/NetLoad.c" "$pb/ui/ShellCmdExt/TftpPacket.c"
             "$pb/common/PbLib.c" "$pb/vars/PvAccess.c" "$pb/vars/PrebootVars.c")
    includes=(-I"$pb/net/NetLoad" -I"$pb/ui/ShellCmdExt" -I"$pb/common" -I"$pb/vars")
    maxlen=1500 ;;
  tcprecords)
    dir=$pb/install/FimTcpDownload/tests/fuzz
    sources=("$dir/TcpRecordsFuzz.cpp" "$pb/install/FimTcpDownload/TcpStream.c" "$pb/common/PbLib.c")
    includes=(-I"$pb/install/FimTcpDownload" -I"$pb/common")
    maxlen=600 ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
out=$top/build/fuzz/$target
saved=$dir/$target-corpus
mkdir -p "$out/corpus" "$saved"
objs=()
for s in "${sources[@]}"; do
  o=$out/$(basename "$s").o
  if [[ $s == *.c ]]; then
    clang -m32 -g -O1 -std=gnu11 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
      -I"$top/sim/uefi/include" -I"$pb/include" "${includes[@]}" -c "$s" -o "$o"
  else
    clang++ -m32 -g -O1 -std=c++20 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
      -I"$top/sim/uefi/include" -I"$pb/include" "${includes[@]}" -c "$s" -o "$o"
  fi
  objs+=("$o")
done
clang++ -m32 -fsanitize=fuzzer,address,undefined "${objs[@]}" -o "$out/fuzzer"
fuzz_run "$out" "$saved" "$maxlen" "$seconds"
