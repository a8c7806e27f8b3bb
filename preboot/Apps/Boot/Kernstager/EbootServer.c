/* The network download over UDP4 on port 980: BOOTME announcements, the TFTP write of the
   image from the one host that asked first, then the host's jump command. The packets are
   EbootTftp's; this file drives the interface, the timers and the console keys. */
#include <string.h>

#include "EbootServer.h"
#include "KsDebug.h"
#include "PbLib.h"
#include "Protocol/PreferredNet.h"
#include "UefiNet.h"
#include "UefiSnp.h"

#define T_SECOND 10000000ull
#define T_BOOTME (1 * T_SECOND)
#define T_WAIT_WRQ (360 * T_SECOND)
#define T_DATA (5 * T_SECOND)
#define T_IP (30 * T_SECOND)
#define SCAN_F10 0x14
#define SCAN_ESC 0x17

static EFI_GUID gUdpSbGuid = EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID;
static EFI_GUID gUdpGuid = EFI_UDP4_PROTOCOL_GUID;
static EFI_GUID gPrefGuid = PREFERRED_NET_PROTOCOL_GUID;

typedef struct {
    EFI_SERVICE_BINDING_PROTOCOL *Sb;
    EFI_HANDLE Child;
    EFI_UDP4_PROTOCOL *Udp;
    EFI_UDP4_CONFIG_DATA Cfg;
    EFI_EVENT BootMeTimer, WaitTimer, DataTimer, IpTimer;
    EFI_UDP4_COMPLETION_TOKEN Rx;
    BOOLEAN RxQueued;
} SERVER;

static VOID EFIAPI nothing(EFI_EVENT Event, VOID *Context)
{
    (VOID) Event;
    (VOID) Context;
}

static EFI_STATUS netHandle(EFI_HANDLE *Handle)
{
    PREFERRED_NET_PROTOCOL *pref = NULL;
    EFI_HANDLE h = NULL;
    VOID *sb = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gPrefGuid, NULL, (VOID **)&pref)) && !EFI_ERROR(pref->GetPreferred(pref, &h)) &&
        h && !EFI_ERROR(gBS->HandleProtocol(h, &gUdpSbGuid, &sb))) {
        *Handle = h;
        return EFI_SUCCESS;
    }
    EFI_HANDLE *all = NULL;
    UINTN n = 0;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gUdpSbGuid, NULL, &n, &all)) || !n) {
        PbFree(all);
        PbPrint("No net handle found\n");
        return EFI_NOT_FOUND;
    }
    if (n > 1)
        PbPrint("Warning: multiple net handles found, using the first one\n");
    *Handle = all[0];
    PbFree(all);
    return EFI_SUCCESS;
}

static VOID TftpUdpClose(SERVER *S)
{
    if (S->Udp) {
        S->Udp->Configure(S->Udp, NULL); /* ends a queued receive */
        if (S->Rx.Status == EFI_SUCCESS && S->Rx.Packet.RxData)
            gBS->SignalEvent(S->Rx.Packet.RxData->RecycleSignal);
    }
    if (S->Child)
        S->Sb->DestroyChild(S->Sb, S->Child);
    EFI_EVENT *events[] = {&S->BootMeTimer, &S->WaitTimer, &S->DataTimer, &S->IpTimer, &S->Rx.Event};
    for (UINTN i = 0; i < sizeof events / sizeof events[0]; ++i)
        if (*events[i]) {
            gBS->CloseEvent(*events[i]);
            *events[i] = NULL;
        }
    S->Udp = NULL;
    S->Child = NULL;
}

static EFI_STATUS TftpUdpOpen(SERVER *S, EFI_HANDLE Net)
{
    EFI_STATUS s = gBS->HandleProtocol(Net, &gUdpSbGuid, (VOID **)&S->Sb);
    if (!EFI_ERROR(s))
        s = S->Sb->CreateChild(S->Sb, &S->Child);
    if (!EFI_ERROR(s))
        s = gBS->HandleProtocol(S->Child, &gUdpGuid, (VOID **)&S->Udp);
    EFI_EVENT *timers[] = {&S->BootMeTimer, &S->WaitTimer, &S->DataTimer, &S->IpTimer};
    for (UINTN i = 0; !EFI_ERROR(s) && i < 4; ++i)
        s = gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, timers[i]);
    if (!EFI_ERROR(s))
        s = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nothing, NULL, &S->Rx.Event);
    if (EFI_ERROR(s)) {
        KsDebug(KS_ERROR, "Error on TftpUdpOpen: %s (%x)", PbStatusName(s), s);
        TftpUdpClose(S);
    }
    return s;
}

