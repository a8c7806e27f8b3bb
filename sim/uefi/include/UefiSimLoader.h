// Test and launcher view of the OS hand-over (UefiLoader.h): whether the loader jumped into an
// OS image in this boot, and the timer tick's period.
#pragma once

#include "Uefi.h"

bool UefiSimHandedOver();
UINT64 UefiSimTimerPeriod();
