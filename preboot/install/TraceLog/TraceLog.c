/* TraceLog: TRACE_PROTOCOL, time-stamped lines in a ring in memory, uploaded beside each debug
   log that the error report sends. */
#include "TraceLog.h"

#include <string.h>

#include "PbLib.h"
#include "Protocol/ErrorLog.h"
#include "UefiCpu.h"

static EFI_GUID gTraceGuid = TRACE_PROTOCOL_GUID;
static EFI_GUID gErrorLogGuid = ERROR_LOG_PROTOCOL_GUID;
static EFI_GUID gUploadedGroup = ERROR_LOG_UPLOADED_GROUP_GUID;

/* Each record in the ring is a 4-byte total length, which counts itself, then an 8-byte stamp, a
   4-byte level and the text without a terminator. A record may wrap past the end of the ring. */
static struct {
    UINT8 *Ring;
    UINTN Capacity;
    UINTN Write, Read; /* offsets; equal: empty */
    UINT64 FirstStamp;
    UINT64 PerSecond, PerMicrosecond;
    BOOLEAN Busy;
    EFI_EVENT Uploaded;
} g;

/* With Capacity 4096, Read 4000 and Write 100 the used span wraps: 4096 - 4000 + 100 = 196 bytes. */
UINTN TraceRingUsed(VOID) { return g.Write >= g.Read ? g.Write - g.Read : g.Capacity - g.Read + g.Write; }

/* Copies in two parts when the data crosses the end: 4 bytes at offset 4094 of 4096 put 2 at the
   end and 2 at the start. It does not check for room; append makes it first. */
static VOID ringPut(UINTN *At, const VOID *Data, UINTN Size)
{
    const UINT8 *p = Data;
    UINTN first = g.Capacity - *At < Size ? g.Capacity - *At : Size;
    memcpy(g.Ring + *At, p, first);
    memcpy(g.Ring, p + first, Size - first);
    *At = (*At + Size) % g.Capacity;
}

static VOID ringGet(UINTN At, VOID *Data, UINTN Size)
{
    UINT8 *p = Data;
    UINTN first = g.Capacity - At < Size ? g.Capacity - At : Size;
    memcpy(p, g.Ring + At, first);
    memcpy(p + first, g.Ring, Size - first);
}

/* Runs at TPL_HIGH_LEVEL with Busy clear, since it moves both offsets. */
static EFI_STATUS append(const VOID *Payload, UINT32 Size)
{
    UINT32 total = Size + 4;
    if (total > g.Capacity - 5)
        return EFI_OUT_OF_RESOURCES;
    /* Drops whole records from the oldest end until the new one fits. One byte stays unused,
       because a completely full ring would have equal offsets and read as empty. */
    while (g.Capacity - TraceRingUsed() - 1 < total) {
        UINT32 old;
        ringGet(g.Read, &old, 4);
        /* A stored length of 0 would never advance Read, so the loop could not end. */
        if (old < 4 || old > TraceRingUsed()) { /* a damaged ring: start it afresh */
            g.Read = g.Write;
            break;
        }
        g.Read = (g.Read + old) % g.Capacity;
    }
    ringPut(&g.Write, &total, 4);
    ringPut(&g.Write, Payload, Size);
    return EFI_SUCCESS;
}

/* Formats on the stack before raising the priority level, so only the ring update runs at
   TPL_HIGH_LEVEL. While GetTraceLog holds Busy, the line is dropped and the call still returns
   success. */
static EFI_STATUS EFIAPI TraceV(CHAR8 *Format, va_list Args)
{
    if (!g.Ring || !Format)
        return EFI_NOT_READY;
    UINT8 payload[TRACE_PAYLOAD_HEAD + TRACE_TEXT_MAX + 1];
    UINTN n = PbVFormat((CHAR8 *)payload + TRACE_PAYLOAD_HEAD, TRACE_TEXT_MAX + 1, Format, Args);
    UINT64 stamp = AsmReadTsc();
    if (!g.FirstStamp)
        g.FirstStamp = stamp;
    /* RaiseTPL returns the caller's level, which is the one recorded with the line. */
    EFI_TPL old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
    UINT32 level = (UINT32)old;
    memcpy(payload, &stamp, 8);
    memcpy(payload + 8, &level, 4);
    EFI_STATUS s = EFI_SUCCESS;
    if (!g.Busy)
        s = append(payload, (UINT32)(TRACE_PAYLOAD_HEAD + n));
    gBS->RestoreTPL(old);
    return s;
}

static EFI_STATUS EFIAPI Trace(CHAR8 *Format, ...)
{
    va_list ap;
    va_start(ap, Format);
    EFI_STATUS s = TraceV(Format, ap);
    va_end(ap);
    return s;
}

/* Returns a literal or Out itself, so Out must live as long as the result is used. Six characters
   hold "TPL17" and its terminator. */
const CHAR8 *TraceLevelName(UINTN Tpl, CHAR8 Out[6])
{
    switch (Tpl) {
    case TPL_APPLICATION: return "APPLN";
    case TPL_CALLBACK: return "CLBCK";
    case TPL_NOTIFY: return "NOTFY";
    case TPL_HIGH_LEVEL: return "HIGHL";
    default:
        if (Tpl > 31)
            return "UNKWN";
        PbFormat(Out, 6, "TPL%02u", (unsigned)Tpl);
        return Out;
    }
}

