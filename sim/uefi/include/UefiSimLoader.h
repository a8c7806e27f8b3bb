// Test and launcher view of the OS hand-over (UefiLoader.h): whether the loader jumped into an
// OS image in this boot, and the timer tick's period; the board's debug mask protocol put on
// (Present) with the levels it reports, or taken off (EFI_NOT_READY before a board is attached).
#pragma once

#include "Uefi.h"

bool UefiSimHandedOver();
UINT64 UefiSimTimerPeriod();
EFI_STATUS UefiSimSetDebugMask(bool Present, UINTN Mask);
