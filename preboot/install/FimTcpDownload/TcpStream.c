/* TcpStream over the platform's TCP4: a passive listener, one peer, four 64 KiB receive records
   delivered into caller tokens, four transmit records, and a 30 s inactivity guard. */
#include <string.h>

#include "PbLib.h"
#include "Protocol/PreferredNet.h"
#include "TcpStreamInternal.h"

static EFI_GUID gTcpSbGuid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
static EFI_GUID gTcpGuid = EFI_TCP4_PROTOCOL_GUID;
static EFI_GUID gPreferredGuid = PREFERRED_NET_PROTOCOL_GUID;

#define INACTIVITY_100NS 300000000ull /* 30 s */

static TCP_STREAM_CONNECTION *gLive; /* connections Open gave and Close has not ended */

static BOOLEAN isLive(TCP_STREAM_CONNECTION *C)
{
    for (TCP_STREAM_CONNECTION *c = gLive; c; c = c->NextLive)
        if (c == C)
            return C->Signature == TCP_STREAM_SIGNATURE;
    return FALSE;
}

static VOID unlinkLive(TCP_STREAM_CONNECTION *C)
{
    for (TCP_STREAM_CONNECTION **p = &gLive; *p; p = &(*p)->NextLive)
        if (*p == C) {
            *p = C->NextLive;
            return;
        }
}

/* ---- small queues ---- */

static VOID rxQueuePush(TCP_STREAM_CONNECTION *C, TS_RX_ENTRY *E)
{
    E->Next = NULL;
    if (C->RxTail)
        C->RxTail->Next = E;
    else
        C->RxHead = E;
    C->RxTail = E;
}

static TS_RX_ENTRY *rxQueuePop(TCP_STREAM_CONNECTION *C)
{
    TS_RX_ENTRY *e = C->RxHead;
    if (e) {
        C->RxHead = e->Next;
        if (!C->RxHead)
            C->RxTail = NULL;
        e->Next = C->RxSpare;
        C->RxSpare = e;
    }
    return e;
}

static VOID txQueuePush(TCP_STREAM_CONNECTION *C, TS_TX_ENTRY *E)
{
    E->Next = NULL;
    if (C->TxTail)
        C->TxTail->Next = E;
    else
        C->TxHead = E;
    C->TxTail = E;
}

static VOID txQueueRemove(TCP_STREAM_CONNECTION *C, TS_TX_ENTRY *E)
{
    TS_TX_ENTRY *prev = NULL;
    for (TS_TX_ENTRY *e = C->TxHead; e; prev = e, e = e->Next)
        if (e == E) {
            if (prev)
                prev->Next = e->Next;
            else
                C->TxHead = e->Next;
            if (C->TxTail == e)
                C->TxTail = prev;
            e->Next = C->TxSpare;
            C->TxSpare = e;
            return;
        }
}

static VOID finish(TCP_STREAM_TOKEN *T, EFI_STATUS S)
{
    T->Status = S;
    if (T->Event)
        gBS->SignalEvent(T->Event);
}

/* ---- the inactivity guard ---- */

static VOID restartGuard(TCP_STREAM_CONNECTION *C)
{
    if (!C->Guard)
        return;
    EFI_STATUS s = gBS->SetTimer(C->Guard, TimerRelative, INACTIVITY_100NS);
    if (EFI_ERROR(s))
        PbPrint("Set timer returned (0x%x)\n", (unsigned)s);
}

static UINT32 postedCount(TCP_STREAM_CONNECTION *C)
{
    UINT32 n = 0;
    for (UINT32 i = 0; i < TS_RECORDS; ++i)
        n += C->Rx[i].State == TsPosted;
    return n;
}

static VOID cancelData(TCP_STREAM_CONNECTION *C)
{
    if (C->Data)
        C->Data->Cancel(C->Data, NULL);
}

/* Every queued receive token ends: success when it holds data and the connection ended cleanly,
   else the status. */
static VOID endReceives(TCP_STREAM_CONNECTION *C, EFI_STATUS S)
{
    TS_RX_ENTRY *e;
    while ((e = C->RxHead) != NULL) {
        TCP_STREAM_TOKEN *t = e->Token;
        C->Wanted -= e->Need;
        rxQueuePop(C);
        finish(t, t->Length && (S == EFI_CONNECTION_FIN || !EFI_ERROR(S)) ? EFI_SUCCESS : S);
    }
}

