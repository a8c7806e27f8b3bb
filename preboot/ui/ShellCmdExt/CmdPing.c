/* ping: ICMP echo requests to an IPv4 address once a second, the replies, time-outs and statistics. */
#include <string.h>

#include "NetStrings.h"
#include "PbLib.h"
#include "UefiNet.h"
#include "UefiTimers.h"

static EFI_GUID gIpSbGuid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
static EFI_GUID gIpGuid = EFI_IP4_PROTOCOL_GUID;
static EFI_GUID gCpuGuid = EFI_CPU_ARCH_PROTOCOL_GUID;
static EFI_GUID gDpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

#define PING_N 0x1u
#define PING_L 0x2u
#define PING_HELP 0x4u
#define PING_MAX_SIZE 32768u
#define PING_HEADER 16u /* type, code, checksum, identifier, sequence, the sending timer value */
#define PING_WAIT_ADDRESS 15u /* seconds */

static const NET_OPTION gOptions[] = {
    {u"-n", PING_N, PING_L | PING_HELP, TRUE},
    {u"-l", PING_L, PING_N | PING_HELP, TRUE},
    {u"-?", PING_HELP, PING_N | PING_L, FALSE},
};

typedef struct PING_SENT {
    struct PING_SENT *Next;
    UINT16 Sequence;
    UINT32 Tick; /* the tick count when it was sent */
} PING_SENT;

typedef struct {
    EFI_IP4_PROTOCOL *Ip;
    EFI_CPU_ARCH_PROTOCOL *Cpu;
    UINT8 Target[4];
    UINT8 *Message;
    UINT32 Size; /* data bytes after the header */
    UINT16 Identifier; /* host order */
    UINT16 Sequence;
    UINT32 Count, Sent, Received, Ticks;
    UINT64 TicksPerMs;
    UINT64 Min, Max, Sum;
    PING_SENT *Pending;
    EFI_IP4_TRANSMIT_DATA Tx;
    EFI_IP4_COMPLETION_TOKEN TxToken, RxToken;
    BOOLEAN TxBusy;
} PING;

static UINT64 cpuTimer(const PING *P)
{
    UINT64 v = 0, period = 0;
    if (!P->Cpu || EFI_ERROR(P->Cpu->GetTimerValue(P->Cpu, 0, &v, &period)))
        return 0;
    return v;
}

/* The Internet checksum of Len bytes. */
static UINT16 checksum(const UINT8 *Data, UINTN Len)
{
    UINT32 sum = 0;
    for (UINTN i = 0; i + 1 < Len; i += 2)
        sum += (UINT32)(Data[i] << 8 | Data[i + 1]);
    if (Len & 1)
        sum += (UINT32)Data[Len - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (UINT16)~sum;
}

static BOOLEAN parseDecimal(const CHAR16 *Text, UINT32 *Value)
{
    UINT64 v = 0;
    if (!*Text)
        return FALSE;
    for (; *Text; ++Text) {
        if (*Text < u'0' || *Text > u'9')
            return FALSE;
        v = v * 10 + (UINT64)(*Text - u'0');
        if (v > 0xFFFFFFFFull)
            return FALSE;
    }
    *Value = (UINT32)v;
    return TRUE;
}

/* The interface, named on the console; none: EFI_OUT_OF_RESOURCES. */
static EFI_STATUS chooseInterface(EFI_HANDLE *Nic)
{
    if (EFI_ERROR(ShellCmdNetInterface(&gIpSbGuid, Nic)))
        return EFI_OUT_OF_RESOURCES;
    EFI_DEVICE_PATH_PROTOCOL *dp = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(*Nic, &gDpGuid, (VOID **)&dp)))
        dp = NULL;
    ShellPrint(u"Network adapter: ");
    ShellCmdPrintPath(dp);
    ShellPrint(u"\n");
    return EFI_SUCCESS;
}

/* Configures the child, waiting up to 15 s (polling) for the default address. */
static EFI_STATUS configure(PING *P)
{
    EFI_IP4_CONFIG_DATA cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.DefaultProtocol = 1;
    cfg.AcceptIcmpErrors = TRUE;
    cfg.UseDefaultAddress = TRUE;
    cfg.TimeToLive = 128;
    EFI_STATUS s = P->Ip->Configure(P->Ip, &cfg);
    if (s == EFI_NO_MAPPING) {
        EFI_IP4_MODE_DATA mode;
        s = NetWaitForAddress(P->Ip, PING_WAIT_ADDRESS, &mode) ? P->Ip->Configure(P->Ip, &cfg) : EFI_NO_MAPPING;
        if (s == EFI_NO_MAPPING) {
            NetPrint(PING_NO_ADDRESS);
            return s;
        }
    }
    if (EFI_ERROR(s))
        NetPrint(PING_CONFIG_ERROR, s);
    return s;
}

