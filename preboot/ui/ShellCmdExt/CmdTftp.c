/* tftp: a file from a TFTP server (read requests only) into a file of the formatter, through a
   4 MiB ring drained by a flush event. */
#include <string.h>

#include "CmdDownload.h"
#include "PbLib.h"
#include "TftpPacket.h"
#include "UefiNet.h"

static EFI_GUID gMtftpSbGuid = EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID;
static EFI_GUID gMtftpGuid = EFI_MTFTP4_PROTOCOL_GUID;
static EFI_GUID gUdpSbGuid = EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID;
static EFI_GUID gUdpGuid = EFI_UDP4_PROTOCOL_GUID;

#define TFTP_RING (0x400000u + 4u)
#define TFTP_CHUNK 0x400000u
#define TFTP_FLUSH_AT 0x100000u

typedef struct {
    TFTP_RX Rx; /* the packet check's state: expected block, the ring */
    UINT8 *Write;
    EFI_EVENT Flush;
    BOOLEAN Discard; /* "NUL" */
    DL_DEST Dest;
    EFI_STATUS WriteStatus; /* sticky */
} TFTP_STATE;

static TFTP_STATE *gState; /* the transfer the packet check belongs to */

static VOID flushRing(TFTP_STATE *T)
{
    for (;;) {
        EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
        UINT32 n = TftpRingTake(&T->Rx, T->Write, TFTP_CHUNK);
        gBS->RestoreTPL(old);
        if (!n)
            return;
        if (!T->Discard && !EFI_ERROR(T->WriteStatus)) {
            EFI_STATUS s = DlWrite(&T->Dest, T->Write, n);
            if (EFI_ERROR(s))
                T->WriteStatus = s;
        }
        if (TftpRingUsed(&T->Rx) <= TFTP_FLUSH_AT)
            return;
    }
}

static VOID EFIAPI flushNotify(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    flushRing(Context);
}

static EFI_STATUS EFIAPI checkPacket(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token, UINT16 PacketLen, VOID *Packet)
{
    (void)This;
    (void)Token;
    TFTP_STATE *t = gState;
    if (!t)
        return EFI_ABORTED;
    if (EFI_ERROR(t->WriteStatus))
        return t->WriteStatus;
    EFI_TPL old = gBS->RaiseTPL(TPL_NOTIFY);
    EFI_STATUS s = TftpAccept(&t->Rx, Packet, PacketLen);
    BOOLEAN flush = TftpRingUsed(&t->Rx) > TFTP_FLUSH_AT;
    gBS->RestoreTPL(old);
    if (!EFI_ERROR(s) && flush)
        gBS->SignalEvent(t->Flush);
    return s;
}

static VOID usage(const CHAR16 *Name)
{
    ShellPrint(u"Usage: %s host-ip <get | put> file [-b blksize] [-d destination]\n", Name);
}

static BOOLEAN same(const CHAR16 *A, const CHAR16 *B)
{
    while (*A && *A == *B) {
        ++A;
        ++B;
    }
    return *A == *B;
}

/* Seconds since an epoch, for the rate across a change of day or month. */
static INT64 secondsOf(const EFI_TIME *T)
{
    INT64 y = T->Year, m = T->Month;
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    INT64 days = 365 * y + y / 4 - y / 100 + y / 400 + (153 * (m - 3) + 2) / 5 + T->Day;
    return days * 86400 + T->Hour * 3600 + T->Minute * 60 + T->Second;
}

/* Waits up to 20 s for the interface's address (a UDP4 child on the default address). */
static VOID waitForAddress(EFI_HANDLE Nic)
{
    EFI_SERVICE_BINDING_PROTOCOL *sb = NULL;
    EFI_HANDLE child = NULL;
    EFI_UDP4_PROTOCOL *udp = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Nic, &gUdpSbGuid, (VOID **)&sb)) || EFI_ERROR(sb->CreateChild(sb, &child)))
        return;
    if (!EFI_ERROR(gBS->HandleProtocol(child, &gUdpGuid, (VOID **)&udp))) {
        EFI_UDP4_CONFIG_DATA cfg;
        memset(&cfg, 0, sizeof cfg);
        cfg.UseDefaultAddress = TRUE;
        cfg.TimeToLive = 64;
        if (udp->Configure(udp, &cfg) == EFI_NO_MAPPING) {
            ShellPrint(u"Waiting for IP configuration...\n");
            EFI_EVENT t = NULL;
            if (!EFI_ERROR(gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &t))) {
                gBS->SetTimer(t, TimerRelative, 200000000ull);
                EFI_IP4_MODE_DATA ip;
                while (gBS->CheckEvent(t) == EFI_NOT_READY) {
                    udp->Poll(udp);
                    if (!EFI_ERROR(udp->GetModeData(udp, NULL, &ip, NULL, NULL)) && ip.IsConfigured)
                        break;
                }
                gBS->CloseEvent(t);
            }
        }
        udp->Configure(udp, NULL);
    }
    sb->DestroyChild(sb, child);
}

static VOID narrow(const CHAR16 *In, CHAR8 *Out, UINTN OutSize)
{
    UINTN i = 0;
    for (; In[i] && i + 1 < OutSize; ++i)
        Out[i] = (CHAR8)(In[i] & 0xFF);
    Out[i] = 0;
}

