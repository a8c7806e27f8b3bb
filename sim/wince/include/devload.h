// The device manager's loading call, as the engine-driver harnesses use it.
#pragma once

#include "windows.h"

#define ERROR_DEVICE_IN_USE 2404L
#define ERROR_DEV_NOT_EXIST 55L

#ifdef __cplusplus
extern "C" {
#endif

// Loads the stream driver named by the key under HKEY_LOCAL_MACHINE ("Drivers\\QV\\Print\\EngSerial"
// serves "ENG1:"; a key that names no driver of the layer loads nothing). The key must
// exist (ERROR_FILE_NOT_FOUND otherwise, result 0). regValues (count entries of name, type,
// data) are accepted and not kept. A key whose driver is already loaded in this process fails
// with ERROR_DEVICE_IN_USE: the driver stays loaded until the process ends. Any thread.
typedef struct _REGINI {
    LPCWSTR lpszVal;
    const BYTE *pData;
    DWORD dwLen;
    DWORD dwType;
} REGINI;
HANDLE ActivateDeviceEx(LPCWSTR key, const REGINI *regValues, DWORD count, LPVOID context);

#ifdef __cplusplus
}
#endif