static EFI_STATUS sendRequest(PING *P)
{
    if (P->TxBusy && P->TxToken.Status == EFI_NOT_READY)
        P->Ip->Cancel(P->Ip, &P->TxToken);
    PING_SENT *r = PbAllocZero(sizeof *r);
    if (!r)
        return EFI_OUT_OF_RESOURCES;
    UINT8 *m = P->Message;
    UINT64 now = cpuTimer(P);
    memset(m, 0, PING_HEADER);
    m[0] = 8;
    m[4] = (UINT8)(P->Identifier >> 8);
    m[5] = (UINT8)P->Identifier;
    m[6] = (UINT8)(P->Sequence >> 8);
    m[7] = (UINT8)P->Sequence;
    memcpy(m + 8, &now, 8);
    UINT16 sum = checksum(m, PING_HEADER + P->Size);
    m[2] = (UINT8)(sum >> 8);
    m[3] = (UINT8)sum;
    memset(&P->Tx, 0, sizeof P->Tx);
    memcpy(P->Tx.DestinationAddress.Addr, P->Target, 4);
    P->Tx.TotalDataLength = PING_HEADER + P->Size;
    P->Tx.FragmentCount = 1;
    P->Tx.FragmentTable[0].FragmentLength = P->Tx.TotalDataLength;
    P->Tx.FragmentTable[0].FragmentBuffer = m;
    P->TxToken.Event = NULL;
    P->TxToken.Status = EFI_NOT_READY;
    P->TxToken.Packet.TxData = &P->Tx;
    EFI_STATUS s = P->Ip->Transmit(P->Ip, &P->TxToken);
    if (EFI_ERROR(s)) {
        gBS->FreePool(r);
        return s;
    }
    P->TxBusy = TRUE;
    r->Sequence = P->Sequence++;
    r->Tick = P->Ticks;
    r->Next = P->Pending;
    P->Pending = r;
    P->Sent++;
    return EFI_SUCCESS;
}

/* Requests two or more ticks old are lost. */
static VOID expire(PING *P)
{
    for (PING_SENT **at = &P->Pending; *at;) {
        PING_SENT *r = *at;
        if (P->Ticks - r->Tick >= 2) {
            NetPrint(PING_TIMEOUT);
            *at = r->Next;
            gBS->FreePool(r);
        } else {
            at = &r->Next;
        }
    }
}

static BOOLEAN forget(PING *P, UINT16 Sequence)
{
    for (PING_SENT **at = &P->Pending; *at; at = &(*at)->Next)
        if ((*at)->Sequence == Sequence) {
            PING_SENT *r = *at;
            *at = r->Next;
            gBS->FreePool(r);
            return TRUE;
        }
    return FALSE;
}

static VOID onReply(PING *P, const EFI_IP4_RECEIVE_DATA *Rx)
{
    if (!Rx->Header || Rx->Header->Protocol != 1 || Rx->DataLength < PING_HEADER || Rx->FragmentCount < 1 ||
        Rx->FragmentTable[0].FragmentLength < PING_HEADER || memcmp(Rx->Header->SourceAddress.Addr, P->Target, 4) != 0)
        return;
    const UINT8 *m = Rx->FragmentTable[0].FragmentBuffer;
    if (m[0] != 0 || m[1] != 0 || (UINT16)(m[4] << 8 | m[5]) != P->Identifier)
        return;
    if (!forget(P, (UINT16)(m[6] << 8 | m[7])))
        return; /* already timed out, or not one of ours */
    UINT64 sentAt;
    memcpy(&sentAt, m + 8, 8);
    UINT64 rtt = (cpuTimer(P) - sentAt) / P->TicksPerMs;
    if (!P->Received || rtt < P->Min)
        P->Min = rtt;
    if (rtt > P->Max)
        P->Max = rtt;
    P->Sum += rtt;
    P->Received++;
    const UINT8 *src = Rx->Header->SourceAddress.Addr;
    NetPrint(PING_REPLY, src[0], src[1], src[2], src[3], Rx->DataLength - 8, rtt >= 1 ? u'=' : u'<',
             (UINT32)(rtt >= 1 ? rtt : 1), Rx->Header->TimeToLive);
}

static EFI_STATUS submitReceive(PING *P)
{
    P->RxToken.Status = EFI_NOT_READY;
    P->RxToken.Packet.RxData = NULL;
    return P->Ip->Receive(P->Ip, &P->RxToken);
}

/* The run: requests each tick, replies as they come, until a key, all replies, or two seconds after
   the last request. */
