/* Where the bundle comes from: a file, the TCP download service or the USB device port. */
#include <string.h>

#include "FimInternal.h"
#include "PbLib.h"
#include "Protocol/ErrorLog.h"
#include "Protocol/PreferredNet.h"
#include "Protocol/UsbDeviceIoEx.h"

// clang-format off
static EFI_GUID gTcpStreamGuid = TCP_STREAM_PROTOCOL_GUID;
static EFI_GUID gUsbDeviceIoExGuid = USB_DEVICE_IO_EX_PROTOCOL_GUID;
// clang-format on

static EFI_STATUS endOfSource(FIM_CONTEXT *C)
{
    const BUNDLE_PARSER *p = &C->Parser;
    /* every pak byte arrived, only the fingerprint is missing: the bundle is not proven */
    return p->TableParsed && p->Position >= p->EndOfPaks ? EFI_SECURITY_VIOLATION : EFI_TIMEOUT;
}

EFI_STATUS FimFileSource(FIM_CONTEXT *C, EFI_FILE_PROTOCOL *File)
{
    if (!File)
        return EFI_INVALID_PARAMETER;
    UINT8 *buf = C->Buffers[0];
    UINTN n = FIM_FIRST_READ;
    EFI_STATUS s = File->Read(File, &n, buf);
    if (EFI_ERROR(s)) {
        FimCheckpointStatus(CP_FILE_READ, s);
        return s;
    }
    FimStatus(C, "\x81Transferring...");
    while (C->Parser.Remaining > 0) {
        s = ParserProcessChunk(&C->Parser, buf, n);
        if (EFI_ERROR(s)) {
            FimCheckpointStatus(CP_FILE_CHUNK, s);
            return s;
        }
        if (C->Parser.Remaining == 0) {
            FimStatus(C,
                      "\x80"
                      "FileSystem Idle     ");
            FimStatus(C,
                      "\x81"
                      "FileSystem Complete ");
            break;
        }
        n = FIM_RECEIVE_BUFFER_SIZE;
        s = File->Read(File, &n, buf);
        if (EFI_ERROR(s) || n == 0) {
            FimCheckpointStatus(CP_FILE_READ, s);
            break;
        }
    }
    return C->Parser.Remaining > 0 ? endOfSource(C) : EFI_SUCCESS;
}

/* ---- the TCP source ---- */

static VOID EFIAPI receiveDone(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    FIM_RECEIVE_BUFFER *b = Context;
    if (b->State != FimRxPending)
        return;
    b->State = FimRxDone;
    if (EFI_ERROR(b->Token.Status))
        b->Owner->Alive = FALSE;
    b->Owner->DataReady = TRUE;
}

EFI_STATUS FimTcpPrepare(FIM_CONTEXT *C)
{
    for (UINTN i = 0; i < 2; ++i) {
        C->Rx[i].Owner = C;
        C->Rx[i].State = FimRxIdle;
        EFI_STATUS s = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, receiveDone, &C->Rx[i], &C->Rx[i].Token.Event);
        if (EFI_ERROR(s)) {
            C->Rx[i].Token.Event = NULL;
            return s;
        }
    }
    C->Alive = TRUE;
    return EFI_SUCCESS;
}

VOID FimTcpRelease(FIM_CONTEXT *C)
{
    for (UINTN i = 0; i < 2; ++i)
        if (C->Rx[i].Token.Event) {
            gBS->CloseEvent(C->Rx[i].Token.Event);
            C->Rx[i].Token.Event = NULL;
        }
}

/* The oldest done buffer, taken off the done list at TPL_CALLBACK; null when none. */
static FIM_RECEIVE_BUFFER *takeDone(FIM_CONTEXT *C)
{
    EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
    FIM_RECEIVE_BUFFER *best = NULL;
    for (UINTN i = 0; i < 2; ++i)
        if (C->Rx[i].State == FimRxDone && (!best || C->Rx[i].Order < best->Order))
            best = &C->Rx[i];
    if (best) {
        best->State = FimRxIdle;
        BOOLEAN more = FALSE;
        for (UINTN i = 0; i < 2; ++i)
            more = more || C->Rx[i].State == FimRxDone;
        if (!more)
            C->DataReady = FALSE;
    }
    gBS->RestoreTPL(old);
    return best;
}

static EFI_STATUS postOne(FIM_CONTEXT *C, FIM_RECEIVE_BUFFER *B)
{
    if (C->Parser.RequestBudget == 0 || B->State != FimRxIdle)
        return EFI_SUCCESS;
    UINT32 n =
        C->Parser.RequestBudget < FIM_RECEIVE_BUFFER_SIZE ? (UINT32)C->Parser.RequestBudget : FIM_RECEIVE_BUFFER_SIZE;
    C->Parser.RequestBudget -= n;
    B->Token.Length = n;
    B->Token.Data = C->Buffers[B - C->Rx];
    B->Token.Status = EFI_NOT_READY;
    B->Order = C->NextOrder++;
    B->State = FimRxPending;
    EFI_STATUS s = C->Tcp->ReceiveAsync(C->Conn, &B->Token);
    if (EFI_ERROR(s)) {
        B->State = FimRxIdle;
        FimCheckpointStatus(CP_TCP_POST, s);
    }
    return s;
}

