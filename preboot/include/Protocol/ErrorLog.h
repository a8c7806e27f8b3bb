/* ERROR_LOG_PROTOCOL: error reports to a TFTP server (ErrorReport). No function takes the
   interface pointer. */
#ifndef PROTOCOL_ERROR_LOG_H
#define PROTOCOL_ERROR_LOG_H

#include "UefiProtocols.h"

// clang-format off
#define ERROR_LOG_PROTOCOL_GUID {0x89593602, 0x366C, 0x492C, {0x93, 0x3A, 0x28, 0x3A, 0x81, 0xC6, 0xD9, 0x95}}
/* signalled after a debug log was uploaded */
#define ERROR_LOG_UPLOADED_GROUP_GUID {0xD4D1A476, 0x86C5, 0x4CF9, {0xBA, 0xF8, 0x14, 0xD1, 0xC5, 0xFD, 0x4D, 0xA6}}
// clang-format on
#define ERROR_LOG_REVISION 0x00010000u

typedef struct {
    UINT32 Revision;
    BOOLEAN(EFIAPI *IsEnabled)(VOID);
    EFI_STATUS(EFIAPI *SetServer)(VOID *Address); /* a 16-byte IP address record, or null */
    EFI_STATUS(EFIAPI *UploadFile)(CHAR16 *Name, CHAR8 *Extension, UINTN Size, VOID *Data);
    EFI_STATUS(EFIAPI *UploadDebugLog)(CHAR16 *Name);
} ERROR_LOG_PROTOCOL;

#endif
