/* Host side of the board's legacy interrupt parts (include/UefiLegacy.h) and of PCI functions a
   test adds. The legacy region is 256 KiB of RAM at 0xC0000 (zero at attach) that CPU I/O reads
   and writes (writes while it is locked are dropped and counted); the 8259 masks (0xFFFF at
   attach) and edge/level registers (0) read back at their ports; the PIRQ routing registers
   (bus 0, device 31, function 0, 0x60 to 0x63 and 0x68 to 0x6B) read 0x80 at attach. */
#ifndef UEFI_SIM_LEGACY_H
#define UEFI_SIM_LEGACY_H

#include <vector>

#include "Uefi.h"

std::vector<UINT8> UefiSimLegacyRegion(UINT32 Address, UINT32 Length);
UINT32 UefiSimLegacyDroppedWrites();
bool UefiSimLegacyLocked();
UINT16 UefiSimPicMask();
UINT16 UefiSimEdgeLevel();
UINT8 UefiSimPirq(UINT8 Pirq); /* 0 to 7 */

/* A PCI function with this configuration space (its first 256 bytes; shorter is padded with 0)
   and a PCI I/O handle with a PciRoot(Bus)/Pci(Device, Function) path (no bridges in it); the
   command register and the interrupt line can be written. After the board is fitted; it goes
   with the board. Null for a function that is there already. */
EFI_HANDLE UefiSimAddPciFunction(UINT8 Bus, UINT8 Device, UINT8 Function, const std::vector<UINT8> &Config);
/* A function's configuration space as it is now (empty when there is none). */
std::vector<UINT8> UefiSimPciConfig(UINT8 Bus, UINT8 Device, UINT8 Function);

#endif
