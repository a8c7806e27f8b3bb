/* ProductCheck's entry: the one check, run at load. */
#ifndef PRODUCT_CHECK_H
#define PRODUCT_CHECK_H

#include "Uefi.h"

EFI_STATUS EFIAPI ProductCheckEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif
