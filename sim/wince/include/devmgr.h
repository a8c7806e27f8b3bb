// The device manager's search for loaded devices, as the memory probe uses it.
//
// Contract
//   FindFirstDevice(DeviceSearchByLegacyName, name, info): the first loaded device whose legacy
//   name ("ASC1:", "SHM1:") equals `name` without regard to case. info->dwSize must be
//   sizeof(DEVMGR_DEVICE_INFORMATION) (1584); the record gets the legacy name, the device's
//   CE name ("$device\ASC1") in szDeviceName and its library in szBusName. Result: a search
//   handle, closed with CloseHandle; INVALID_HANDLE_VALUE with ERROR_NO_MORE_ITEMS when no
//   such device is loaded, ERROR_INVALID_PARAMETER for a bad record, type or name. The other
//   search types are not served (ERROR_NOT_SUPPORTED). A device is loaded while its device
//   library is in the process and says it is present. Any thread; never blocks.
#pragma once

#include "windows.h"

#define DEVMGR_NAME_MAX 260

typedef enum {
    DeviceSearchByLegacyName = 0,
    DeviceSearchByDeviceName,
    DeviceSearchByBusName,
    DeviceSearchByGuid,
    DeviceSearchByParent
} DeviceSearchType;

typedef struct {
    DWORD dwSize;
    HANDLE hDevice;
    HANDLE hParentDevice;
    WCHAR szLegacyName[6];
    WCHAR szDeviceKey[DEVMGR_NAME_MAX];
    WCHAR szDeviceName[DEVMGR_NAME_MAX];
    WCHAR szBusName[DEVMGR_NAME_MAX];
} DEVMGR_DEVICE_INFORMATION, *PDEVMGR_DEVICE_INFORMATION;

#ifdef __cplusplus
extern "C" {
#endif
HANDLE FindFirstDevice(DeviceSearchType type, LPCVOID param, PDEVMGR_DEVICE_INFORMATION info);
#ifdef __cplusplus
}
#endif
