// Fuzz target of TcpStream's record delivery: a scripted TCP4 under a small core of boot services
// completes the receives TcpStream posts with segments of the lengths the input picks, while the
// caller queues tokens of the lengths it picks, the peer closes or resets, and time passes. The
// tokens must get the stream's bytes in order, complete only when full (or when the connection
// ended), and TcpStream must never ask TCP4 for more than the tokens still want.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <set>
#include <vector>

#include "PbLib.h"
#include "TcpStreamInternal.h"
#include "UefiNet.h"

namespace {

// ---- the boot services TcpStream uses: events, timers on a virtual clock, three handles ----

struct Event {
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY notify;
    VOID *context;
    bool pending = false, armed = false;
    UINT64 due = 0;
};

EFI_TPL gTpl = TPL_APPLICATION;
UINT64 gNow;
std::set<Event *> gEvents;
std::deque<Event *> gPending;

void dispatch()
{
    while (gTpl < TPL_CALLBACK && !gPending.empty()) {
        Event *e = gPending.front();
        gPending.pop_front();
        if (!e || !e->pending)
            continue;
        e->pending = false;
        EFI_TPL old = gTpl;
        gTpl = e->tpl;
        e->notify(e, e->context);
        gTpl = old;
    }
}

EFI_TPL EFIAPI raiseTpl(EFI_TPL t)
{
    EFI_TPL old = gTpl;
    gTpl = t;
    return old;
}

VOID EFIAPI restoreTpl(EFI_TPL t)
{
    gTpl = t;
    dispatch();
}

EFI_STATUS EFIAPI allocatePool(EFI_MEMORY_TYPE, UINTN size, VOID **out)
{
    *out = malloc(size ? size : 1);
    return *out ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI freePool(VOID *p)
{
    free(p);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI createEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID *context, EFI_EVENT *out)
{
    if (!out || ((type & EVT_NOTIFY_SIGNAL) && !notify))
        return EFI_INVALID_PARAMETER;
    Event *e = new Event{type, tpl, notify, context};
    gEvents.insert(e);
    *out = e;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI signalEvent(EFI_EVENT ev)
{
    Event *e = static_cast<Event *>(ev);
    if (!gEvents.count(e))
        abort(); // a closed event signalled
    if ((e->type & EVT_NOTIFY_SIGNAL) && !e->pending) {
        e->pending = true;
        gPending.push_back(e);
    }
    dispatch();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI closeEvent(EFI_EVENT ev)
{
    Event *e = static_cast<Event *>(ev);
    if (!gEvents.erase(e))
        abort(); // closed twice
    for (Event *&q : gPending)
        if (q == e)
            q = nullptr;
    delete e;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI setTimer(EFI_EVENT ev, EFI_TIMER_DELAY type, UINT64 time)
{
    Event *e = static_cast<Event *>(ev);
    if (!gEvents.count(e))
        abort();
    e->armed = type != TimerCancel;
    e->due = gNow + time;
    return EFI_SUCCESS;
}

void passTime(UINT64 t)
{
    gNow += t;
    std::vector<Event *> due;
    for (Event *e : gEvents)
        if (e->armed && e->due <= gNow)
            due.push_back(e);
    for (Event *e : due)
        if (gEvents.count(e)) {
            e->armed = false;
            signalEvent(e);
        }
}

// ---- the scripted TCP4: a listener and the connection it accepts ----

EFI_STATUS EFIAPI getMode(EFI_TCP4_PROTOCOL *, EFI_TCP4_CONNECTION_STATE *, EFI_TCP4_CONFIG_DATA *,
                          EFI_IP4_MODE_DATA *ip, VOID *, VOID *)
{
    if (ip) {
        memset(ip, 0, sizeof *ip);
        ip->IsConfigured = TRUE;
        ip->StationAddress.Addr[0] = 10;
    }
    return EFI_SUCCESS;
}

EFI_TCP4_PROTOCOL *listener();
EFI_TCP4_PROTOCOL *dataTcp();

struct Peer {
    EFI_TCP4_LISTEN_TOKEN *accept = nullptr;
    std::deque<EFI_TCP4_IO_TOKEN *> receives;
    UINT64 sent = 0; // stream bytes handed to TcpStream
    UINT64 asked = 0; // bytes of the receives queued here
    EFI_STATUS end = EFI_SUCCESS; // FIN or reset once the peer ended
} gPeer;

UINT8 streamByte(UINT64 at) { return (UINT8)(at * 131 + (at >> 9) + 7); }

void complete(EFI_TCP4_COMPLETION_TOKEN *t, EFI_STATUS s)
{
    t->Status = s;
    signalEvent(t->Event);
}

void endReceive(EFI_STATUS s)
{
    EFI_TCP4_IO_TOKEN *t = gPeer.receives.front();
    gPeer.receives.pop_front();
    gPeer.asked -= t->Packet.RxData->DataLength;
    complete(&t->CompletionToken, s);
}

// A segment of n bytes into the oldest receive (at most what it asked).
void segment(UINT32 n)
{
    if (gPeer.receives.empty())
        return;
    EFI_TCP4_IO_TOKEN *t = gPeer.receives.front();
    EFI_TCP4_RECEIVE_DATA *rx = t->Packet.RxData;
    if (n > rx->DataLength)
        n = rx->DataLength;
    if (!n)
        n = 1;
    UINT8 *buf = static_cast<UINT8 *>(rx->FragmentTable[0].FragmentBuffer);
    for (UINT32 i = 0; i < n; ++i)
        buf[i] = streamByte(gPeer.sent + i);
    gPeer.sent += n;
    gPeer.receives.pop_front();
    gPeer.asked -= rx->DataLength;
    rx->DataLength = n;
    rx->FragmentTable[0].FragmentLength = n;
    complete(&t->CompletionToken, EFI_SUCCESS);
}

UINT32 gNextSegment; // what the next poll of the connection delivers (0: nothing)

EFI_STATUS EFIAPI configure(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONFIG_DATA *cfg)
{
    if (!cfg && This == dataTcp())
        while (!gPeer.receives.empty())
            endReceive(EFI_ABORTED);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI accept(EFI_TCP4_PROTOCOL *, EFI_TCP4_LISTEN_TOKEN *t)
{
    gPeer.accept = t;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI receive(EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *t)
{
    EFI_TCP4_RECEIVE_DATA *rx = t && t->Packet.RxData ? t->Packet.RxData : nullptr;
    if (This != dataTcp() || !rx || rx->FragmentCount != 1 || !rx->FragmentTable[0].FragmentBuffer ||
        rx->FragmentTable[0].FragmentLength != rx->DataLength || rx->DataLength == 0 || rx->DataLength > TS_RECORD_SIZE)
        abort(); // a receive TcpStream should not post
    for (EFI_TCP4_IO_TOKEN *q : gPeer.receives)
        if (q == t)
            abort(); // posted twice
    gPeer.receives.push_back(t);
    gPeer.asked += rx->DataLength;
    if (gPeer.receives.size() > TS_RECORDS)
        abort();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI close(EFI_TCP4_PROTOCOL *, EFI_TCP4_CLOSE_TOKEN *t)
{
    while (!gPeer.receives.empty())
        endReceive(EFI_ABORTED);
    complete(&t->CompletionToken, EFI_SUCCESS);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI cancel(EFI_TCP4_PROTOCOL *, EFI_TCP4_COMPLETION_TOKEN *t)
{
    if (t)
        abort(); // TcpStream cancels everything at once
    while (!gPeer.receives.empty())
        endReceive(EFI_ABORTED);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI poll(EFI_TCP4_PROTOCOL *This)
{
    if (This == listener()) {
        if (gPeer.accept) {
            gPeer.accept->NewChildHandle = (EFI_HANDLE)dataTcp();
            EFI_TCP4_LISTEN_TOKEN *t = gPeer.accept;
            gPeer.accept = nullptr;
            complete(&t->CompletionToken, EFI_SUCCESS);
        }
        return EFI_SUCCESS;
    }
    if (EFI_ERROR(gPeer.end)) {
        while (!gPeer.receives.empty())
            endReceive(gPeer.end);
    } else if (gNextSegment) {
        segment(gNextSegment);
        gNextSegment = 0;
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI routes(EFI_TCP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *)
{
    return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI connect(EFI_TCP4_PROTOCOL *, EFI_TCP4_CONNECTION_TOKEN *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI transmit(EFI_TCP4_PROTOCOL *, EFI_TCP4_IO_TOKEN *) { return EFI_UNSUPPORTED; }

EFI_TCP4_PROTOCOL gTcp[2] = {
    {getMode, configure, routes, connect, accept, transmit, receive, close, cancel, poll},
    {getMode, configure, routes, connect, accept, transmit, receive, close, cancel, poll},
};
EFI_TCP4_PROTOCOL *listener() { return &gTcp[0]; }
EFI_TCP4_PROTOCOL *dataTcp() { return &gTcp[1]; }

EFI_STATUS EFIAPI createChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *child)
{
    *child = (EFI_HANDLE)listener();
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI destroyChild(EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE) { return EFI_SUCCESS; }
EFI_SERVICE_BINDING_PROTOCOL gSb = {createChild, destroyChild};
int gNic;

EFI_STATUS EFIAPI handleProtocol(EFI_HANDLE h, EFI_GUID *, VOID **out)
{
    // the interface is the handle's only protocol: the binding on the interface, TCP4 on a child
    *out = h == (EFI_HANDLE)&gNic ? (VOID *)&gSb : (VOID *)h;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI locateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, EFI_GUID *, VOID *, UINTN *n, EFI_HANDLE **out)
{
    *out = static_cast<EFI_HANDLE *>(malloc(sizeof(EFI_HANDLE)));
    (*out)[0] = (EFI_HANDLE)&gNic;
    *n = 1;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI locateProtocol(EFI_GUID *, VOID *, VOID **) { return EFI_NOT_FOUND; }

EFI_BOOT_SERVICES gBoot;
EFI_SYSTEM_TABLE gSystem;

// ---- the caller's tokens ----

struct Caller {
    TCP_STREAM_TOKEN token;
    std::vector<UINT8> data;
    UINT32 wanted = 0;
    int signals = 0;
    bool refused = false, seen = false;
};

VOID EFIAPI tokenDone(EFI_EVENT, VOID *context) { ++static_cast<Caller *>(context)->signals; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gBoot.RaiseTPL = raiseTpl;
    gBoot.RestoreTPL = restoreTpl;
    gBoot.AllocatePool = allocatePool;
    gBoot.FreePool = freePool;
    gBoot.CreateEvent = createEvent;
    gBoot.SignalEvent = signalEvent;
    gBoot.CloseEvent = closeEvent;
    gBoot.SetTimer = setTimer;
    gBoot.HandleProtocol = handleProtocol;
    gBoot.LocateHandleBuffer = locateHandleBuffer;
    gBoot.LocateProtocol = locateProtocol;
    gSystem.BootServices = &gBoot;
    PbLibInit(nullptr, &gSystem);
    gPeer = Peer();
    gNextSegment = 0;
    gNow = 0;

    TCP_STREAM_CONNECTION *conn = nullptr;
    if (gTcpStream.Open(&gTcpStream, 8816, &conn, nullptr) != EFI_SUCCESS ||
        gTcpStream.WaitForConnect(conn) != EFI_SUCCESS)
        abort();
    std::deque<Caller> callers; // stable addresses
    bool ended = false, clean = false;
    UINT64 active = 0; // when a segment came or a token was queued last
    size_t at = 0;
    auto next = [&]() -> UINT32 { return at < size ? data[at++] : 0; };
    while (at < size && callers.size() < 48) {
        UINT32 op = next();
        switch (op % 8) {
        case 0:
        case 1: {
            Caller &c = callers.emplace_back();
            c.wanted = (next() << 8 | next()) * 2 + (op >> 3);
            c.data.assign(c.wanted + 1, 0xEE);
            gBoot.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, tokenDone, &c, &c.token.Event);
            c.token.Length = c.wanted;
            c.token.Data = c.data.data();
            active = gNow;
            if (EFI_ERROR(gTcpStream.ReceiveAsync(conn, &c.token))) {
                if ((!ended && !EFI_ERROR(conn->InactivityStatus)) || c.signals)
                    abort(); // refused while the connection runs, or refused and signalled
                c.refused = true;
            }
            break;
        }
        case 2:
        case 3:
        case 4: gNextSegment = 1 + ((next() << 8 | next()) << (op >> 5)); break;
        case 5:
            if (!ended) {
                ended = true;
                clean = op & 8;
                gPeer.end = clean ? EFI_CONNECTION_FIN : EFI_CONNECTION_RESET;
            }
            break;
        case 6: passTime((UINT64)(next() % 40 + 1) * 10000000ull); break;
        default: break;
        }
        UINT64 sent = gPeer.sent;
        for (UINT32 k = 0; k < (op >> 6) + 1; ++k)
            gTcpStream.Poll(conn);
        if (gPeer.sent != sent)
            active = gNow;
        // the completed tokens: in order, each once, with the stream's bytes
        UINT64 pos = 0, stillWanted = 0;
        bool waiting = false;
        for (Caller &c : callers) {
            if (c.refused) {
                if (c.signals)
                    abort();
                continue;
            }
            if (!c.signals) {
                waiting = true;
                stillWanted += c.wanted - c.token.Length;
                continue;
            }
            if (c.signals > 1 || waiting)
                abort(); // signalled twice, or before an older token
            if (c.data[c.wanted] != 0xEE || c.token.Length > c.wanted)
                abort(); // past the token
            UINT64 first = pos;
            pos += c.token.Length;
            if (c.seen)
                continue;
            c.seen = true; // checked in the round it completed
            for (UINT32 b = 0; b < c.token.Length; ++b)
                if (c.data[b] != streamByte(first + b))
                    abort(); // another byte than the stream's
            bool shortOk = ended && clean && c.token.Length;
            if (c.token.Status == EFI_SUCCESS && c.token.Length != c.wanted && !shortOk)
                abort(); // short without a clean close, or empty
            if (c.token.Status == EFI_TIMEOUT && gNow - active < 300000000ull)
                abort(); // closed before 30 s without data
            if (EFI_ERROR(c.token.Status) && !ended && c.token.Status != EFI_TIMEOUT)
                abort(); // another error with the connection up
        }
        if (gPeer.asked > stillWanted || pos > gPeer.sent)
            abort(); // more asked of TCP4 than the tokens want, or bytes made up
    }
    if (gTcpStream.Close(conn) != EFI_SUCCESS || gTcpStream.Poll(conn) != EFI_INVALID_PARAMETER)
        abort();
    for (Caller &c : callers)
        gBoot.CloseEvent(c.token.Event);
    if (!gEvents.empty())
        abort(); // an event of the connection left open
    gPending.clear();
    return 0;
}