static VOID EFIAPI guardFired(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    TCP_STREAM_CONNECTION *c = Context;
    if (!isLive(c) || !c->Data || EFI_ERROR(c->InactivityStatus))
        return;
    PbPrint("Did not receive tcp packets for 30seconds (may be slow n/w ]\n");
    PbPrint("FIM-DL is closing the connection\n\n");
    c->LastPostStatus = EFI_TIMEOUT;
    c->InactivityStatus = EFI_TIMEOUT;
    c->CloseToken.AbortOnClose = FALSE;
    c->Data->Close(c->Data, &c->CloseToken);
    cancelData(c);
    c->Data->Configure(c->Data, NULL);
    endReceives(c, EFI_TIMEOUT);
}

/* ---- receive ---- */

static EFI_STATUS postReceives(TCP_STREAM_CONNECTION *C, BOOLEAN *Posted)
{
    EFI_STATUS s = EFI_SUCCESS;
    while (C->RxHead && C->Data && !EFI_ERROR(C->InactivityStatus) && C->PostedBytes < C->Wanted) {
        TS_RX_RECORD *r = NULL;
        for (UINT32 i = 0; i < TS_RECORDS && !r; ++i)
            if (C->Rx[i].State == TsFree)
                r = &C->Rx[i];
        if (!r)
            break;
        UINT32 want = C->Wanted - C->PostedBytes;
        r->Request = want < TS_RECORD_SIZE ? want : TS_RECORD_SIZE;
        r->Have = r->Offset = 0;
        r->Rx.UrgentFlag = FALSE;
        r->Rx.DataLength = r->Request;
        r->Rx.FragmentCount = 1;
        r->Rx.FragmentTable[0].FragmentLength = r->Request;
        r->Rx.FragmentTable[0].FragmentBuffer = r->Buffer;
        r->Io.Packet.RxData = &r->Rx;
        r->Io.CompletionToken.Status = EFI_NOT_READY;
        r->State = TsPosted;
        r->Sequence = C->NextSequence++;
        C->PostedBytes += r->Request;
        s = C->Data->Receive(C->Data, &r->Io);
        if (EFI_ERROR(s)) {
            C->LastPostStatus = s;
            C->PostedBytes -= r->Request;
            r->State = TsFree;
            return s;
        }
        if (Posted)
            *Posted = TRUE;
    }
    return EFI_SUCCESS;
}

/* The oldest filled record, or null. */
static TS_RX_RECORD *oldestFilled(TCP_STREAM_CONNECTION *C)
{
    TS_RX_RECORD *best = NULL;
    for (UINT32 i = 0; i < TS_RECORDS; ++i)
        if (C->Rx[i].State == TsFilled && (!best || C->Rx[i].Sequence < best->Sequence))
            best = &C->Rx[i];
    return best;
}

/* Tokens that want nothing complete when they reach the head of the queue. */
static VOID finishEmptyHeads(TCP_STREAM_CONNECTION *C)
{
    while (C->RxHead && !C->RxHead->Need) {
        TCP_STREAM_TOKEN *t = C->RxHead->Token;
        rxQueuePop(C);
        finish(t, EFI_SUCCESS);
    }
}

static VOID deliver(TCP_STREAM_CONNECTION *C)
{
    TS_RX_RECORD *r;
    while ((r = oldestFilled(C)) != NULL) {
        while (C->RxHead && r->Offset < r->Have) {
            TS_RX_ENTRY *e = C->RxHead;
            UINT32 n = r->Have - r->Offset;
            if (n > e->Need)
                n = e->Need;
            memcpy((UINT8 *)e->Token->Data + e->Token->Length, r->Buffer + r->Offset, n);
            e->Token->Length += n;
            e->Need -= n;
            r->Offset += n;
            C->Wanted -= n;
            C->Delivered += n;
            if (!e->Need)
                finishEmptyHeads(C);
        }
        if (r->Offset < r->Have && !EFI_ERROR(r->Status))
            return; /* bytes wait for the next token */
        EFI_STATUS status = r->Status;
        r->State = TsFree;
        if (EFI_ERROR(status)) {
            C->Ended = EFI_ERROR(C->InactivityStatus) ? C->InactivityStatus : status;
            endReceives(C, C->Ended);
            cancelData(C);
        }
    }
    if (!postedCount(C) && EFI_ERROR(C->LastPostStatus))
        endReceives(C, C->LastPostStatus);
}