/* Posts the buffer; the first post after the pak table was parsed asks for the whole rest of
   the bundle and posts both buffers. */
static EFI_STATUS post(FIM_CONTEXT *C, FIM_RECEIVE_BUFFER *B)
{
    if (C->Parser.TableParsed && !C->FullRequests) {
        C->FullRequests = TRUE;
        UINT64 total = C->Parser.ExpectedTotal;
        C->Parser.RequestBudget = total > FIM_FIRST_READ ? total - FIM_FIRST_READ : 0;
        EFI_STATUS s = postOne(C, B);
        return EFI_ERROR(s) ? s : postOne(C, &C->Rx[B == &C->Rx[0] ? 1 : 0]);
    }
    return postOne(C, B);
}

static EFI_STATUS receiveAll(FIM_CONTEXT *C)
{
    C->Parser.RequestBudget = FIM_FIRST_READ;
    C->FullRequests = FALSE;
    EFI_STATUS s = post(C, &C->Rx[0]);
    if (EFI_ERROR(s))
        return s;
    while (C->Alive && C->Parser.Remaining > 0) {
        while (!C->DataReady && C->Alive)
            C->Tcp->Poll(C->Conn);
        FIM_RECEIVE_BUFFER *b;
        while ((b = takeDone(C)) != NULL) {
            if (b->Token.Length) {
                s = ParserProcessChunk(&C->Parser, b->Token.Data, b->Token.Length);
                if (EFI_ERROR(s)) {
                    FimCheckpointStatus(CP_TCP_CHUNK, s);
                    return s;
                }
            }
            if (C->Parser.Remaining == 0)
                break;
            if (C->Alive) {
                s = post(C, b);
                if (EFI_ERROR(s))
                    return s;
            }
        }
        if (C->Parser.Remaining == 0)
            break;
        if (C->Alive && !C->DataReady) {
            BOOLEAN pending = FALSE;
            for (UINTN i = 0; i < 2; ++i)
                pending = pending || C->Rx[i].State == FimRxPending;
            if (!pending)
                break; /* nothing more asked for: the bundle's length is reached */
        }
    }
    if (C->Parser.Remaining > 0) {
        FIM_RECEIVE_BUFFER *b = takeDone(C);
        if (b && b->Token.Length)
            ParserProcessChunk(&C->Parser, b->Token.Data, b->Token.Length);
    }
    s = C->Parser.Remaining > 0 ? endOfSource(C) : EFI_SUCCESS;
    if (EFI_ERROR(s))
        FimCheckpointStatus(CP_TCP_END, s);
    return s;
}

EFI_STATUS FimTcpSource(FIM_CONTEXT *C, UINT16 Port)
{
    EFI_STATUS s = gBS->LocateProtocol(&gTcpStreamGuid, NULL, (VOID **)&C->Tcp);
    if (EFI_ERROR(s) || !C->Tcp) {
        FimCheckpointStatus(CP_TCP_LOCATE, s);
        C->Tcp = NULL;
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    }
    FimStatus(C,
              "\x80"
              "Configuring      ");
    FimStatus(C,
              "\x81"
              "Network Interface");
    UINT8 a[4] = {0, 0, 0, 0};
    s = C->Tcp->Open(C->Tcp, Port, &C->Conn, a);
    if (EFI_ERROR(s)) {
        C->Conn = NULL;
        FimCheckpointStatus(CP_TCP_OPEN, s);
        return s;
    }
    FimStatus(C,
              "\x80"
              "Starting Download");
    FimStatus(C, "\x81%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    PbPrint("\nWaiting for connection at %d.%d.%d.%d on port %d\n", a[0], a[1], a[2], a[3], Port);
    s = C->Tcp->WaitForConnect(C->Conn);
    if (EFI_ERROR(s)) {
        FimCheckpointStatus(CP_TCP_CONNECT, s);
        return s;
    }
    FimStatus(C,
              "\x80"
              "Connected       ");
    FimStatus(C,
              "\x81"
              "Waiting for data");
    return receiveAll(C);
}

/* ---- the packet capture of a TCP install ---- */

static PACKET_CAPTURE_PROTOCOL *gCapture;

VOID FimCaptureStart(VOID)
{
    static EFI_GUID logGuid = ERROR_LOG_PROTOCOL_GUID;
    static EFI_GUID capGuid = PACKET_CAPTURE_PROTOCOL_GUID;
    static EFI_GUID prefGuid = PREFERRED_NET_PROTOCOL_GUID;
    gCapture = NULL;
    ERROR_LOG_PROTOCOL *log = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&logGuid, NULL, (VOID **)&log)) || !log || !log->IsEnabled())
        return;
    PACKET_CAPTURE_PROTOCOL *cap = NULL;
    PREFERRED_NET_PROTOCOL *pref = NULL;
    EFI_HANDLE h = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&prefGuid, NULL, (VOID **)&pref)) && pref &&
        !EFI_ERROR(pref->GetPreferred(pref, &h)) && h)
        gBS->HandleProtocol(h, &capGuid, (VOID **)&cap);
    if (!cap && EFI_ERROR(gBS->LocateProtocol(&capGuid, NULL, (VOID **)&cap)))
        cap = NULL;
    if (!cap)
        return;
    PACKET_CAPTURE_MODE mode;
    memset(&mode, 0, sizeof mode);
    mode.FullMode = 1;
    EFI_STATUS s = cap->SetMode(cap, &mode);
    if (!EFI_ERROR(s))
        s = cap->Start(cap);
    FimCheckpointStatus(CP_CAPTURE_START, s);
    if (!EFI_ERROR(s))
        gCapture = cap;
}

