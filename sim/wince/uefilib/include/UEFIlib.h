// UEFIlib.dll: the preboot firmware's UEFI variables through the variable driver "EFI1:".
//
// Contract
//   The library serves the device "EFI1:" from its load on: CreateFileW("EFI1:", ...,
//   OPEN_EXISTING) opens the variable store of the run folder (DIR/preboot/spiflash.bin, the
//   store the preboot firmware and the platform library's NV device use); it fails with
//   ERROR_NOT_READY when the store cannot be opened. Every call below takes that handle first and
//   returns a UEFI status: 0 success, 0x80000002 a bad argument or a handle that is no "EFI1:"
//   file, 0x80000005 the buffer is too small (the size is then set to the size needed),
//   0x8000000E not found, other values with the top bit set on failure.
//   Each call is done on the store when it returns (the flash file is held only for the call,
//   at most 10 s of waiting while another process holds it); calls may come from any thread.
//   UEFIGetVariable: attributes may be null; on success *size is the data's size.
//   UEFISetVariable: a size of 0 deletes the variable.
//   UEFIGetNextVariableName: *nameSize is the name buffer's size in bytes; an empty name starts
//   the walk, 0x8000000E ends it; on success name and vendor hold the next variable.
#pragma once

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif

DWORD UEFIGetVariable(HANDLE device, LPCWSTR name, const GUID *vendor, DWORD *attributes, DWORD *size, void *data);
DWORD UEFISetVariable(HANDLE device, LPCWSTR name, const GUID *vendor, DWORD attributes, DWORD size, const void *data);
DWORD UEFIGetNextVariableName(HANDLE device, DWORD *nameSize, LPWSTR name, GUID *vendor);

#ifdef __cplusplus
}
#endif