static VOID EFIAPI receiveDone(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    TS_RX_RECORD *r = Context;
    TCP_STREAM_CONNECTION *c = r->Conn;
    if (!isLive(c) || r->State != TsPosted)
        return;
    r->Status = r->Io.CompletionToken.Status;
    if (!EFI_ERROR(r->Status)) {
        r->Have = r->Rx.DataLength;
        c->Received += r->Have;
    } else {
        r->Have = 0;
    }
    c->PostedBytes -= r->Request;
    r->State = TsFilled;
    deliver(c);
    if (!EFI_ERROR(c->LastPostStatus) && !EFI_ERROR(c->Ended) && c->RxHead)
        postReceives(c, NULL);
    if (postedCount(c))
        restartGuard(c);
    else if (c->Guard)
        gBS->SetTimer(c->Guard, TimerCancel, 0);
}

static EFI_STATUS EFIAPI tsReceiveAsync(TCP_STREAM_CONNECTION *C, TCP_STREAM_TOKEN *Token)
{
    if (!isLive(C) || !Token || (!Token->Data && Token->Length))
        return EFI_INVALID_PARAMETER;
    if (!C->Data)
        return EFI_NOT_STARTED;
    EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
    EFI_STATUS s = EFI_SUCCESS;
    if (EFI_ERROR(C->InactivityStatus)) {
        s = EFI_TIMEOUT;
    } else if (EFI_ERROR(C->Ended) && !oldestFilled(C)) {
        s = C->Ended;
    } else {
        TS_RX_ENTRY *e = C->RxSpare;
        if (e)
            C->RxSpare = e->Next;
        else
            e = PbAllocZero(sizeof *e);
        if (!e) {
            s = EFI_OUT_OF_RESOURCES;
        } else {
            e->Token = Token;
            e->Need = Token->Length;
            Token->Length = 0;
            Token->Status = EFI_NOT_READY;
            C->Wanted += e->Need;
            rxQueuePush(C, e);
            finishEmptyHeads(C);
            deliver(C);
            restartGuard(C);
            BOOLEAN posted = FALSE;
            s = postReceives(C, &posted);
            if (!EFI_ERROR(s) && EFI_ERROR(C->Ended) && C->RxHead)
                endReceives(C, C->Ended);
        }
    }
    gBS->RestoreTPL(old);
    return s;
}

/* ---- transmit ---- */

static VOID endTransmits(TCP_STREAM_CONNECTION *C, EFI_STATUS S)
{
    while (C->TxHead) {
        TCP_STREAM_TOKEN *t = C->TxHead->Token;
        txQueueRemove(C, C->TxHead);
        finish(t, S);
    }
}

static EFI_STATUS handOver(TCP_STREAM_CONNECTION *C)
{
    for (TS_TX_ENTRY *e = C->TxHead; e && C->Data; e = e->Next) {
        while (e->Left) {
            TS_TX_RECORD *r = NULL;
            for (UINT32 i = 0; i < TS_RECORDS && !r; ++i)
                if (!C->Tx[i].Busy)
                    r = &C->Tx[i];
            if (!r)
                return EFI_SUCCESS;
            UINT32 n = e->Left < TS_RECORD_SIZE ? e->Left : TS_RECORD_SIZE;
            r->Entry = e;
            r->Piece = n;
            r->Tx.Push = FALSE;
            r->Tx.Urgent = FALSE;
            r->Tx.DataLength = n;
            r->Tx.FragmentCount = 1;
            r->Tx.FragmentTable[0].FragmentLength = n;
            r->Tx.FragmentTable[0].FragmentBuffer = (UINT8 *)e->Token->Data + (e->Token->Length - e->Left);
            r->Io.Packet.TxData = &r->Tx;
            r->Io.CompletionToken.Status = EFI_NOT_READY;
            r->Busy = TRUE;
            e->Left -= n;
            e->InFlight += n;
            EFI_STATUS s = C->Data->Transmit(C->Data, &r->Io);
            if (EFI_ERROR(s)) {
                r->Busy = FALSE;
                e->Left += n;
                e->InFlight -= n;
                return s;
            }
        }
    }
    return EFI_SUCCESS;
}