VOID *FimCaptureTake(UINTN *Size)
{
    PACKET_CAPTURE_PROTOCOL *cap = gCapture;
    gCapture = NULL;
    *Size = 0;
    if (!cap || EFI_ERROR(cap->Stop(cap)))
        return NULL;
    UINTN n = 0;
    if (cap->Dump(cap, &n, NULL) != EFI_BUFFER_TOO_SMALL || !n)
        return NULL;
    VOID *data = PbAlloc(n);
    if (!data)
        return NULL;
    EFI_STATUS s = cap->Dump(cap, &n, data);
    if (EFI_ERROR(s)) {
        FimCheckpointStatus(CP_CAPTURE_TAKE, s);
        PbFree(data);
        return NULL;
    }
    *Size = n;
    return data;
}

/* ---- the USB source ---- */

#define USB_DRAIN_TIMEOUT 5000000ull /* 0.5 s */
#define USB_FIRST_TIMEOUT 2400000000ull /* 240 s */
#define USB_TIMEOUT 50000000ull /* 5 s */

static EFI_STATUS EFIAPI usbProgress(UINT32 Bytes, VOID *Context)
{
    (void)Bytes;
    (void)Context;
    return EFI_SUCCESS;
}

static EFI_STATUS usbReceive(FIM_CONTEXT *C, USB_DEVICE_IO_EX_PROTOCOL *U, UINT8 *Scratch)
{
    /* what the host sent before: dropped */
    EFI_STATUS s;
    do {
        UINT32 n = FIM_RECEIVE_BUFFER_SIZE;
        s = U->Receive(U, USB_DRAIN_TIMEOUT, &n, Scratch);
    } while (!EFI_ERROR(s));
    if (s == EFI_NO_MEDIA)
        return s;
    U->SetProgressCallback(U, usbProgress, NULL);
    FimStatus(C,
              "\x80"
              "USB Waiting    ");
    FimStatus(C,
              "\x81"
              "Start Transfer  ");
    UINT8 *buf = C->Buffers[0];
    UINT32 n = FIM_FIRST_READ;
    s = U->Receive(U, USB_FIRST_TIMEOUT, &n, buf);
    if (s == EFI_NO_MEDIA || (s == EFI_TIMEOUT && n == 0))
        return s; /* no cable, or nothing within the first time-out */
    FimStatus(C,
              "\x80"
              "USB Active   ");
    FimStatus(C,
              "\x81"
              "Transferring...");
    UINT32 idle = 0; /* consecutive time-outs that brought nothing */
    while (C->Parser.Remaining > 0) {
        if (n) {
            s = ParserProcessChunk(&C->Parser, buf, n);
            if (EFI_ERROR(s)) {
                FimCheckpointStatus(CP_USB_CHUNK, s);
                return s;
            }
        }
        if (C->Parser.Remaining == 0) {
            FimStatus(C,
                      "\x80"
                      "USB Idle     ");
            FimStatus(C,
                      "\x81"
                      "Data Complete ");
            break;
        }
        n = FIM_RECEIVE_BUFFER_SIZE;
        s = U->Receive(U, USB_TIMEOUT, &n, buf);
        if (s == EFI_TIMEOUT) {
            idle = n ? 0 : idle + 1;
            if (idle > 3) {
                FimCheckpointStatus(CP_USB_END, s);
                return s;
            }
        } else if (EFI_ERROR(s)) {
            FimCheckpointStatus(CP_USB_END, s);
            return s;
        } else {
            idle = 0;
        }
    }
    return EFI_SUCCESS;
}

EFI_STATUS FimUsbSource(FIM_CONTEXT *C)
{
    USB_DEVICE_IO_EX_PROTOCOL *u = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gUsbDeviceIoExGuid, NULL, (VOID **)&u);
    if (EFI_ERROR(s) || !u) {
        FimCheckpointStatus(CP_USB_LOCATE, s);
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    }
    UINT8 *scratch = PbAlloc(FIM_RECEIVE_BUFFER_SIZE);
    if (!scratch)
        return EFI_OUT_OF_RESOURCES;
    s = usbReceive(C, u, scratch);
    u->SetProgressCallback(u, NULL, NULL);
    PbFree(scratch);
    return s;
}