static EFI_STATUS TftpUdpConfigure(SERVER *S)
{
    EFI_STATUS s = S->Udp->Configure(S->Udp, &S->Cfg);
    if (s != EFI_NO_MAPPING)
        return s;
    PbPrint("Waiting for IP configuration...\n");
    gBS->SetTimer(S->IpTimer, TimerRelative, T_IP);
    for (;;) {
        EFI_IP4_MODE_DATA ip;
        memset(&ip, 0, sizeof ip);
        if (!EFI_ERROR(S->Udp->GetModeData(S->Udp, NULL, &ip, NULL, NULL)) && ip.IsConfigured)
            break;
        if (gBS->CheckEvent(S->IpTimer) == EFI_SUCCESS) {
            PbPrint("Timeout Error - Unable to retrieve IP address\n");
            return EFI_TIMEOUT;
        }
        S->Udp->Poll(S->Udp);
    }
    gBS->SetTimer(S->IpTimer, TimerCancel, 0);
    return S->Udp->Configure(S->Udp, &S->Cfg);
}

static EFI_STATUS reconfigure(SERVER *S, const UINT8 Address[4], UINT16 Port)
{
    S->Udp->Configure(S->Udp, NULL);
    S->RxQueued = FALSE;
    memcpy(S->Cfg.RemoteAddress.Addr, Address, 4);
    S->Cfg.RemotePort = Port;
    S->Cfg.AcceptAnyPort = Port == 0;
    return S->Udp->Configure(S->Udp, &S->Cfg);
}

static EFI_STATUS send(SERVER *S, const UINT8 To[4], UINT16 Port, const VOID *Data, UINTN Length)
{
    EFI_UDP4_SESSION_DATA session;
    EFI_UDP4_TRANSMIT_DATA tx;
    EFI_UDP4_COMPLETION_TOKEN t;
    memset(&session, 0, sizeof session);
    memset(&tx, 0, sizeof tx);
    memset(&t, 0, sizeof t);
    memcpy(session.DestinationAddress.Addr, To, 4);
    session.DestinationPort = Port;
    tx.UdpSessionData = &session;
    tx.DataLength = (UINT32)Length;
    tx.FragmentCount = 1;
    tx.FragmentTable[0].FragmentLength = (UINT32)Length;
    tx.FragmentTable[0].FragmentBuffer = (VOID *)Data;
    t.Status = EFI_NOT_READY;
    t.Packet.TxData = &tx;
    EFI_STATUS s = S->Udp->Transmit(S->Udp, &t);
    if (EFI_ERROR(s))
        return s;
    /* the token lives on this stack: wait for its completion */
    for (UINT32 i = 0; t.Status == EFI_NOT_READY && i < 5000; ++i)
        S->Udp->Poll(S->Udp);
    return t.Status == EFI_NOT_READY ? EFI_TIMEOUT : t.Status;
}

static EFI_STATUS submitReceive(SERVER *S)
{
    S->Rx.Status = EFI_NOT_READY;
    S->Rx.Packet.RxData = NULL;
    EFI_STATUS s = S->Udp->Receive(S->Udp, &S->Rx);
    S->RxQueued = !EFI_ERROR(s);
    return s;
}

static BOOLEAN skipKey(VOID)
{
    EFI_INPUT_KEY key;
    if (!gST->ConIn || EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &key)))
        return FALSE;
    return key.ScanCode == SCAN_ESC || key.ScanCode == SCAN_F10;
}

/* The datagram of a completed receive, copied into Out (at most OutSize bytes). */
static UINTN datagram(const EFI_UDP4_RECEIVE_DATA *Rx, UINT8 *Out, UINTN OutSize)
{
    UINTN n = 0;
    if (Rx->FragmentCount > 1)
        KsDebug(KS_ERROR, "Uh oh, more than one fragment: %u", Rx->FragmentCount);
    for (UINT32 i = 0; i < Rx->FragmentCount; ++i) {
        UINTN len = Rx->FragmentTable[i].FragmentLength;
        if (len > OutSize - n)
            len = OutSize - n;
        memcpy(Out + n, Rx->FragmentTable[i].FragmentBuffer, len);
        n += len;
    }
    return n;
}

static VOID recycle(SERVER *S)
{
    if (S->Rx.Status == EFI_SUCCESS && S->Rx.Packet.RxData)
        gBS->SignalEvent(S->Rx.Packet.RxData->RecycleSignal);
    S->Rx.Packet.RxData = NULL;
    S->RxQueued = FALSE;
}

