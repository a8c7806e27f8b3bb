// The platform's installer dispatcher: in the boot step after a bundle was staged it starts the
// installer applications that the current bundle's packages carry (Partstager, Filestager,
// Bootstager, Biosstager, in that order; Biosstager resets the machine after an update) from the "PREBOOT" volume and records each one's status. It is the
// platform's own code: a bundle's "InstallerDispatcher.efi" is never run.
#pragma once

#include <string>
#include <vector>

#include "Uefi.h"

struct DispatchResult {
    std::string installer; // "Partstager.efi"
    std::string path; // "\Repository\...\Partstager.efi"
    EFI_STATUS status;
};

// Runs the step on the disk; an empty list when the disk holds no current bundle. Halted: the boot
// was held at a boot error screen.
std::vector<DispatchResult> DispatchInstallers(EFI_HANDLE Disk, bool *Halted);

// The boot manager's OS boot: "ramboot\Kernstager.efi" of the disk's "CEKERNEL" volume, started
// from there (its working folder holds "nk.bin"). Found: the loader is on the disk. After a
// hand-over (UefiSimHandedOver) the boot services are gone and the boot is over.
EFI_STATUS BootOsLoader(EFI_HANDLE Disk, bool *Found);
