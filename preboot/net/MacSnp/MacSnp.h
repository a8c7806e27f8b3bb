/* MacSnp's pieces that stand on their own (for the tests): the multicast hash and the IPv4
   multicast MAC. */
#ifndef MAC_SNP_H
#define MAC_SNP_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAC_STATION_OFFSET 1273u

/* The bit of the 64-bit multicast mask that an address sets: the CRC-32 of its six bytes (bits
   least significant first, register preset to all ones, no final inversion), low 6 bits
   reversed. */
UINT32 MacHashBit(const UINT8 *Address);
/* 01:00:5E and the low 23 bits of an IPv4 multicast address; FALSE outside 224.0.0.0/4. */
BOOLEAN MacIpv4Multicast(const UINT8 Ip[4], UINT8 Mac[6]);
/* Ring size code of a descriptor count (4 to 256, a power of two); -1 for any other. */
INT32 MacRingCode(UINT32 Count);

EFI_STATUS MacSnpEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#ifdef __cplusplus
}
#endif

#endif