static EFI_STATUS receiveImage(SERVER *S, TFTP_RECEIVER *Rx, const UINT8 Mac[6], const UINT8 Ip[4])
{
    static const UINT8 broadcast[4] = {255, 255, 255, 255};
    UINT8 frame[EBOOT_BOOTME_SIZE];
    UINT8 *packet = PbAlloc(EBOOT_MAX_DATAGRAM);
    if (!packet)
        return EFI_OUT_OF_RESOURCES;
    UINT8 seq = 0;
    BOOLEAN bootMe = TRUE, txFailed = FALSE;
    EFI_STATUS rxStatus = EFI_SUCCESS;
    EbootBuildBootMe(frame, Mac, Ip, seq);
    EFI_STATUS s = submitReceive(S);
    if (EFI_ERROR(s)) {
        PbFree(packet);
        return s;
    }
    gBS->SetTimer(S->WaitTimer, TimerRelative, T_WAIT_WRQ);
    PbPrint("Sending BOOTME...\n");
    s = send(S, broadcast, EBOOT_PORT, frame, sizeof frame);
    if (EFI_ERROR(s)) {
        PbPrint("Boot Me Tx completion error: %s (%x)\n", PbStatusName(s), s);
        txFailed = TRUE;
        Rx->Finished = TRUE;
    }
    gBS->SetTimer(S->BootMeTimer, TimerRelative, T_BOOTME);
    while (!Rx->Finished) {
        S->Udp->Poll(S->Udp);
        if (bootMe) {
            if (gBS->CheckEvent(S->WaitTimer) == EFI_SUCCESS) {
                PbPrint("Eboot timeout, continuing boot...\n");
                PbFree(packet);
                return EFI_TIMEOUT;
            }
            if (skipKey()) {
                PbPrint("Skipping Eboot\n");
                PbFree(packet);
                return EFI_ABORTED;
            }
            if (gBS->CheckEvent(S->BootMeTimer) == EFI_SUCCESS) {
                EbootBuildBootMe(frame, Mac, Ip, ++seq);
                s = send(S, broadcast, EBOOT_PORT, frame, sizeof frame);
                if (EFI_ERROR(s)) {
                    PbPrint("Boot Me Tx completion error: %s (%x)\n", PbStatusName(s), s);
                    txFailed = TRUE;
                    break;
                }
                gBS->SetTimer(S->BootMeTimer, TimerRelative, T_BOOTME);
            }
        }
        if (Rx->BlockSize && gBS->CheckEvent(S->DataTimer) == EFI_SUCCESS) {
            KsDebug(KS_ERROR, "Error: TFTP data timeout");
            rxStatus = EFI_TIMEOUT;
            break;
        }
        if (!S->RxQueued || S->Rx.Status == EFI_NOT_READY)
            continue;
        if (EFI_ERROR(S->Rx.Status)) {
            KsDebug(KS_ERROR, "Receive error %s (%x)", PbStatusName(S->Rx.Status), S->Rx.Status);
            rxStatus = S->Rx.Status;
            S->RxQueued = FALSE;
            break;
        }
        EFI_UDP4_RECEIVE_DATA *d = S->Rx.Packet.RxData;
        UINT8 from[4];
        memcpy(from, d->UdpSession.SourceAddress.Addr, 4);
        UINT16 port = d->UdpSession.SourcePort;
        UINTN n = datagram(d, packet, EBOOT_MAX_DATAGRAM);
        recycle(S);
        UINT32 addr;
        memcpy(&addr, from, 4);
        UINT64 before = Rx->Received;
        UINT32 blockBefore = Rx->BlockSize;
        TFTP_REPLY reply;
        TFTP_ACTION a = TftpReceiveCompleteHandler(Rx, addr, port, packet, n, &reply);
        if (a == TftpBindHost) {
            bootMe = FALSE;
            gBS->SetTimer(S->BootMeTimer, TimerCancel, 0);
            KsDebug(KS_NET, "BootMe no longer active, will not retransmit");
            if (EFI_ERROR(reconfigure(S, from, port))) {
                PbPrint("Error reconfiguring UDP for remote host\n");
                rxStatus = EFI_DEVICE_ERROR;
                break;
            }
        }
        if (Rx->Received != before || (!blockBefore && Rx->BlockSize))
            gBS->SetTimer(S->DataTimer, TimerRelative, T_DATA);
        if (reply.Length) {
            KsDebug(KS_NET, "Wait for tx to complete");
            s = send(S, from, port, reply.Bytes, reply.Length);
            if (EFI_ERROR(s)) {
                KsDebug(KS_ERROR, "Tx submission error: %s (%x)", PbStatusName(s), s);
                txFailed = TRUE;
                break;
            }
        }
        if (a == TftpDone && EFI_ERROR(Rx->Result))
            rxStatus = Rx->Result;
        if (!Rx->Finished && EFI_ERROR(submitReceive(S))) {
            rxStatus = EFI_DEVICE_ERROR;
            break;
        }
    }
    PbFree(packet);
    gBS->SetTimer(S->DataTimer, TimerCancel, 0);
    KsDebug(KS_NET, "Download over");
    if (EFI_ERROR(rxStatus)) {
        PbPrint("RxCallbackStatus error: %s (%x)\n", PbStatusName(rxStatus), rxStatus);
        PbPrint("EbootServer: CallBackStatus error=0x%X\n", rxStatus);
        return rxStatus;
    }
    if (txFailed)
        PbPrint("TxCallbackStatus error: %s (%x)\n", PbStatusName(EFI_DEVICE_ERROR), EFI_DEVICE_ERROR);
    return EFI_SUCCESS;
}

