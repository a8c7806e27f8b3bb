/* DiskRules: the boot disk chosen by board and device path, marked with DISK_POLICY_PROTOCOL. */
#ifndef DISK_RULES_H
#define DISK_RULES_H

#include "PbLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The rank of a device path on a board (0: not a boot disk); larger is preferred. */
UINT32 DiskRulesRank(UINT32 BoardId, const EFI_DEVICE_PATH_PROTOCOL *Path);

EFI_STATUS DiskRulesEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#ifdef __cplusplus
}
#endif

#endif
