/* Receive-and-execute over TcpStream, and the station address lookup. */
#include <string.h>

#include "NetExec.h"
#include "PbLib.h"
#include "Protocol/PacketCapture.h"
#include "Protocol/PreferredNet.h"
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

/* ---- the station address ---- */

static EFI_GUID gTcpSbGuid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
static EFI_GUID gTcpGuid = EFI_TCP4_PROTOCOL_GUID;
static EFI_GUID gPreferredGuid = PREFERRED_NET_PROTOCOL_GUID;

EFI_STATUS NetGetStationAddress(UINT8 Address[4])
{
    memset(Address, 0, 4);
    EFI_HANDLE *all = NULL;
    UINTN count = 0;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gTcpSbGuid, NULL, &count, &all);
    if (EFI_ERROR(s))
        return s;
    EFI_HANDLE nic = count ? all[0] : NULL;
    gBS->FreePool(all);
    if (!nic)
        return EFI_NOT_FOUND;
    PREFERRED_NET_PROTOCOL *pref = NULL;
    EFI_HANDLE h = NULL;
    VOID *probe = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gPreferredGuid, NULL, (VOID **)&pref)) && pref &&
        !EFI_ERROR(pref->GetPreferred(pref, &h)) && h && !EFI_ERROR(gBS->HandleProtocol(h, &gTcpSbGuid, &probe)))
        nic = h;
    EFI_SERVICE_BINDING_PROTOCOL *sb = NULL;
    EFI_HANDLE child = NULL;
    EFI_TCP4_PROTOCOL *tcp = NULL;
    s = gBS->HandleProtocol(nic, &gTcpSbGuid, (VOID **)&sb);
    if (!EFI_ERROR(s))
        s = sb->CreateChild(sb, &child);
    if (EFI_ERROR(s))
        return s;
    s = gBS->HandleProtocol(child, &gTcpGuid, (VOID **)&tcp);
    if (!EFI_ERROR(s)) {
        EFI_TCP4_OPTION opt;
        memset(&opt, 0, sizeof opt);
        opt.ReceiveBufferSize = 0x200000;
        opt.SendBufferSize = 1024;
        opt.DataRetries = 6;
        opt.KeepAliveProbes = 4;
        opt.EnableWindowScaling = TRUE;
        EFI_TCP4_CONFIG_DATA cfg;
        memset(&cfg, 0, sizeof cfg);
        cfg.TypeOfService = 8;
        cfg.TimeToLive = 255;
        cfg.AccessPoint.UseDefaultAddress = TRUE;
        cfg.AccessPoint.StationPort = 0; /* any port: the telnet server may hold 23 */
        cfg.ControlOption = &opt;
        s = tcp->Configure(tcp, &cfg);
        if (s == EFI_NO_MAPPING) {
            EFI_EVENT t = NULL;
            if (!EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &t))) {
                gBS->SetTimer(t, TimerRelative, 150000000ull);
                EFI_IP4_MODE_DATA ip;
                while (gBS->CheckEvent(t) == EFI_NOT_READY) {
                    tcp->Poll(tcp);
                    if (!EFI_ERROR(tcp->GetModeData(tcp, NULL, NULL, &ip, NULL, NULL)) && ip.IsConfigured)
                        break;
                }
                gBS->CloseEvent(t);
            }
            s = tcp->Configure(tcp, &cfg);
        }
        EFI_IP4_MODE_DATA ip;
        memset(&ip, 0, sizeof ip);
        if (!EFI_ERROR(tcp->GetModeData(tcp, NULL, NULL, &ip, NULL, NULL)) && ip.IsConfigured)
            memcpy(Address, ip.StationAddress.Addr, 4);
        tcp->Configure(tcp, NULL);
    }
    sb->DestroyChild(sb, child);
    return s;
}

EFI_HANDLE NetFindNetworkInterface(VOID)
{
    static EFI_GUID captureGuid = PACKET_CAPTURE_PROTOCOL_GUID;
    PREFERRED_NET_PROTOCOL *pref = NULL;
    EFI_HANDLE h = NULL, found = NULL;
    VOID *probe;
    /* only an interface with TCP4 can carry the server, and the address shown is its own */
    if (!EFI_ERROR(gBS->LocateProtocol(&gPreferredGuid, NULL, (VOID **)&pref)) && pref &&
        !EFI_ERROR(pref->GetPreferred(pref, &h)) && h && !EFI_ERROR(gBS->HandleProtocol(h, &gTcpSbGuid, &probe)))
        return h;
    EFI_HANDLE *all = NULL;
    UINTN n = 0;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gTcpSbGuid, NULL, &n, &all)) || !n) {
        PbFree(all);
        return NULL;
    }
    for (UINTN i = 0; i < n && !found; ++i)
        if (!EFI_ERROR(gBS->HandleProtocol(all[i], &captureGuid, &probe)))
            found = all[i];
    if (!found)
        found = all[0];
    PbFree(all);
    return found;
}