/* The host's service-admin packet; the 360-second wait applies here too, after which the boot
   goes on without the host's debug settings. */
static EFI_STATUS waitForJump(SERVER *S, const TFTP_RECEIVER *Rx, NK_NET_RECORD *Net)
{
    UINT8 host[4], packet[256];
    memcpy(host, &Rx->HostAddress, 4);
    KsDebug(KS_NET, "Waiting for jumping request...");
    EFI_STATUS s = reconfigure(S, host, 0);
    if (!EFI_ERROR(s))
        s = submitReceive(S);
    if (EFI_ERROR(s)) {
        PbPrint("EbootServer: TftpSubmitSvcAdminRxRequest error=0x%X\n", s);
        return s;
    }
    gBS->SetTimer(S->WaitTimer, TimerRelative, T_WAIT_WRQ);
    for (;;) {
        S->Udp->Poll(S->Udp);
        if (gBS->CheckEvent(S->WaitTimer) == EFI_SUCCESS) {
            PbPrint("No jump command from the host, continuing boot...\n");
            return EFI_SUCCESS;
        }
        if (S->Rx.Status == EFI_NOT_READY)
            continue;
        if (EFI_ERROR(S->Rx.Status)) {
            KsDebug(KS_ERROR, "Svc admin rx error: %s (%x)", PbStatusName(S->Rx.Status), S->Rx.Status);
            S->RxQueued = FALSE;
            return EFI_SUCCESS;
        }
        UINTN n = datagram(S->Rx.Packet.RxData, packet, sizeof packet);
        recycle(S);
        if (EbootSvcAdmin(packet, n, Net) != SvcKeepWaiting)
            return EFI_SUCCESS;
        if (EFI_ERROR(submitReceive(S)))
            return EFI_SUCCESS;
    }
}

EFI_STATUS StartTftpDownloadServer(EFI_HANDLE NetHandle, UINT64 *Size, UINT8 *Buffer, NK_NET_RECORD *Net, UINT16 Port)
{
    SERVER srv;
    memset(&srv, 0, sizeof srv);
    EFI_STATUS s = NetHandle ? EFI_SUCCESS : netHandle(&NetHandle);
    if (EFI_ERROR(s))
        return s;
    s = TftpUdpOpen(&srv, NetHandle);
    if (EFI_ERROR(s))
        return s;
    srv.Cfg.AcceptBroadcast = TRUE;
    srv.Cfg.AcceptAnyPort = TRUE;
    srv.Cfg.UseDefaultAddress = TRUE;
    srv.Cfg.StationPort = Port;
    srv.Cfg.TimeToLive = 128;
    srv.Cfg.TypeOfService = 0;
    s = TftpUdpConfigure(&srv);
    EFI_IP4_MODE_DATA ip;
    EFI_SIMPLE_NETWORK_MODE snp;
    memset(&ip, 0, sizeof ip);
    memset(&snp, 0, sizeof snp);
    if (!EFI_ERROR(s))
        s = srv.Udp->GetModeData(srv.Udp, NULL, &ip, NULL, &snp);
    if (EFI_ERROR(s)) {
        TftpUdpClose(&srv);
        return s;
    }
    const UINT8 *a = ip.StationAddress.Addr;
    PbPrint("IP Address is %u.%u.%u.%u\n", a[0], a[1], a[2], a[3]);
    TFTP_RECEIVER rx;
    TftpReceiverInit(&rx, Buffer, *Size);
    s = receiveImage(&srv, &rx, snp.CurrentAddress.Addr, a);
    if (!EFI_ERROR(s))
        s = waitForJump(&srv, &rx, Net);
    if (!EFI_ERROR(s)) {
        memcpy(Net->Mac, snp.CurrentAddress.Addr, 6);
        memcpy(&Net->DeviceAddress, a, 4);
        *Size = rx.Received;
    }
    TftpUdpClose(&srv);
    return s;
}