static VOID EFIAPI transmitDone(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    TS_TX_RECORD *r = Context;
    TCP_STREAM_CONNECTION *c = r->Conn;
    if (!isLive(c) || !r->Busy)
        return;
    r->Busy = FALSE;
    EFI_STATUS s = r->Io.CompletionToken.Status;
    if (EFI_ERROR(s)) {
        endTransmits(c, s);
        for (UINT32 i = 0; i < TS_RECORDS; ++i)
            c->Tx[i].Busy = FALSE;
        cancelData(c);
        return;
    }
    TS_TX_ENTRY *e = r->Entry;
    e->InFlight -= r->Piece;
    if (!e->Left && !e->InFlight) {
        TCP_STREAM_TOKEN *t = e->Token;
        txQueueRemove(c, e);
        finish(t, EFI_SUCCESS);
    }
    s = handOver(c);
    if (EFI_ERROR(s))
        endTransmits(c, s);
}

static EFI_STATUS EFIAPI tsTransmit(TCP_STREAM_CONNECTION *C, TCP_STREAM_TOKEN *Token)
{
    if (!isLive(C) || !Token || (!Token->Data && Token->Length))
        return EFI_INVALID_PARAMETER;
    if (!C->Data)
        return EFI_NOT_STARTED;
    EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
    EFI_STATUS s = EFI_SUCCESS;
    TS_TX_ENTRY *e = C->TxSpare;
    if (e)
        C->TxSpare = e->Next;
    else
        e = PbAllocZero(sizeof *e);
    if (!e) {
        s = EFI_OUT_OF_RESOURCES;
    } else if (EFI_ERROR(C->InactivityStatus)) {
        e->Next = C->TxSpare;
        C->TxSpare = e;
        s = EFI_TIMEOUT;
    } else {
        e->Token = Token;
        e->Left = Token->Length;
        e->InFlight = 0;
        Token->Status = EFI_NOT_READY;
        txQueuePush(C, e);
        if (!Token->Length) {
            txQueueRemove(C, e);
            finish(Token, EFI_SUCCESS);
        } else {
            s = handOver(C);
            if (EFI_ERROR(s) && e->Left == Token->Length)
                txQueueRemove(C, e); /* nothing of it went out: the caller keeps the token */
        }
    }
    gBS->RestoreTPL(old);
    return s;
}

/* ---- open, connect, poll, close ---- */

static VOID EFIAPI flagSet(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    *(volatile BOOLEAN *)Context = TRUE;
}

static VOID tcp4Config(EFI_TCP4_CONFIG_DATA *Cfg, EFI_TCP4_OPTION *Opt, UINT16 Port)
{
    memset(Cfg, 0, sizeof *Cfg);
    memset(Opt, 0, sizeof *Opt);
    Cfg->TypeOfService = 8;
    Cfg->TimeToLive = 255;
    Cfg->AccessPoint.UseDefaultAddress = TRUE;
    Cfg->AccessPoint.StationPort = Port;
    Cfg->AccessPoint.ActiveFlag = FALSE;
    Opt->ReceiveBufferSize = 0x200000;
    Opt->SendBufferSize = TS_RECORDS * TS_RECORD_SIZE / 2;
    Opt->DataRetries = 6;
    Opt->KeepAliveProbes = 4;
    Opt->EnableWindowScaling = TRUE;
    Cfg->ControlOption = Opt;
}

/* The interface: the preferred one when it carries the TCP4 service binding, else the first. */
static EFI_STATUS chooseInterface(EFI_HANDLE *Nic)
{
    EFI_HANDLE *all = NULL;
    UINTN count = 0;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gTcpSbGuid, NULL, &count, &all);
    if (EFI_ERROR(s))
        return s;
    if (!count) {
        gBS->FreePool(all);
        return EFI_NOT_FOUND;
    }
    *Nic = all[0];
    gBS->FreePool(all);
    PREFERRED_NET_PROTOCOL *pref = NULL;
    EFI_HANDLE h = NULL;
    VOID *sb = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gPreferredGuid, NULL, (VOID **)&pref)) && pref &&
        !EFI_ERROR(pref->GetPreferred(pref, &h)) && h && !EFI_ERROR(gBS->HandleProtocol(h, &gTcpSbGuid, &sb)))
        *Nic = h;
    return EFI_SUCCESS;
}

