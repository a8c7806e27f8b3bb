/* OperationProgress: status lines and progress on the control panel (PrebootMenu). */
#ifndef PROTOCOL_OPERATION_PROGRESS_H
#define PROTOCOL_OPERATION_PROGRESS_H

#include "UefiProtocols.h"

#define OPERATION_PROGRESS_PROTOCOL_GUID                                               \
    {                                                                                  \
        0x0821A682, 0xB60D, 0x462E, { 0x92, 0xEE, 0xE0, 0x88, 0x69, 0x99, 0x20, 0xE6 } \
    }

typedef struct _OPERATION_PROGRESS_PROTOCOL OPERATION_PROGRESS_PROTOCOL;
struct _OPERATION_PROGRESS_PROTOCOL {
    EFI_STATUS(EFIAPI *StatusBegin)(OPERATION_PROGRESS_PROTOCOL *This, UINTN Reserved, CHAR16 *Title);
    EFI_STATUS(EFIAPI *StatusProgress)(OPERATION_PROGRESS_PROTOCOL *This, UINTN Percent, CHAR16 *Text);
    EFI_STATUS(EFIAPI *StatusComplete)(OPERATION_PROGRESS_PROTOCOL *This);
    EFI_STATUS(EFIAPI *StatusPrint)(OPERATION_PROGRESS_PROTOCOL *This, CHAR16 *Format, ...);
    EFI_STATUS(EFIAPI *StatusPrintAscii)(OPERATION_PROGRESS_PROTOCOL *This, CHAR8 *Format, ...);
    EFI_STATUS(EFIAPI *ConsoleWrite)(OPERATION_PROGRESS_PROTOCOL *This, CHAR16 *Format, ...);
    EFI_STATUS(EFIAPI *ConsoleWriteAscii)(OPERATION_PROGRESS_PROTOCOL *This, CHAR8 *Format, ...);
};

#endif
