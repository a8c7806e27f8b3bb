/* IcbVariable (VarStoreBound): the variables of the board's EEPROM store, four functions with the
   runtime services' arguments and no interface pointer. */
#ifndef PROTOCOL_ICB_VARIABLE_H
#define PROTOCOL_ICB_VARIABLE_H

#include "Uefi.h"

// clang-format off
#define ICB_VARIABLE_PROTOCOL_GUID {0xE3EBF2C6, 0x1A88, 0x4C80, {0xAD, 0xEF, 0x4F, 0x42, 0xAD, 0x91, 0xA6, 0x2D}}
// clang-format on

typedef struct {
    EFI_STATUS(EFIAPI *GetVariable)
    (CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize, VOID *Data);
    EFI_STATUS(EFIAPI *GetNextVariableName)(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid);
    EFI_STATUS(EFIAPI *SetVariable)
    (CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize, VOID *Data);
    EFI_STATUS(EFIAPI *QueryVariableInfo)
    (UINT32 Attributes, UINT64 *MaximumVariableStorageSize, UINT64 *RemainingVariableStorageSize,
     UINT64 *MaximumVariableSize);
} ICB_VARIABLE_PROTOCOL;

#endif
