/* TraceLog's pieces, for its module entry and its tests. */
#ifndef TRACE_LOG_H
#define TRACE_LOG_H

#include "Protocol/Trace.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TRACE_RING_CAPACITY 0x1800000u
#define TRACE_TEXT_MAX 255u
#define TRACE_PAYLOAD_HEAD 12u
#define TRACE_PAYLOAD_MAX 272u

extern TRACE_PROTOCOL gTrace;
/* Allocates a ring of Capacity bytes and installs the protocol and the upload event. */
EFI_STATUS TraceLogStart(UINTN Capacity);
/* The name of a task priority level as the log shows it ("APPLN", "TPL05", ...). */
const CHAR8 *TraceLevelName(UINTN Tpl, CHAR8 Out[6]);
/* Bytes used in the ring. */
UINTN TraceRingUsed(VOID);
EFI_STATUS TraceLogEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#ifdef __cplusplus
}
#endif

#endif