static EFI_STATUS configureListener(TCP_STREAM_CONNECTION *C)
{
    EFI_STATUS s = C->Listener->Configure(C->Listener, &C->Config);
    if (s != EFI_NO_MAPPING)
        return s;
    /* no address yet: wait up to 30 s for it */
    volatile BOOLEAN fired = FALSE;
    EFI_EVENT t = NULL;
    s = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, flagSet, (VOID *)&fired, &t);
    if (EFI_ERROR(s))
        return s;
    gBS->SetTimer(t, TimerPeriodic, INACTIVITY_100NS);
    for (;;) {
        C->Listener->Poll(C->Listener);
        EFI_IP4_MODE_DATA ip;
        if ((!EFI_ERROR(C->Listener->GetModeData(C->Listener, NULL, NULL, &ip, NULL, NULL)) && ip.IsConfigured) ||
            fired)
            break;
    }
    s = C->Listener->Configure(C->Listener, &C->Config);
    gBS->SetTimer(t, TimerCancel, 0);
    gBS->CloseEvent(t);
    return s;
}

static VOID destroyChildren(TCP_STREAM_CONNECTION *C)
{
    if (C->Data) {
        C->Data->Cancel(C->Data, NULL);
        C->Data->Configure(C->Data, NULL);
    }
    if (C->Listener)
        C->Listener->Configure(C->Listener, NULL);
    if (C->Sb && C->DataChild)
        C->Sb->DestroyChild(C->Sb, C->DataChild);
    if (C->Sb && C->ListenChild)
        C->Sb->DestroyChild(C->Sb, C->ListenChild);
    C->Data = NULL;
    C->Listener = NULL;
    C->DataChild = C->ListenChild = NULL;
}

static VOID freeConnection(TCP_STREAM_CONNECTION *C)
{
    destroyChildren(C);
    for (UINT32 i = 0; i < TS_RECORDS; ++i) {
        if (C->Rx[i].Io.CompletionToken.Event)
            gBS->CloseEvent(C->Rx[i].Io.CompletionToken.Event);
        if (C->Tx[i].Io.CompletionToken.Event)
            gBS->CloseEvent(C->Tx[i].Io.CompletionToken.Event);
        PbFree(C->Rx[i].Buffer);
    }
    EFI_EVENT ev[] = {C->Guard, C->ListenToken.CompletionToken.Event, C->CloseToken.CompletionToken.Event};
    for (UINTN i = 0; i < sizeof ev / sizeof ev[0]; ++i)
        if (ev[i]) {
            gBS->SetTimer(ev[i], TimerCancel, 0);
            gBS->CloseEvent(ev[i]);
        }
    for (TS_RX_ENTRY *e = C->RxHead, *n; e; e = n) {
        n = e->Next;
        PbFree(e);
    }
    for (TS_RX_ENTRY *e = C->RxSpare, *n; e; e = n) {
        n = e->Next;
        PbFree(e);
    }
    for (TS_TX_ENTRY *e = C->TxHead, *n; e; e = n) {
        n = e->Next;
        PbFree(e);
    }
    for (TS_TX_ENTRY *e = C->TxSpare, *n; e; e = n) {
        n = e->Next;
        PbFree(e);
    }
    C->Signature = 0;
    PbFree(C);
}

