// The disk-management stand-in as tests drive it: the numbers it answers and what was asked of it.
// It is installed with every core; a new core starts with state 0, every drive in state 0 with
// capability 0 and an 8-byte key.
#pragma once

#include <string>
#include <vector>

#include "UefiDiskManagement.h"

struct UefiSimDiskDrive {
    UINT32 State = 0, Capability = 0;
    std::vector<UINT8> Key = std::vector<UINT8>(8, 0x5A);
    EFI_STATUS KeyStatus = EFI_SUCCESS, LockStatus = EFI_SUCCESS, EraseStatus = EFI_SUCCESS;
};

void UefiSimDiskSecurityState(UINT8 State);
UefiSimDiskDrive &UefiSimDiskDriveAt(UINT32 Drive);
// "erase d method", "lock d", "state d value", one line per call that changes something.
std::vector<std::string> UefiSimDiskLog();
// Removes the protocol (a platform without it).
void UefiSimDiskManagementRemove();
