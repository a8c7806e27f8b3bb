// Installable devices: a device library of the host (the shared-memory channels) serves CE
// names that begin with a prefix, registered once at its start. CE programs never include this
// header; they meet the devices through CreateFileW, DeviceIoControl and CloseHandle.
//
// Contract
//   CeSimRegisterDevice(prefix, ops): later CreateFileW calls whose name begins with `prefix`
//   (matched without regard to case) go to ops->open with the rest of the name. ops and prefix
//   must live for the process. false when the table (16 entries) is full.
//   open: a new device file, or null with *error set (CreateFileW then fails with it).
//   control: one request, on any thread, concurrently with other requests of the same file;
//     returns ERROR_SUCCESS or the error DeviceIoControl sets. It never blocks for long.
//   close: the last handle of the file was closed; no request runs or follows.
//   CeSimRegisterLegacyName(legacy, device, library, present): the device manager's search
//   (devmgr.h) finds `legacy` ("ASC1:") while present() says true. The texts must live for the
//   process; false when the table (16 entries) is full.
#pragma once

#include "windows.h"

struct CeDeviceOps {
    void *(*open)(const WCHAR *rest, DWORD *error);
    DWORD (*control)(void *file, DWORD code, void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned);
    void (*close)(void *file);
};

bool CeSimRegisterDevice(const WCHAR *prefix, const CeDeviceOps *ops);

bool CeSimRegisterLegacyName(const WCHAR *legacy, const WCHAR *device, const WCHAR *library, bool (*present)());