static EFI_STATUS run(PING *P)
{
    EFI_EVENT tick = NULL;
    EFI_STATUS s = gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &tick);
    if (EFI_ERROR(s))
        return s;
    gBS->SetTimer(tick, TimerPeriodic, 10000000ull);
    s = submitReceive(P);
    if (!EFI_ERROR(s) && P->Count)
        s = sendRequest(P);
    while (!EFI_ERROR(s) && P->Received < P->Count && P->Ticks <= P->Sent) {
        EFI_INPUT_KEY key;
        if (!EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &key)) && (key.ScanCode == 0x17 || key.UnicodeChar == 3))
            break;
        P->Ip->Poll(P->Ip);
        if (gBS->CheckEvent(tick) == EFI_SUCCESS) {
            P->Ticks++;
            if (P->Sent < P->Count)
                s = sendRequest(P);
            expire(P);
        }
        if (P->RxToken.Status != EFI_NOT_READY) {
            EFI_IP4_RECEIVE_DATA *rx = P->RxToken.Packet.RxData;
            if (!EFI_ERROR(P->RxToken.Status) && rx)
                onReply(P, rx);
            if (rx && rx->RecycleSignal)
                gBS->SignalEvent(rx->RecycleSignal);
            if (P->RxToken.Status == EFI_ABORTED)
                break;
            EFI_STATUS r = submitReceive(P);
            if (EFI_ERROR(r))
                s = r;
        }
    }
    gBS->SetTimer(tick, TimerCancel, 0);
    gBS->CloseEvent(tick);
    return s;
}

static VOID statistics(const PING *P)
{
    NetPrint(PING_STAT_HEAD, P->Target[0], P->Target[1], P->Target[2], P->Target[3]);
    UINT32 lost = P->Sent - P->Received;
    NetPrint(PING_STAT_PACKETS, P->Sent, P->Received, lost, P->Sent ? lost * 100 / P->Sent : 0);
    if (P->Received) {
        NetPrint(PING_STAT_RTT_HEAD);
        NetPrint(PING_STAT_RTT, (UINT32)P->Min, (UINT32)P->Max, (UINT32)(P->Sum / P->Received));
    }
}

SHELL_CMD(CmdPing)
{
    NET_ARGS a;
    EFI_STATUS s = NetCmdStart(ImageHandle, SystemTable, "Ping", gOptions, sizeof gOptions / sizeof gOptions[0], &a);
    if (EFI_ERROR(s))
        return s;
    if (a.Given & PING_HELP) {
        if (a.WordCount)
            NetPrint(NET_TOO_MANY_ARGS, "Ping");
        else
            NetPrint(PING_USAGE);
        return EFI_INVALID_PARAMETER;
    }
    if (a.WordCount != 1) {
        NetPrint(NET_INVALID_ARG, "Ping", a.Command);
        return EFI_INVALID_PARAMETER;
    }
    PING p;
    memset(&p, 0, sizeof p);
    p.Count = 10;
    if ((a.Given & PING_N) && !parseDecimal(a.Value[0], &p.Count)) {
        NetPrint(PING_INVALID_COUNT, a.Value[0]);
        return EFI_INVALID_PARAMETER;
    }
    if (a.Given & PING_L) {
        if (!parseDecimal(a.Value[1], &p.Size)) {
            NetPrint(PING_INVALID_SIZE, a.Value[1]);
            return EFI_INVALID_PARAMETER;
        }
        if (p.Size > PING_MAX_SIZE)
            p.Size = PING_MAX_SIZE;
    }
    if (!NetParseIpv4(a.Words[0], p.Target)) {
        NetPrint(PING_INVALID_TARGET, a.Words[0]);
        return EFI_INVALID_PARAMETER;
    }

    UINT64 period = 0, value = 0;
    p.TicksPerMs = 1000;
    if (!EFI_ERROR(gBS->LocateProtocol(&gCpuGuid, NULL, (VOID **)&p.Cpu)) && p.Cpu &&
        !EFI_ERROR(p.Cpu->GetTimerValue(p.Cpu, 0, &value, &period)) && period)
        p.TicksPerMs = 1000000000000ull / period;
    else
        p.TicksPerMs = 1000000000000ull / 1000000ull;
    if (!p.TicksPerMs)
        p.TicksPerMs = 1;

    EFI_HANDLE nic = NULL;
    s = chooseInterface(&nic);
    if (EFI_ERROR(s))
        return s;
    EFI_SERVICE_BINDING_PROTOCOL *sb = NULL;
    EFI_HANDLE child = NULL;
    s = gBS->HandleProtocol(nic, &gIpSbGuid, (VOID **)&sb);
    if (!EFI_ERROR(s))
        s = sb->CreateChild(sb, &child);
    if (EFI_ERROR(s))
        return s;
    s = gBS->HandleProtocol(child, &gIpGuid, (VOID **)&p.Ip);
    if (!EFI_ERROR(s))
        s = configure(&p);
    if (!EFI_ERROR(s)) {
        p.Message = PbAllocZero(PING_HEADER + p.Size);
        s = p.Message ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
    if (!EFI_ERROR(s)) {
        p.Identifier = (UINT16)(p.Count + cpuTimer(&p) / 256);
        NetPrint(PING_START, p.Target[0], p.Target[1], p.Target[2], p.Target[3], p.Size);
        s = run(&p);
        statistics(&p);
    }
    if (p.Ip)
        p.Ip->Configure(p.Ip, NULL);
    while (p.Pending) {
        PING_SENT *r = p.Pending;
        p.Pending = r->Next;
        gBS->FreePool(r);
    }
    if (p.Message)
        gBS->FreePool(p.Message);
    sb->DestroyChild(sb, child);
    return s;
}
