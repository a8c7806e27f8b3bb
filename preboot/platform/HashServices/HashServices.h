/* The two hash services' entries (each driver installs HASH_SERVICE_PROTOCOL on a new handle). */
#ifndef HASH_SERVICES_H
#define HASH_SERVICES_H

#include "Protocol/HashService.h"

EFI_STATUS EFIAPI Sha1ServiceEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Sha256ServiceEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif
