/* The FTP client's TCP connections. */
#include "FtpConn.h"

#include <string.h>

#include "PbLib.h"

static EFI_GUID gTcpSbGuid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
static EFI_GUID gTcpGuid = EFI_TCP4_PROTOCOL_GUID;

#define TICKS_PER_SECOND 10000000ull

static VOID EFIAPI setFlag(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    *(volatile BOOLEAN *)Context = TRUE;
}

/* Polls until *Done or Seconds pass: EFI_TIMEOUT then. */
static EFI_STATUS waitFor(FTP_CONN *C, volatile BOOLEAN *Done, UINT32 Seconds)
{
    EFI_EVENT timer = NULL;
    EFI_STATUS s = gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &timer);
    if (EFI_ERROR(s))
        return s;
    gBS->SetTimer(timer, TimerRelative, (UINT64)Seconds * TICKS_PER_SECOND);
    s = EFI_SUCCESS;
    while (!*Done) {
        C->Tcp->Poll(C->Tcp);
        if (!*Done && gBS->CheckEvent(timer) == EFI_SUCCESS) {
            s = EFI_TIMEOUT;
            break;
        }
    }
    gBS->CloseEvent(timer);
    return s;
}

static EFI_STATUS makeEvent(volatile BOOLEAN *Flag, EFI_EVENT *E)
{
    *Flag = FALSE;
    return gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, setFlag, (VOID *)Flag, E);
}

static EFI_STATUS create(FTP_CONN *C)
{
    memset(C, 0, sizeof *C);
    EFI_HANDLE *hs = NULL;
    UINTN n = 0;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gTcpSbGuid, NULL, &n, &hs);
    if (EFI_ERROR(s))
        return s;
    C->Nic = hs[0];
    gBS->FreePool(hs);
    s = gBS->HandleProtocol(C->Nic, &gTcpSbGuid, (VOID **)&C->Binding);
    if (!EFI_ERROR(s))
        s = C->Binding->CreateChild(C->Binding, &C->Child);
    if (!EFI_ERROR(s))
        s = gBS->HandleProtocol(C->Child, &gTcpGuid, (VOID **)&C->Tcp);
    if (EFI_ERROR(s)) {
        if (C->Child)
            C->Binding->DestroyChild(C->Binding, C->Child);
        memset(C, 0, sizeof *C);
        return s;
    }
    C->Own = TRUE;
    return EFI_SUCCESS;
}

static VOID destroy(FTP_CONN *C)
{
    if (C->Tcp)
        C->Tcp->Configure(C->Tcp, NULL);
    if (C->Binding && C->Child)
        C->Binding->DestroyChild(C->Binding, C->Child);
    memset(C, 0, sizeof *C);
}

/* Configures with the settings; without an address yet, polls up to 5 s for one and tries again. */
static EFI_STATUS configure(FTP_CONN *C, const FTP_TCP_SETTINGS *S, BOOLEAN Active, const UINT8 Remote[4], UINT16 Port)
{
    EFI_TCP4_OPTION opt;
    memset(&opt, 0, sizeof opt);
    opt.ReceiveBufferSize = S->ReceiveBufferSize;
    opt.SendBufferSize = S->SendBufferSize;
    opt.MaxSynBackLog = S->MaxSynBackLog;
    opt.ConnectionTimeout = S->ConnectionTimeout;
    opt.DataRetries = S->DataRetries;
    opt.FinTimeout = S->FinTimeout;
    opt.TimeWaitTimeout = 0;
    opt.KeepAliveProbes = S->KeepAliveProbes;
    opt.KeepAliveTime = S->KeepAliveTime;
    opt.KeepAliveInterval = S->KeepAliveInterval;
    opt.EnableNagle = S->EnableNagle != 0;
    opt.EnableTimeStamp = S->EnableTimeStamp != 0;
    opt.EnableWindowScaling = S->EnableWindowScaling != 0;
    opt.EnableSelectiveAck = S->EnableSelectiveAck != 0;
    opt.EnablePathMtuDiscovery = S->EnablePathMtuDiscovery != 0;
    EFI_TCP4_CONFIG_DATA cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.TypeOfService = (UINT8)S->TypeOfService;
    cfg.TimeToLive = (UINT8)S->TimeToLive;
    cfg.AccessPoint.UseDefaultAddress = TRUE;
    cfg.AccessPoint.ActiveFlag = Active;
    if (Active) {
        memcpy(cfg.AccessPoint.RemoteAddress.Addr, Remote, 4);
        cfg.AccessPoint.RemotePort = Port;
    }
    cfg.ControlOption = &opt;
    EFI_STATUS s = C->Tcp->Configure(C->Tcp, &cfg);
    if (s != EFI_NO_MAPPING)
        return s;
    EFI_EVENT timer = NULL;
    if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &timer)))
        return s;
    gBS->SetTimer(timer, TimerRelative, 5 * TICKS_PER_SECOND);
    while (gBS->CheckEvent(timer) != EFI_SUCCESS) {
        EFI_IP4_MODE_DATA ip;
        C->Tcp->Poll(C->Tcp);
        if (!EFI_ERROR(C->Tcp->GetModeData(C->Tcp, NULL, NULL, &ip, NULL, NULL)) && ip.IsConfigured)
            break;
    }
    gBS->CloseEvent(timer);
    return C->Tcp->Configure(C->Tcp, &cfg);
}

EFI_STATUS FtpConnOpen(const FTP_TCP_SETTINGS *S, const UINT8 Address[4], UINT16 Port, FTP_CONN *C)
{
    EFI_STATUS s = create(C);
    if (EFI_ERROR(s))
        return s;
    s = configure(C, S, TRUE, Address, Port);
    if (!EFI_ERROR(s)) {
        volatile BOOLEAN done = FALSE;
        EFI_TCP4_CONNECTION_TOKEN t;
        memset(&t, 0, sizeof t);
        s = makeEvent(&done, &t.CompletionToken.Event);
        if (!EFI_ERROR(s)) {
            s = C->Tcp->Connect(C->Tcp, &t);
            if (!EFI_ERROR(s))
                s = waitFor(C, &done, S->ConnectionTimeout ? S->ConnectionTimeout : 75);
            if (s == EFI_TIMEOUT)
                C->Tcp->Cancel(C->Tcp, &t.CompletionToken);
            else if (!EFI_ERROR(s))
                s = t.CompletionToken.Status;
            gBS->CloseEvent(t.CompletionToken.Event);
        }
    }
    if (EFI_ERROR(s))
        destroy(C);
    return s;
}

EFI_STATUS FtpConnListen(const FTP_TCP_SETTINGS *S, FTP_CONN *C, UINT16 *Port)
{
    EFI_STATUS s = create(C);
    if (EFI_ERROR(s))
        return s;
    s = configure(C, S, FALSE, NULL, 0);
    EFI_TCP4_CONFIG_DATA cfg;
    memset(&cfg, 0, sizeof cfg);
    if (!EFI_ERROR(s))
        s = C->Tcp->GetModeData(C->Tcp, NULL, &cfg, NULL, NULL, NULL);
    if (EFI_ERROR(s)) {
        destroy(C);
        return s;
    }
    *Port = cfg.AccessPoint.StationPort;
    return EFI_SUCCESS;
}

EFI_STATUS FtpConnAccept(FTP_CONN *Listener, const UINT8 Peer[4], UINT32 Seconds, FTP_CONN *C)
{
    memset(C, 0, sizeof *C);
    EFI_EVENT timer = NULL;
    EFI_STATUS s = gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &timer);
    if (EFI_ERROR(s))
        return s;
    gBS->SetTimer(timer, TimerRelative, (UINT64)Seconds * TICKS_PER_SECOND);
    volatile BOOLEAN done = FALSE;
    EFI_TCP4_LISTEN_TOKEN t;
    memset(&t, 0, sizeof t);
    s = makeEvent(&done, &t.CompletionToken.Event);
    while (!EFI_ERROR(s)) {
        done = FALSE;
        s = Listener->Tcp->Accept(Listener->Tcp, &t);
        while (!EFI_ERROR(s) && !done) {
            Listener->Tcp->Poll(Listener->Tcp);
            if (!done && gBS->CheckEvent(timer) == EFI_SUCCESS) {
                Listener->Tcp->Cancel(Listener->Tcp, &t.CompletionToken);
                s = EFI_TIMEOUT;
            }
        }
        if (EFI_ERROR(s))
            break;
        s = t.CompletionToken.Status;
        if (EFI_ERROR(s))
            break;
        C->Nic = Listener->Nic;
        C->Binding = Listener->Binding;
        C->Child = t.NewChildHandle;
        C->Own = TRUE;
        s = gBS->HandleProtocol(C->Child, &gTcpGuid, (VOID **)&C->Tcp);
        EFI_TCP4_CONFIG_DATA cfg;
        memset(&cfg, 0, sizeof cfg);
        if (!EFI_ERROR(s))
            s = C->Tcp->GetModeData(C->Tcp, NULL, &cfg, NULL, NULL, NULL);
        if (!EFI_ERROR(s) && memcmp(cfg.AccessPoint.RemoteAddress.Addr, Peer, 4) == 0)
            break;
        /* a connection from anyone but the server is not taken */
        FtpConnClose(C, TRUE);
        s = EFI_SUCCESS;
    }
    if (t.CompletionToken.Event)
        gBS->CloseEvent(t.CompletionToken.Event);
    gBS->CloseEvent(timer);
    return s;
}

/* One transmit or receive token, waited for. */
static EFI_STATUS ioWait(FTP_CONN *C, EFI_TCP4_IO_TOKEN *T, BOOLEAN Rx, UINT32 Seconds)
{
    volatile BOOLEAN done = FALSE;
    EFI_STATUS s = makeEvent(&done, &T->CompletionToken.Event);
    if (EFI_ERROR(s))
        return s;
    s = Rx ? C->Tcp->Receive(C->Tcp, T) : C->Tcp->Transmit(C->Tcp, T);
    if (!EFI_ERROR(s))
        s = waitFor(C, &done, Seconds);
    if (s == EFI_TIMEOUT)
        C->Tcp->Cancel(C->Tcp, &T->CompletionToken);
    else if (!EFI_ERROR(s))
        s = T->CompletionToken.Status;
    gBS->CloseEvent(T->CompletionToken.Event);
    return s;
}

EFI_STATUS FtpConnSend(FTP_CONN *C, const VOID *Data, UINTN Size)
{
    EFI_TCP4_TRANSMIT_DATA tx;
    memset(&tx, 0, sizeof tx);
    tx.Push = TRUE;
    tx.DataLength = (UINT32)Size;
    tx.FragmentCount = 1;
    tx.FragmentTable[0].FragmentLength = (UINT32)Size;
    tx.FragmentTable[0].FragmentBuffer = (VOID *)Data;
    EFI_TCP4_IO_TOKEN t;
    memset(&t, 0, sizeof t);
    t.Packet.TxData = &tx;
    return ioWait(C, &t, FALSE, 120);
}

EFI_STATUS FtpConnReceive(FTP_CONN *C, VOID *Data, UINTN Size, UINT32 Seconds, UINTN *Got)
{
    *Got = 0;
    EFI_TCP4_RECEIVE_DATA rx;
    memset(&rx, 0, sizeof rx);
    rx.DataLength = (UINT32)Size;
    rx.FragmentCount = 1;
    rx.FragmentTable[0].FragmentLength = (UINT32)Size;
    rx.FragmentTable[0].FragmentBuffer = Data;
    EFI_TCP4_IO_TOKEN t;
    memset(&t, 0, sizeof t);
    t.Packet.RxData = &rx;
    EFI_STATUS s = ioWait(C, &t, TRUE, Seconds);
    if (!EFI_ERROR(s))
        *Got = rx.DataLength;
    return s;
}

EFI_STATUS FtpConnLocal(FTP_CONN *C, UINT8 Address[4])
{
    EFI_TCP4_CONFIG_DATA cfg;
    memset(&cfg, 0, sizeof cfg);
    EFI_STATUS s = C->Tcp->GetModeData(C->Tcp, NULL, &cfg, NULL, NULL, NULL);
    if (!EFI_ERROR(s))
        memcpy(Address, cfg.AccessPoint.StationAddress.Addr, 4);
    return s;
}

EFI_STATUS FtpConnClose(FTP_CONN *C, BOOLEAN Abort)
{
    if (!C->Tcp)
        return EFI_NOT_STARTED;
    volatile BOOLEAN done = FALSE;
    EFI_TCP4_CLOSE_TOKEN t;
    memset(&t, 0, sizeof t);
    t.AbortOnClose = Abort;
    EFI_STATUS s = makeEvent(&done, &t.CompletionToken.Event);
    if (!EFI_ERROR(s)) {
        s = C->Tcp->Close(C->Tcp, &t);
        if (!EFI_ERROR(s))
            s = waitFor(C, &done, 10);
        if (!EFI_ERROR(s))
            s = t.CompletionToken.Status;
        gBS->CloseEvent(t.CompletionToken.Event);
    }
    destroy(C);
    return s;
}