/* Counts ticks over a 1 ms stall. A count of 10000 gives 10,000,000 per second and 10 per
   microsecond; a count under 1000 rounds PerMicrosecond down to 0. */
static VOID calibrate(VOID)
{
    UINT64 a = AsmReadTsc();
    gBS->Stall(1000);
    UINT64 d = AsmReadTsc() - a;
    g.PerSecond = d * 1000;
    g.PerMicrosecond = d / 1000;
}

/* Drains the ring into one text buffer that the caller frees with PbFree. Busy keeps TraceV off
   the offsets, so the long formatting loop can run at the caller's own level. */
static EFI_STATUS EFIAPI GetTraceLog(UINTN *Size, VOID **Buffer)
{
    if (!Size || !Buffer)
        return EFI_INVALID_PARAMETER;
    EFI_TPL old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
    g.Busy = TRUE;
    gBS->RestoreTPL(old);
    if (!g.PerSecond)
        calibrate();
    UINTN cap = TraceRingUsed() + TraceRingUsed() / 10 + 1;
    CHAR8 *out = PbAlloc(cap);
    EFI_STATUS s = out ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    UINTN len = 0;
    while (!EFI_ERROR(s) && g.Read != g.Write) {
        UINT32 total;
        ringGet(g.Read, &total, 4);
        /* A length outside these limits would overrun payload or the used span. The loop ends
           there, and the lines already formatted are still returned. */
        if (total < 4 + TRACE_PAYLOAD_HEAD || total - 4 > TRACE_PAYLOAD_MAX || total > TraceRingUsed())
            break;
        UINT8 payload[TRACE_PAYLOAD_MAX];
        UINT32 size = total - 4;
        ringGet((g.Read + 4) % g.Capacity, payload, size);
        g.Read = (g.Read + total) % g.Capacity;
        /* The 256 spare bytes cover the time, the level name and the newline around the text. */
        if (cap - len < size + 256) {
            UINTN grown = size + cap + 0x10000;
            CHAR8 *bigger = PbAlloc(grown);
            if (!bigger) {
                s = EFI_OUT_OF_RESOURCES;
                break;
            }
            memcpy(bigger, out, len);
            PbFree(out);
            out = bigger;
            cap = grown;
        }
        UINT64 stamp;
        UINT32 level;
        memcpy(&stamp, payload, 8);
        memcpy(&level, payload + 8, 4);
        /* A line can be stamped before FirstStamp if a higher-priority trace interrupts it between
           reading the counter and setting FirstStamp; it shows as time zero. */
        UINT64 ticks = stamp >= g.FirstStamp ? stamp - g.FirstStamp : 0;
        /* a counter too slow to calibrate would divide by zero */
        UINT64 perSecond = g.PerSecond ? g.PerSecond : 1, perMicro = g.PerMicrosecond ? g.PerMicrosecond : 1;
        CHAR8 name[6];
        /* With 10,000,000 ticks per second, 25,000,000 ticks give 2 seconds and a remainder of
           5,000,000, which at 10 per microsecond prints as 500000. */
        len += PbFormat(out + len, cap - len, "% 3d.%06u  %s  ", (int)(ticks / perSecond),
                        (unsigned)((ticks % perSecond) / perMicro % 1000000), TraceLevelName(level, name));
        memcpy(out + len, payload + TRACE_PAYLOAD_HEAD, size - TRACE_PAYLOAD_HEAD);
        len += size - TRACE_PAYLOAD_HEAD;
        out[len++] = '\n';
    }
    if (EFI_ERROR(s)) {
        PbFree(out);
    } else {
        *Size = len;
        *Buffer = out;
    }
    old = gBS->RaiseTPL(TPL_HIGH_LEVEL);
    g.Busy = FALSE;
    gBS->RestoreTPL(old);
    return s;
}

TRACE_PROTOCOL gTrace = {TRACE_REVISION, Trace, TraceV, GetTraceLog};

/* Reading the log empties the ring, so each upload carries the lines added since the previous
   read. */
static VOID EFIAPI onUploaded(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    (void)Context;
    UINTN size = 0;
    VOID *buf = NULL;
    if (EFI_ERROR(GetTraceLog(&size, &buf)))
        return;
    ERROR_LOG_PROTOCOL *log = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gErrorLogGuid, NULL, (VOID **)&log)) && log)
        log->UploadFile((CHAR16 *)u"Trace", (CHAR8 *)"log", size, buf);
    PbFree(buf);
}

EFI_STATUS TraceLogStart(UINTN Capacity)
{
    /* Zero means an empty ring, no first stamp and no calibration yet. */
    memset(&g, 0, sizeof g);
    g.Ring = PbAlloc(Capacity);
    if (!g.Ring)
        return EFI_OUT_OF_RESOURCES;
    g.Capacity = Capacity;
    EFI_STATUS s = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, onUploaded, NULL, &gUploadedGroup, &g.Uploaded);
    if (EFI_ERROR(s))
        return s;
    /* A NULL handle makes the firmware create a new one for the protocol. */
    EFI_HANDLE h = NULL;
    return gBS->InstallProtocolInterface(&h, &gTraceGuid, EFI_NATIVE_INTERFACE, &gTrace);
}

EFI_STATUS TraceLogEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)ImageHandle;
    (void)SystemTable;
    return TraceLogStart(TRACE_RING_CAPACITY);
}
