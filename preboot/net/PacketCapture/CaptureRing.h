/* The packet capture's ring of libpcap records (seconds, microseconds, captured length, length
   on the wire, then the frame; little-endian) and its read-out as a libpcap 2.4 file. The ring
   keeps one byte free; a full ring drops its oldest records (overwrite mode) or ends the
   capture (stop mode). */
#ifndef CAPTURE_RING_H
#define CAPTURE_RING_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CAPTURE_RING_SIZE 0x1E00000u
#define CAPTURE_RECORD_HEADER 16u
#define CAPTURE_FILE_HEADER 24u
#define CAPTURE_MODE_STOP 0u
#define CAPTURE_MODE_OVERWRITE 1u

typedef struct {
    UINT8 *Ring;
    UINT32 Size, Write, Read;
    UINT32 FullMode;
    BOOLEAN Capturing;
    UINT32 SnapLength;
    UINT64 Records, Bytes; /* in the ring, record headers included */
    UINT64 Captured, CapturedBytes; /* since the start */
    UINT64 TicksPerSecond, TicksPerMicrosecond;
} CAPTURE_RING;

/* A ring over Size bytes of Memory (stopped, empty, stop mode). */
VOID CaptureInit(CAPTURE_RING *Ring, UINT8 *Memory, UINT32 Size);
/* Time stamps from the counter difference Delta across a 1000 us stall. */
VOID CaptureCalibrate(CAPTURE_RING *Ring, UINT32 Delta);
/* Empties the ring, clears the counters, snap length 0xFFFF, capturing on. */
VOID CaptureStart(CAPTURE_RING *Ring, UINT32 Delta);
/* Capturing off; the ring keeps its records. */
VOID CaptureStop(CAPTURE_RING *Ring);
/* The time stamp of a counter reading; 0.0 without a calibration. */
VOID CaptureTimestamp(const CAPTURE_RING *Ring, UINT64 Counter, UINT32 *Seconds, UINT32 *Microseconds);
/* Records N frame bytes when capturing; Head, when given, replaces the first 14 bytes. */
VOID CaptureAdd(CAPTURE_RING *Ring, UINT64 Counter, const UINT8 *Frame, UINT32 N, const UINT8 *Head);
/* The capture file: EFI_BUFFER_TOO_SMALL with the size needed in *BufferSize when short. */
EFI_STATUS CaptureDump(const CAPTURE_RING *Ring, UINT32 LinkType, UINTN *BufferSize, VOID *Buffer);
/* The libpcap link type of an SNP interface type. */
UINT32 CaptureLinkType(UINT32 InterfaceType);

#ifdef __cplusplus
}
#endif

#endif
