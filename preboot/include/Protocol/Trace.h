/* TRACE_PROTOCOL: time-stamped trace lines in a memory ring (TraceLog). No function takes the
   interface pointer. */
#ifndef PROTOCOL_TRACE_H
#define PROTOCOL_TRACE_H

#include <stdarg.h>

#include "UefiProtocols.h"

// clang-format off
#define TRACE_PROTOCOL_GUID {0x555F07C7, 0xEE1C, 0x4744, {0xA9, 0x37, 0x8B, 0x78, 0x13, 0x6F, 0xBD, 0xA3}}
// clang-format on
#define TRACE_REVISION 0x00010000u

typedef struct {
    UINT32 Revision;
    EFI_STATUS(EFIAPI *Trace)(CHAR8 *Format, ...);
    EFI_STATUS(EFIAPI *TraceV)(CHAR8 *Format, va_list Arguments);
    EFI_STATUS(EFIAPI *GetTraceLog)(UINTN *Size, VOID **Buffer); /* the caller frees Buffer */
} TRACE_PROTOCOL;

#endif
