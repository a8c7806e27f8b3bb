/* VarStoreBound's numbers and its raw access to the part (for the tests). */
#ifndef VAR_STORE_BOUND_H
#define VAR_STORE_BOUND_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VSB_DEVICE_SIZE 0x8000u
#define VSB_HEADER_SIZE 32u
#define VSB_DATA_START 52u
#define VSB_BLOCKS 4u
#define VSB_PAGE 64u
#define VSB_WRITE_ATTEMPTS 64u
#define VSB_ACK_POLLS 2000u /* 10 us apart and a transfer each: about 20 ms or more */
#define VSB_SLAVE_FIRST 0xACu
#define VSB_SLAVE_SECOND 0xAEu

EFI_STATUS VarStoreBoundEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
/* Bytes at an EEPROM address in pieces of the largest read; one attempt of page writes. */
EFI_STATUS VsbEepromRead(UINT32 Address, UINT32 Length, UINT8 *Buffer);
EFI_STATUS VsbEepromWriteOnce(UINT32 Address, UINT32 Length, const UINT8 *Buffer);

#ifdef __cplusplus
}
#endif

#endif
