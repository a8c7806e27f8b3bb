/* The packets tftp accepts, apart from the network: the expected block, the ring the data goes
   into, and the server address as the command takes it. */
#ifndef TFTP_PACKET_H
#define TFTP_PACKET_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    UINT8 *Ring;
    UINT32 Size; /* one byte always stays free: at most Size - 1 held */
    UINT32 Head, Tail; /* take at Head, append at Tail */
    UINT64 Expected; /* the next block; data packets compare its low 16 bits */
    UINT64 Total; /* bytes accepted */
} TFTP_RX;

/* The ring is the caller's RingSize bytes; block 1 is expected first. */
EFI_STATUS TftpRxInit(TFTP_RX *Rx, UINT8 *Ring, UINT32 RingSize);
/* A packet as received (opcode first, network order). A data packet (3) of the expected block,
   or a packet of opcode 8 whose bytes 2 to 9 hold the expected block in 64 bits, appends its data
   (after 4 or 10 bytes) and advances the block; every other packet is ignored (success). Data
   that does not fit in the ring: EFI_BUFFER_TOO_SMALL, nothing appended. */
EFI_STATUS TftpAccept(TFTP_RX *Rx, const VOID *Packet, UINTN Length);
UINT32 TftpRingUsed(const TFTP_RX *Rx);
/* Moves up to Max bytes out of the ring; the bytes moved. */
UINT32 TftpRingTake(TFTP_RX *Rx, UINT8 *Out, UINT32 Max);
/* Dotted decimal: four parts of digits (an empty part is 0) of at most 255; a text that ends
   before its third dot, another character, or more than a single dot after the fourth part
   fails with EFI_INVALID_PARAMETER. */
EFI_STATUS TftpParseIpv4(const CHAR16 *Text, UINT8 Address[4]);

#ifdef __cplusplus
}
#endif

#endif
