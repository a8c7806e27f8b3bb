// The platform's DIMM identification protocols and the PCI root bridge, as fakes for tests
// (interfaces: UefiDimm.h).
// - UefiSimInstallPciRootBridge: one bridge of segment 0 over buses 0 to 255 whose
//   configuration space reads back what UefiSimPciConfigWrite put there (zero elsewhere,
//   all ones in the identifiers of a function never written). Registers above 255 are
//   addressed through the upper 32 bits of the address.
// - UefiSimInstallDimmId / UefiSimInstallDimmTool: the two protocols answering with Map (a
//   plain function: called on the boot processor).
#pragma once

#include "UefiDimm.h"

EFI_STATUS UefiSimInstallPciRootBridge();
void UefiSimPciConfigWrite(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Offset, UINT64 Value, UINT32 Width);
// Memory the bridge's Mem.Read answers (a memory-controller window; zero elsewhere).
void UefiSimMmioWrite(UINT64 Address, UINT64 Value, UINT32 Width);
// The value AsmReadMsr64 (UefiCpu.h) answers for a model-specific register (until UefiSimStop).
void UefiSimSetMsr(UINT32 Index, UINT64 Value);
EFI_STATUS UefiSimInstallDimmId(EFI_DIMM_MAP_ADDRESS Map);
EFI_STATUS UefiSimInstallDimmTool(EFI_DIMM_MAP_ADDRESS Map);