static EFI_STATUS get(TFTP_STATE *T, const UINT8 Server[4], const CHAR8 *Remote, const CHAR8 *BlockSize)
{
    EFI_TIME start, end;
    BOOLEAN timed = !EFI_ERROR(gRT->GetTime(&start, NULL));
    EFI_HANDLE nic = NULL;
    EFI_STATUS s = ShellCmdNetInterface(&gMtftpSbGuid, &nic);
    if (EFI_ERROR(s))
        return s;
    ShellPrint(u"Network adapter: %s\n", u"MTFTP4");
    EFI_SERVICE_BINDING_PROTOCOL *sb = NULL;
    EFI_HANDLE child = NULL;
    EFI_MTFTP4_PROTOCOL *m = NULL;
    s = gBS->HandleProtocol(nic, &gMtftpSbGuid, (VOID **)&sb);
    if (!EFI_ERROR(s))
        s = sb->CreateChild(sb, &child);
    if (EFI_ERROR(s))
        return s;
    s = gBS->HandleProtocol(child, &gMtftpGuid, (VOID **)&m);
    if (!EFI_ERROR(s)) {
        waitForAddress(nic);
        EFI_MTFTP4_CONFIG_DATA cfg;
        memset(&cfg, 0, sizeof cfg);
        cfg.UseDefaultSetting = TRUE;
        memcpy(cfg.ServerIp.Addr, Server, 4);
        s = m->Configure(m, &cfg);
    }
    if (!EFI_ERROR(s) && !T->Discard)
        s = T->Dest.File->SetPosition(T->Dest.File, 0);
    if (!EFI_ERROR(s)) {
        EFI_MTFTP4_OPTION opt = {(UINT8 *)"blksize", (UINT8 *)BlockSize};
        EFI_MTFTP4_TOKEN token;
        memset(&token, 0, sizeof token);
        token.Filename = (UINT8 *)Remote;
        token.OptionCount = 1;
        token.OptionList = &opt;
        token.CheckPacket = (VOID *)checkPacket;
        gState = T;
        s = m->ReadFile(m, &token);
        flushRing(T);
        gState = NULL;
        if (!EFI_ERROR(s) && EFI_ERROR(T->WriteStatus))
            s = T->WriteStatus;
    }
    if (!EFI_ERROR(s)) {
        UINT64 pos = T->Rx.Total;
        if (!T->Discard && EFI_ERROR(T->Dest.File->GetPosition(T->Dest.File, &pos))) {
            ShellPrint(u"tftp error, exiting\n");
        } else {
            ShellPrint(u"%ld bytes transferred\n", pos);
            INT64 secs = timed && !EFI_ERROR(gRT->GetTime(&end, NULL)) ? secondsOf(&end) - secondsOf(&start) : 0;
            if (secs >= 1)
                ShellPrint(u"File transfer rate: %ld kB/sec\n", (UINT64)(pos / ((UINT64)secs * 1024)));
        }
    }
    sb->DestroyChild(sb, child);
    return s;
}

SHELL_CMD(CmdTftp)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    ShellPrint(u"QV TFTP Client 1.0\n");
    if (argc < 4) {
        usage(argv[0]);
        return EFI_INVALID_PARAMETER;
    }
    UINT8 server[4];
    if (EFI_ERROR(TftpParseIpv4(argv[1], server))) {
        ShellPrint(u"Invalid numeric IP address\n");
        return EFI_INVALID_PARAMETER;
    }
    BOOLEAN put = same(argv[2], u"put");
    if (!put && !same(argv[2], u"get")) {
        usage(argv[0]);
        return EFI_INVALID_PARAMETER;
    }
    const CHAR16 *remote = argv[3], *dest = argv[3], *blk = u"16384";
    for (UINTN i = 4; i < argc; ++i) {
        if (same(argv[i], u"-b") || same(argv[i], u"-d")) {
            if (i + 1 >= argc) {
                usage(argv[0]);
                return EFI_INVALID_PARAMETER;
            }
            if (argv[i][1] == u'b')
                blk = argv[i + 1];
            else
                dest = argv[i + 1];
            ++i;
        } /* other words are ignored */
    }
    CHAR8 remote8[256], blk8[16];
    narrow(remote, remote8, sizeof remote8);
    narrow(blk, blk8, sizeof blk8);
    TFTP_STATE *t = PbAllocZero(sizeof *t);
    if (!t)
        return EFI_OUT_OF_RESOURCES;
    UINT8 *ring = PbAlloc(TFTP_RING);
    EFI_STATUS s = ring ? TftpRxInit(&t->Rx, ring, TFTP_RING) : EFI_OUT_OF_RESOURCES;
    if (!EFI_ERROR(s)) {
        t->Write = PbAlloc(TFTP_CHUNK);
        s = t->Write ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
    if (!EFI_ERROR(s))
        s = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, flushNotify, t, &t->Flush);
    if (EFI_ERROR(s)) {
        t->Flush = NULL;
        ShellPrint(u"Unable to create TFTP instance\n");
    } else if (same(dest, u"NUL")) {
        ShellPrint(u"Using NUL file\n");
        t->Discard = TRUE;
    } else {
        s = DlOpenDest(dest, &t->Dest);
        if (EFI_ERROR(s))
            ShellPrint(u"Unable to open %s for writing\n", dest);
    }
    if (!EFI_ERROR(s)) {
        if (put) {
            ShellPrint(u"Sorry, put not supported yet\n");
            s = EFI_UNSUPPORTED;
        } else {
            s = get(t, server, remote8, blk8);
        }
    }
    if (t->Flush)
        gBS->CloseEvent(t->Flush);
    DlCloseDest(&t->Dest);
    PbFree(ring);
    PbFree(t->Write);
    PbFree(t);
    return s;
}
