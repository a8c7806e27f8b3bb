/* LegacyIrqTable: the board's "$PIR" routing table and the pin-to-IRQ translation as
   LEGACY_IRQ_ROUTING_PROTOCOL, installed at load on a new handle. */
#ifndef LEGACY_IRQ_TABLE_H
#define LEGACY_IRQ_TABLE_H

#include "Protocol/LegacyIrqRouting.h"

#ifdef __cplusplus
extern "C" {
#endif

EFI_STATUS LegacyIrqTableInstall(VOID);
/* The PIRQ (0 to 7) of a link value (0x60 to 0x63, 0x68 to 0x6B); 0xFF for another value. */
UINT8 PirqOfLink(UINT8 Link);
/* The byte that makes Table's bytes sum to 0 modulo 256 (its own byte counted as 0). */
UINT8 PirChecksum(const PIR_TABLE *Table);

#ifdef __cplusplus
}
#endif

#endif
