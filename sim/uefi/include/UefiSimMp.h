// The MP services of the stand-in, for tests and launchers (the protocol: UefiMp.h).
// - UefiSimInstallMp: installs the protocol with Processors processors (1 to 64, the boot
//   processor among them). A dispatch's threads are joined when it has finished (before its
//   wait event is signalled or its blocking call returns); UefiSimStop releases hung
//   processors and joins the rest.
// - UefiSimMpHang: processor Cpu takes its next procedure and never runs it (it "hangs") until
//   UefiSimMpRelease or the end of the boot; a released processor finishes without running it.
// - UefiSimMpDispatches: procedures started on application processors so far.
#pragma once

#include "Uefi.h"

EFI_STATUS UefiSimInstallMp(UINTN Processors);
void UefiSimMpHang(UINTN Cpu);
void UefiSimMpRelease();
UINTN UefiSimMpDispatches();
