/* Receive-and-execute over TcpStream. */
#include <string.h>

#include "NetExec.h"
#include "PbLib.h"
#include "Protocol/TcpStream.h"
#include "PvAccess.h"

static EFI_GUID gTcpStreamGuid = TCP_STREAM_PROTOCOL_GUID;

typedef struct {
    TCP_STREAM_PROTOCOL *Stream;
    TCP_STREAM_CONNECTION *Conn;
    TCP_STREAM_TOKEN Token;
    volatile BOOLEAN Receiving, Done;
    EFI_HANDLE Image;
    UINT8 Station[4];
} NETEXEC_RX;

static VOID EFIAPI received(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    NETEXEC_RX *r = Context;
    if (EFI_ERROR(r->Token.Status))
        r->Receiving = FALSE;
    r->Done = TRUE;
}

EFI_STATUS NetExecRun(EFI_HANDLE Parent)
{
    if (PvProductionMode()) {
        /* an image from the network runs unchecked: never on a printer in production */
        PbPrint("netexec: refused, the printer is in production mode\n");
        return EFI_SECURITY_VIOLATION;
    }
    NETEXEC_RX r;
    memset(&r, 0, sizeof r);
    EFI_STATUS s = gBS->LocateProtocol(&gTcpStreamGuid, NULL, (VOID **)&r.Stream);
    if (EFI_ERROR(s) || !r.Stream)
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    s = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, received, &r, &r.Token.Event);
    if (EFI_ERROR(s))
        return s;
    UINT8 *buf = PbAllocZero(NETEXEC_BUFFER);
    if (!buf)
        s = EFI_OUT_OF_RESOURCES;
    if (!EFI_ERROR(s)) {
        r.Token.Data = buf;
        r.Receiving = TRUE;
        PbPrint("Opening TCP listener on port %d\n", NETEXEC_PORT);
        s = r.Stream->Open(r.Stream, NETEXEC_PORT, &r.Conn, r.Station);
        if (EFI_ERROR(s))
            r.Conn = NULL;
    }
    if (!EFI_ERROR(s)) {
        PbPrint("Waiting for connection at %d.%d.%d.%d on port %d\n", r.Station[0], r.Station[1], r.Station[2],
                r.Station[3], NETEXEC_PORT);
        s = r.Stream->WaitForConnect(r.Conn);
    }
    if (!EFI_ERROR(s)) {
        r.Token.Length = NETEXEC_BUFFER;
        s = r.Stream->ReceiveAsync(r.Conn, &r.Token);
    }
    if (!EFI_ERROR(s)) {
        while (!r.Done && r.Receiving)
            r.Stream->Poll(r.Conn);
        PbPrint("netexec: receive complete, closing TCP connection...\n");
        r.Stream->Close(r.Conn);
        r.Conn = NULL;
        /* only what arrived whole is loaded: a clean close, or a full buffer */
        if (EFI_ERROR(r.Token.Status) && r.Token.Status != EFI_CONNECTION_FIN)
            s = r.Token.Status;
    }
    if (!EFI_ERROR(s)) {
        PbPrint("netexec: loading image...\n");
        s = gBS->LoadImage(FALSE, Parent, NULL, buf, r.Token.Length, &r.Image);
        if (EFI_ERROR(s))
            PbPrint("Unable to load image\n");
    }
    if (!EFI_ERROR(s)) {
        PbPrint("netexec: starting image...\n");
        EFI_STATUS ran = gBS->StartImage(r.Image, NULL, NULL);
        PbPrint("netexec: image returned %s (0x%x)\n", PbStatusName(ran), (unsigned)ran);
        if (ran == EFI_SECURITY_VIOLATION)
            PbPrint("Cannot send unsigned bundle in production mode.\n");
    }
    if (r.Conn)
        r.Stream->Close(r.Conn);
    gBS->CloseEvent(r.Token.Event);
    PbFree(buf);
    return s;
}