static EFI_STATUS EFIAPI tsOpen(TCP_STREAM_PROTOCOL *This, UINT16 Port, TCP_STREAM_CONNECTION **Connection,
                                UINT8 *Address)
{
    (void)This;
    if (!Connection)
        return EFI_INVALID_PARAMETER;
    TCP_STREAM_CONNECTION *c = PbAllocZero(sizeof *c);
    if (!c)
        return EFI_OUT_OF_RESOURCES;
    c->Signature = TCP_STREAM_SIGNATURE;
    c->Port = Port;
    EFI_STATUS s = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, guardFired, c, &c->Guard);
    if (EFI_ERROR(s)) {
        PbPrint("Create event returned (0x%x)\n", (unsigned)s);
        c->Guard = NULL;
    }
    c->NextLive = gLive;
    gLive = c;
    s = EFI_SUCCESS;
    for (UINT32 i = 0; i < TS_RECORDS; ++i) {
        c->Rx[i].Conn = c;
        c->Tx[i].Conn = c;
        c->Rx[i].Buffer = PbAllocZero(TS_RECORD_SIZE);
        if (!c->Rx[i].Buffer) {
            s = EFI_OUT_OF_RESOURCES;
            break;
        }
        s = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, receiveDone, &c->Rx[i],
                             &c->Rx[i].Io.CompletionToken.Event);
        if (!EFI_ERROR(s))
            s = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, transmitDone, &c->Tx[i],
                                 &c->Tx[i].Io.CompletionToken.Event);
        if (EFI_ERROR(s))
            break;
    }
    EFI_HANDLE nic = NULL;
    if (!EFI_ERROR(s))
        s = chooseInterface(&nic);
    if (!EFI_ERROR(s))
        s = gBS->HandleProtocol(nic, &gTcpSbGuid, (VOID **)&c->Sb);
    if (!EFI_ERROR(s))
        s = c->Sb->CreateChild(c->Sb, &c->ListenChild);
    if (!EFI_ERROR(s))
        s = gBS->HandleProtocol(c->ListenChild, &gTcpGuid, (VOID **)&c->Listener);
    if (!EFI_ERROR(s)) {
        c->Nic = nic;
        tcp4Config(&c->Config, &c->Option, Port);
        s = configureListener(c);
    }
    if (!EFI_ERROR(s))
        s = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, flagSet, (VOID *)&c->Connected,
                             &c->ListenToken.CompletionToken.Event);
    if (!EFI_ERROR(s))
        s = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, flagSet, (VOID *)&c->Closed,
                             &c->CloseToken.CompletionToken.Event);
    if (!EFI_ERROR(s))
        s = c->Listener->Accept(c->Listener, &c->ListenToken);
    if (!EFI_ERROR(s) && Address) {
        EFI_IP4_MODE_DATA ip;
        memset(&ip, 0, sizeof ip);
        c->Listener->GetModeData(c->Listener, NULL, NULL, &ip, NULL, NULL);
        memcpy(Address, ip.StationAddress.Addr, 4);
    }
    if (EFI_ERROR(s)) {
        unlinkLive(c);
        freeConnection(c);
        return s;
    }
    *Connection = c;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI tsWaitForConnect(TCP_STREAM_CONNECTION *C)
{
    if (!isLive(C))
        return EFI_INVALID_PARAMETER;
    if (C->Data)
        return EFI_SUCCESS;
    if (!C->Listener)
        return EFI_NOT_STARTED;
    while (!C->Connected) {
        C->Listener->Poll(C->Listener);
        if (C->Connected)
            break;
        EFI_INPUT_KEY key;
        if (gST->ConIn && gST->ConIn->ReadKeyStroke(gST->ConIn, &key) == EFI_SUCCESS &&
            (key.ScanCode == 0x17 || key.ScanCode == 0x14))
            return EFI_ABORTED;
    }
    EFI_STATUS s = C->ListenToken.CompletionToken.Status;
    if (EFI_ERROR(s))
        return s;
    C->DataChild = C->ListenToken.NewChildHandle;
    s = gBS->HandleProtocol(C->DataChild, &gTcpGuid, (VOID **)&C->Data);
    if (EFI_ERROR(s)) {
        C->Data = NULL;
        return s;
    }
    /* one peer at a time: the port refuses the next ones while this one is served */
    C->Listener->Configure(C->Listener, NULL);
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI tsPoll(TCP_STREAM_CONNECTION *C)
{
    if (!isLive(C))
        return EFI_INVALID_PARAMETER;
    EFI_TCP4_PROTOCOL *p = C->Data ? C->Data : C->Listener;
    return p ? p->Poll(p) : EFI_NOT_STARTED;
}

static EFI_STATUS EFIAPI tsClose(TCP_STREAM_CONNECTION *C)
{
    if (!isLive(C))
        return EFI_INVALID_PARAMETER;
    unlinkLive(C); /* late notifications of its records find it gone */
    if (C->Data && !EFI_ERROR(C->InactivityStatus)) {
        C->Closed = FALSE;
        C->CloseToken.AbortOnClose = FALSE;
        if (!EFI_ERROR(C->Data->Close(C->Data, &C->CloseToken)))
            for (UINT32 i = 0; i < 5000 && !C->Closed; ++i)
                C->Data->Poll(C->Data);
    }
    freeConnection(C);
    return EFI_SUCCESS;
}

TCP_STREAM_PROTOCOL gTcpStream = {TCP_STREAM_REVISION, tsOpen, tsWaitForConnect, tsReceiveAsync,
                                  tsTransmit,          tsPoll, tsClose};

EFI_STATUS TcpStreamInstall(VOID)
{
    static EFI_GUID g = TCP_STREAM_PROTOCOL_GUID;
    EFI_HANDLE h = NULL;
    return gBS->InstallProtocolInterface(&h, &g, EFI_NATIVE_INTERFACE, &gTcpStream);
}
