/* PACKET_CAPTURE_PROTOCOL (PacketCapture): the capture of a network interface's frames, on the
   handle of its Simple Network Protocol. */
#ifndef PROTOCOL_PACKET_CAPTURE_H
#define PROTOCOL_PACKET_CAPTURE_H

#include "Uefi.h"

// clang-format off
#define PACKET_CAPTURE_PROTOCOL_GUID {0x2C1AC08D, 0x4BD0, 0x43EC, {0x97, 0xDF, 0x5D, 0x34, 0x5E, 0xF3, 0x8C, 0xEA}}
// clang-format on

#define PACKET_CAPTURE_REVISION 0x10000u

/* The mode record: the first word is the full-ring mode (1 overwrite the oldest, 0 stop). */
typedef struct {
    UINT32 FullMode;
    UINT8 Reserved[28];
} PACKET_CAPTURE_MODE;

typedef struct _PACKET_CAPTURE_PROTOCOL PACKET_CAPTURE_PROTOCOL;
struct _PACKET_CAPTURE_PROTOCOL {
    UINT32 Revision;
    EFI_STATUS(EFIAPI *SetMode)(PACKET_CAPTURE_PROTOCOL *This, PACKET_CAPTURE_MODE *Mode);
    EFI_STATUS(EFIAPI *GetStatus)
    (PACKET_CAPTURE_PROTOCOL *This, BOOLEAN *Running, UINT64 *PacketsCaptured, UINT64 *BytesCaptured,
     UINT64 *TotalPacketsProcessed, UINT64 *TotalBytesProcessed);
    EFI_STATUS(EFIAPI *Start)(PACKET_CAPTURE_PROTOCOL *This);
    EFI_STATUS(EFIAPI *Stop)(PACKET_CAPTURE_PROTOCOL *This);
    /* A libpcap 2.4 file of the ring; EFI_BUFFER_TOO_SMALL with the size in *BufferSize. */
    EFI_STATUS(EFIAPI *Dump)(PACKET_CAPTURE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
};

#endif
