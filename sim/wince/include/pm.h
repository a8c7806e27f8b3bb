// The power manager's device calls. A device is named by its power class and its name:
// "{8DD679CE-8AB4-43c8-A14A-EA4963FAA715}\DSK1:" is the block device of the listed store "DSK1:"
// (the only class served); a loaded stream device of devload.h is named by its device name alone
// ("ENG1:", any case; SetDevicePower only). SetDevicePower with POWER_NAME sets the device's state D0..D4 and
// returns ERROR_SUCCESS; an unknown device gives ERROR_FILE_NOT_FOUND, a state outside D0..D4
// or flags without POWER_NAME ERROR_INVALID_PARAMETER. GetDevicePower (flags POWER_NAME or
// POWER_FORCE, both naming the device) fills *state. The state is kept beside the store's image
// (diskdriver.h), so every process of the run folder sees it; a new store is at D0. A write to
// the store's image (a sector request or a file of one of its partitions) wakes a disk at D3 or
// D4: it is at D0 again. Both calls may come from any thread and return at once.
#pragma once

#include "windows.h"

typedef enum _CEDEVICE_POWER_STATE {
    PwrDeviceUnspecified = -1,
    D0 = 0,
    D1 = 1,
    D2 = 2,
    D3 = 3,
    D4 = 4,
    PwrDeviceMaximum = 5
} CEDEVICE_POWER_STATE,
    *PCEDEVICE_POWER_STATE;

#define POWER_NAME 0x00000001UL
#define POWER_FORCE 0x00001000UL

#ifdef __cplusplus
extern "C" {
#endif
DWORD SetDevicePower(PVOID pvDevice, DWORD dwDeviceFlags, CEDEVICE_POWER_STATE dwState);
DWORD GetDevicePower(PVOID pvDevice, DWORD dwDeviceFlags, PCEDEVICE_POWER_STATE pDx);
#ifdef __cplusplus
}
#endif
