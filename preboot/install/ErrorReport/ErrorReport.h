/* ErrorReport's pieces, for its module entry and its tests. */
#ifndef ERROR_REPORT_H
#define ERROR_REPORT_H

#include "Protocol/ErrorLog.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ERR_NAME_MAX 98u /* characters of an upload file name */
#define ERR_DEBUG_NAME_MAX 49u
#define ERR_ADDRESS_WAIT 150000000ull /* 15 s in 100 ns */

/* "%s_%d-%d-%d-%d_%d-%02d-%02d_%d-%d-%d.%a" of the caller's name, the station address, the time and
   the extension; Time null: all zeros. Out holds ERR_NAME_MAX + 1 bytes. */
VOID ErrUploadName(const CHAR16 *Name, const CHAR8 *Extension, const UINT8 Address[4], const EFI_TIME *Time,
                   CHAR8 *Out);
extern ERROR_LOG_PROTOCOL gErrorLog;
EFI_STATUS ErrorReportEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#ifdef __cplusplus
}
#endif

#endif
