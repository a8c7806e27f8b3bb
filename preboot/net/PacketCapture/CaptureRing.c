/* The capture ring and its libpcap read-out (see CaptureRing.h). */
#include <string.h>

#include "CaptureRing.h"

static VOID put32(UINT8 *p, UINT32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (UINT8)(v >> (8 * i));
}

static UINT32 get32(const UINT8 *p)
{
    return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}

/* Bytes in or out of the ring at a position, split at its end. */
static VOID ringPut(CAPTURE_RING *r, UINT32 At, const UINT8 *Data, UINT32 N)
{
    UINT32 first = r->Size - At < N ? r->Size - At : N;
    memcpy(r->Ring + At, Data, first);
    memcpy(r->Ring, Data + first, N - first);
}

static VOID ringGet(const CAPTURE_RING *r, UINT32 At, UINT8 *Data, UINT32 N)
{
    UINT32 first = r->Size - At < N ? r->Size - At : N;
    memcpy(Data, r->Ring + At, first);
    memcpy(Data + first, r->Ring, N - first);
}

static UINT32 advance(const CAPTURE_RING *r, UINT32 At, UINT64 N) { return (UINT32)(((UINT64)At + N) % r->Size); }

/* (read - write) modulo the size, less the byte kept free; size - 1 when empty. */
static UINT32 freeSpace(const CAPTURE_RING *r)
{
    if (r->Read == r->Write)
        return r->Size - 1;
    return (UINT32)(((UINT64)r->Read + r->Size - r->Write) % r->Size) - 1;
}

VOID CaptureInit(CAPTURE_RING *Ring, UINT8 *Memory, UINT32 Size)
{
    memset(Ring, 0, sizeof *Ring);
    Ring->Ring = Memory;
    Ring->Size = Size;
    Ring->SnapLength = 0xFFFF;
}

VOID CaptureCalibrate(CAPTURE_RING *Ring, UINT32 Delta)
{
    Ring->TicksPerMicrosecond = Delta / 1000u;
    Ring->TicksPerSecond = (UINT64)Delta * 1000u; /* 64-bit: counters beyond 4.29 GHz */
}

VOID CaptureStart(CAPTURE_RING *Ring, UINT32 Delta)
{
    CaptureCalibrate(Ring, Delta);
    Ring->Write = Ring->Read = 0;
    Ring->Records = Ring->Bytes = Ring->Captured = Ring->CapturedBytes = 0;
    Ring->SnapLength = 0xFFFF;
    Ring->Capturing = TRUE;
}

VOID CaptureStop(CAPTURE_RING *Ring) { Ring->Capturing = FALSE; }

VOID CaptureTimestamp(const CAPTURE_RING *Ring, UINT64 Counter, UINT32 *Seconds, UINT32 *Microseconds)
{
    *Seconds = *Microseconds = 0;
    if (!Ring->TicksPerMicrosecond || !Ring->TicksPerSecond)
        return;
    *Seconds = (UINT32)(Counter / Ring->TicksPerSecond);
    *Microseconds = (UINT32)(Counter % Ring->TicksPerSecond / Ring->TicksPerMicrosecond);
}

/* Drops the oldest record. */
static VOID dropOldest(CAPTURE_RING *r)
{
    UINT8 h[CAPTURE_RECORD_HEADER];
    ringGet(r, r->Read, h, sizeof h);
    UINT64 n = (UINT64)get32(h + 8) + CAPTURE_RECORD_HEADER;
    r->Read = advance(r, r->Read, n);
    r->Records--;
    r->Bytes -= n;
}

VOID CaptureAdd(CAPTURE_RING *Ring, UINT64 Counter, const UINT8 *Frame, UINT32 N, const UINT8 *Head)
{
    if (!Ring->Capturing || !Ring->Ring)
        return;
    UINT64 need = (UINT64)N + CAPTURE_RECORD_HEADER;
    if (need > Ring->Size - 1) /* never fits: the ring keeps one byte free */
        return;
    while (freeSpace(Ring) < need) {
        if (Ring->FullMode != CAPTURE_MODE_OVERWRITE || !Ring->Records) {
            Ring->Capturing = FALSE;
            return;
        }
        dropOldest(Ring);
    }
    UINT8 h[CAPTURE_RECORD_HEADER];
    UINT32 sec = 0, usec = 0;
    CaptureTimestamp(Ring, Counter, &sec, &usec);
    put32(h, sec);
    put32(h + 4, usec);
    put32(h + 8, N);
    put32(h + 12, N);
    UINT32 at = Ring->Write;
    ringPut(Ring, at, h, sizeof h);
    at = advance(Ring, at, sizeof h);
    UINT32 head = Head ? (N < 14 ? N : 14) : 0;
    if (head)
        ringPut(Ring, at, Head, head);
    ringPut(Ring, advance(Ring, at, head), Frame + head, N - head);
    Ring->Write = advance(Ring, Ring->Write, need);
    Ring->Records++;
    Ring->Bytes += need;
    Ring->Captured++;
    Ring->CapturedBytes += need;
    if (N > Ring->SnapLength)
        Ring->SnapLength = N;
}

EFI_STATUS CaptureDump(const CAPTURE_RING *Ring, UINT32 LinkType, UINTN *BufferSize, VOID *Buffer)
{
    if (!BufferSize)
        return EFI_INVALID_PARAMETER;
    if (Ring->Capturing)
        return EFI_ABORTED;
    UINT64 need = CAPTURE_FILE_HEADER + Ring->Bytes;
    if (*BufferSize < need) {
        *BufferSize = (UINTN)need;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!Buffer)
        return EFI_INVALID_PARAMETER;
    UINT8 *out = (UINT8 *)Buffer;
    put32(out, 0xA1B2C3D4u);
    out[4] = 2, out[5] = 0, out[6] = 4, out[7] = 0;
    put32(out + 8, 0);
    put32(out + 12, 0);
    put32(out + 16, Ring->SnapLength);
    put32(out + 20, LinkType);
    if (Ring->Bytes)
        ringGet(Ring, Ring->Read, out + CAPTURE_FILE_HEADER, (UINT32)Ring->Bytes);
    return EFI_SUCCESS;
}

UINT32 CaptureLinkType(UINT32 InterfaceType)
{
    static const UINT8 map[][2] = {{1, 1},    {6, 6},    {7, 7},    {11, 114}, {12, 114}, {15, 107},
                                   {16, 100}, {17, 104}, {19, 100}, {20, 8},   {21, 100}};
    for (UINTN i = 0; i < sizeof map / sizeof map[0]; ++i)
        if (map[i][0] == InterfaceType)
            return map[i][1];
    return 0;
}
