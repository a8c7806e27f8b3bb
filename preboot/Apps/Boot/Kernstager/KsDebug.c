#include "KsDebug.h"

#include <stdarg.h>

static BOOLEAN levelPassed(UINTN Level)
{
    static EFI_GUID maskGuid = DEBUG_MASK_PROTOCOL_GUID;
    DEBUG_MASK_PROTOCOL *mask = NULL;
    UINTN levels = 0;
    if (!gBS || EFI_ERROR(gBS->LocateProtocol(&maskGuid, NULL, (VOID **)&mask)) || !mask ||
        EFI_ERROR(mask->GetDebugMask(mask, &levels)))
        return Level == KS_ERROR;
    return (levels & Level) != 0;
}

VOID KsDebug(UINTN Level, const CHAR8 *Format, ...)
{
    if (!levelPassed(Level))
        return;
    va_list ap;
    va_start(ap, Format);
    PbVDebug(Format, ap);
    va_end(ap);
}
