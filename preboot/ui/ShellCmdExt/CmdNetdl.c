/* netdl and netul: disk images between a block device (or a file) and a host that connects to
   the formatter over TCP. */
#include <string.h>

#include "CmdDownload.h"
#include "PartImage.h"
#include "PbLib.h"
#include "Protocol/TcpStream.h"

static EFI_GUID gTcpStreamGuid = TCP_STREAM_PROTOCOL_GUID;
static EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static EFI_GUID gDiskIoGuid = EFI_DISK_IO_PROTOCOL_GUID;

#define NETDL_PORT 8816
#define NETUL_PORT 8817
#define NETDL_BUFFER 0x1400000u
#define NETUL_BUFFER 0xA00000u
#define NET_MAX_BUFFERS 4u

typedef enum { NxFree = 0, NxBusy, NxDone } NX_STATE;

struct NET_XFER;
typedef struct {
    TCP_STREAM_TOKEN Token;
    UINT8 *Data;
    NX_STATE State;
    UINT64 Order;
    struct NET_XFER *Owner;
} NX_BUF;

typedef struct NET_XFER {
    TCP_STREAM_PROTOCOL *Tcp;
    TCP_STREAM_CONNECTION *Conn;
    NX_BUF Buf[NET_MAX_BUFFERS];
    UINTN Count;
    UINT32 Size;
    UINT64 NextOrder;
    volatile BOOLEAN Running, Ready;
    EFI_STATUS End; /* the error that stopped the transfer; EFI_CONNECTION_FIN: the peer closed */
} NET_XFER;

static BOOLEAN same(const CHAR16 *A, const CHAR16 *B)
{
    while (*A && *A == *B) {
        ++A;
        ++B;
    }
    return *A == *B;
}

static VOID EFIAPI tokenDone(EFI_EVENT Event, VOID *Context)
{
    (void)Event;
    NX_BUF *b = Context;
    if (b->State != NxBusy)
        return;
    b->State = NxDone;
    if (EFI_ERROR(b->Token.Status)) {
        b->Owner->Running = FALSE;
        if (!EFI_ERROR(b->Owner->End))
            b->Owner->End = b->Token.Status;
    }
    b->Owner->Ready = TRUE;
}

static EFI_STATUS xferCreate(NET_XFER *X, UINTN Count, UINT32 Size)
{
    memset(X, 0, sizeof *X);
    X->Count = Count;
    X->Size = Size;
    for (UINTN i = 0; i < Count; ++i) {
        X->Buf[i].Owner = X;
        X->Buf[i].Data = PbAlloc(Size);
        if (!X->Buf[i].Data)
            return EFI_OUT_OF_RESOURCES;
        EFI_STATUS s = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, tokenDone, &X->Buf[i], &X->Buf[i].Token.Event);
        if (EFI_ERROR(s)) {
            X->Buf[i].Token.Event = NULL;
            return s;
        }
    }
    return EFI_SUCCESS;
}

static VOID xferFree(NET_XFER *X)
{
    if (X->Conn)
        X->Tcp->Close(X->Conn);
    X->Conn = NULL;
    for (UINTN i = 0; i < X->Count; ++i) {
        if (X->Buf[i].Token.Event)
            gBS->CloseEvent(X->Buf[i].Token.Event);
        PbFree(X->Buf[i].Data);
    }
    X->Count = 0;
}

/* Locates the service, makes the buffers, listens and waits for the host. */
static EFI_STATUS xferListen(NET_XFER *X, UINTN Count, UINT32 Size, UINT16 Port, BOOLEAN FileForm)
{
    TCP_STREAM_PROTOCOL *tcp = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gTcpStreamGuid, NULL, (VOID **)&tcp);
    if (EFI_ERROR(s) || !tcp) {
        ShellPrint(u"Error: tcp stream service not available\n");
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    }
    s = xferCreate(X, Count, Size);
    X->Tcp = tcp;
    if (EFI_ERROR(s))
        return s;
    ShellPrint(u"Opening TCP listener on port %d\n", Port);
    UINT8 a[4] = {0, 0, 0, 0};
    s = tcp->Open(tcp, Port, &X->Conn, a);
    if (EFI_ERROR(s)) {
        X->Conn = NULL;
        return s;
    }
    ShellPrint(u"Waiting for connection at %d.%d.%d.%d on port %d\n", a[0], a[1], a[2], a[3], Port);
    s = tcp->WaitForConnect(X->Conn);
    if (EFI_ERROR(s) && FileForm)
        ShellPrint(u"WaitForConnect() %r\n", s);
    X->Running = !EFI_ERROR(s);
    return s;
}

static EFI_STATUS submit(NET_XFER *X, NX_BUF *B)
{
    B->Token.Length = X->Size;
    B->Token.Data = B->Data;
    B->Token.Status = EFI_NOT_READY;
    B->Order = X->NextOrder++;
    B->State = NxBusy;
    EFI_STATUS s = X->Tcp->ReceiveAsync(X->Conn, &B->Token);
    if (EFI_ERROR(s)) {
        B->State = NxFree;
        X->Running = FALSE;
        if (!EFI_ERROR(X->End))
            X->End = s;
    }
    return s;
}

/* The oldest completed buffer, waiting for one while the transfer runs; null when none is
   left. */
static NX_BUF *nextDone(NET_XFER *X)
{
    for (;;) {
        EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
        NX_BUF *best = NULL;
        for (UINTN i = 0; i < X->Count; ++i)
            if (X->Buf[i].State == NxDone && (!best || X->Buf[i].Order < best->Order))
                best = &X->Buf[i];
        if (best)
            best->State = NxFree;
        BOOLEAN busy = FALSE;
        for (UINTN i = 0; i < X->Count; ++i)
            busy = busy || X->Buf[i].State == NxBusy;
        X->Ready = FALSE;
        gBS->RestoreTPL(old);
        if (best)
            return best;
        if (!X->Running && !busy)
            return NULL;
        X->Tcp->Poll(X->Conn);
    }
}

/* How the stream ended: a peer's clean close is the only good end of a raw or file download. */
static EFI_STATUS endStatus(const NET_XFER *X)
{
    return X->End == EFI_CONNECTION_FIN || !EFI_ERROR(X->End) ? EFI_SUCCESS : X->End;
}

static EFI_STATUS openBlock(const CHAR16 *Name, EFI_HANDLE *H, EFI_BLOCK_IO_PROTOCOL **Bio, EFI_DISK_IO_PROTOCOL **Dio)
{
    EFI_STATUS s = ShellCmdBlockDevice(Name, H);
    if (EFI_ERROR(s))
        return s;
    s = gBS->HandleProtocol(*H, &gBlockIoGuid, (VOID **)Bio);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Error, %s does not support block io\n", Name);
        return s;
    }
    s = gBS->HandleProtocol(*H, &gDiskIoGuid, (VOID **)Dio);
    if (EFI_ERROR(s))
        ShellPrint(u"Error, %s does not support disk io\n", Name);
    return s;
}

typedef struct {
    EFI_BLOCK_IO_PROTOCOL *Bio;
    EFI_DISK_IO_PROTOCOL *Dio;
    UINT64 DeviceSize;
} DISK;

static EFI_STATUS diskWrite(DISK *D, UINT64 Offset, UINTN Size, const VOID *Data)
{
    EFI_STATUS s = Offset > D->DeviceSize || Size > D->DeviceSize - Offset
                       ? EFI_VOLUME_FULL
                       : D->Dio->WriteDisk(D->Dio, D->Bio->Media->MediaId, Offset, Size, (VOID *)Data);
    if (EFI_ERROR(s))
        ShellPrint(u"Error on disk write: %r\n", s);
    return s;
}

static EFI_STATUS rawPath(NET_XFER *X, DISK *D, NX_BUF *B)
{
    ShellPrint(u"Performing raw download...\n");
    UINT64 at = 0;
    for (; B; B = nextDone(X)) {
        EFI_STATUS s = diskWrite(D, at, B->Token.Length, B->Data);
        if (EFI_ERROR(s))
            return s;
        at += B->Token.Length;
        if (X->Running)
            submit(X, B);
    }
    return endStatus(X);
}

static EFI_STATUS pakPath(NET_XFER *X, DISK *D, NX_BUF *B)
{
    ShellPrint(u"Performing pak partition download...\n");
    PART_PAK pak;
    EFI_STATUS s = PartImageFindInPak(B->Data, B->Token.Length, &pak);
    if (s == EFI_INCOMPATIBLE_VERSION) {
        ShellPrint(u"Unsupported package revision\n");
        return EFI_UNSUPPORTED;
    }
    if (s == EFI_NOT_FOUND) {
        ShellPrint(u"Partition image file not found in pak\n");
        return s;
    }
    if (EFI_ERROR(s)) {
        ShellPrint(u"Unsupported package type\n");
        return EFI_UNSUPPORTED;
    }
    ShellPrint(u"Writing %a\\%a\n", pak.Group, pak.Name);
    PART_IMAGE_HEADER h;
    const UINT8 *img = B->Data + pak.ImageOffset;
    UINTN room = B->Token.Length - (UINTN)pak.ImageOffset;
    if (EFI_ERROR(PartImageCheckHeader(img, room, &h))) {
        ShellPrint(u"Invalid partition header\n");
        return EFI_UNSUPPORTED;
    }
    UINTN tableBytes = (UINTN)h.RangeCount * sizeof(PART_IMAGE_RANGE);
    PART_IMAGE_RANGE *ranges = PbAlloc(tableBytes ? tableBytes : 1);
    if (!ranges)
        return EFI_OUT_OF_RESOURCES;
    memcpy(ranges, img + PART_IMAGE_HEADER_SIZE, tableBytes);
    if (EFI_ERROR(PartImageCheckRanges(ranges, h.RangeCount, D->DeviceSize, 0))) {
        ShellPrint(u"Invalid partition header\n");
        PbFree(ranges);
        return EFI_UNSUPPORTED;
    }
    UINTN used = (UINTN)pak.ImageOffset + PART_IMAGE_HEADER_SIZE + tableBytes;
    UINT32 r = 0;
    s = EFI_SUCCESS;
    if (h.RangeCount == 0)
        X->Running = FALSE;
    while (B && r < h.RangeCount && !EFI_ERROR(s)) {
        while (r < h.RangeCount && (used < B->Token.Length || ranges[r].Length == 0)) {
            UINT64 left = B->Token.Length - used;
            UINT32 n = (UINT32)(left < ranges[r].Length ? left : ranges[r].Length);
            ShellPrint(u"Writing offset 0x%lx with 0x%x bytes\n", ranges[r].Offset, n);
            s = diskWrite(D, ranges[r].Offset, n, B->Data + used);
            if (EFI_ERROR(s))
                break;
            used += n;
            ranges[r].Offset += n;
            ranges[r].Length -= n;
            if (ranges[r].Length == 0)
                ++r;
        }
        if (EFI_ERROR(s))
            break;
        if (r == h.RangeCount) {
            X->Running = FALSE; /* every range is written */
            break;
        }
        if (X->Running)
            submit(X, B);
        B = nextDone(X);
        used = 0;
    }
    PbFree(ranges);
    if (EFI_ERROR(s))
        return s;
    if (r < h.RangeCount) {
        ShellPrint(u"Error: premature end of data\n");
        return EFI_ABORTED;
    }
    return EFI_SUCCESS;
}

static VOID netdlUsage(const CHAR16 *Name)
{
    ShellPrint(u"%s (<blkdev> | -f <fileName>) [<port>]\n", Name);
    ShellPrint(u"  blkdev - block device to write disk image to (e.g. blk0)\n");
}

static EFI_STATUS toFile(const CHAR16 *Name, UINT16 Port)
{
    DL_DEST dest;
    EFI_STATUS s = DlOpenDest(Name, &dest);
    NET_XFER x;
    memset(&x, 0, sizeof x);
    if (!EFI_ERROR(s))
        s = xferListen(&x, 2, NETDL_BUFFER, Port, TRUE);
    for (UINTN i = 0; i < 2 && !EFI_ERROR(s); ++i) {
        s = submit(&x, &x.Buf[i]);
        if (EFI_ERROR(s))
            ShellPrint(u"ReceiveAsync() %r\n", s);
    }
    if (!EFI_ERROR(s)) {
        for (NX_BUF *b; (b = nextDone(&x)) != NULL;) {
            s = DlWrite(&dest, b->Data, b->Token.Length);
            if (EFI_ERROR(s)) {
                ShellPrint(u"Error on file write: %r\n", s);
                ShellPrint(u"WriteBufToFileAndResubmit() %r\n", s);
                break;
            }
            if (x.Running)
                submit(&x, b);
        }
        if (!EFI_ERROR(s))
            s = endStatus(&x);
    }
    DlCloseDest(&dest);
    xferFree(&x);
    return s;
}

SHELL_CMD(CmdNetdl)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    const CHAR16 *dev = NULL, *file = NULL;
    UINT16 port = NETDL_PORT;
    for (UINTN i = 1; i < argc; ++i) {
        if (same(argv[i], u"-f")) {
            if (i + 1 >= argc) {
                netdlUsage(argv[0]);
                return EFI_SUCCESS;
            }
            file = argv[++i];
        } else if (!dev) {
            dev = argv[i];
        } else {
            UINT32 p = ShellCmdDecimal(argv[i]);
            if (!p || p > 0xFFFF) {
                netdlUsage(argv[0]);
                return EFI_SUCCESS;
            }
            port = (UINT16)p;
        }
    }
    if (!dev && !file) {
        ShellPrint(u"missing blkdev\n");
        netdlUsage(argv[0]);
        return EFI_SUCCESS;
    }
    if (!dev)
        return toFile(file, port);
    EFI_HANDLE h = NULL;
    DISK d;
    EFI_STATUS s = openBlock(dev, &h, &d.Bio, &d.Dio);
    if (EFI_ERROR(s))
        return s;
    d.DeviceSize = (d.Bio->Media->LastBlock + 1) * (UINT64)d.Bio->Media->BlockSize;
    NET_XFER x;
    memset(&x, 0, sizeof x);
    s = xferListen(&x, 2, NETDL_BUFFER, port, FALSE);
    for (UINTN i = 0; i < 2 && !EFI_ERROR(s); ++i)
        s = submit(&x, &x.Buf[i]);
    if (!EFI_ERROR(s)) {
        NX_BUF *first = nextDone(&x);
        if (!first)
            s = EFI_ERROR(endStatus(&x)) ? endStatus(&x) : EFI_NOT_FOUND;
        else if (first->Token.Length >= 4 && memcmp(first->Data, "ipkg", 4) == 0)
            s = pakPath(&x, &d, first);
        else
            s = rawPath(&x, &d, first);
    }
    xferFree(&x);
    d.Bio->FlushBlocks(d.Bio);
    gBS->DisconnectController(h, NULL, NULL);
    gBS->ConnectController(h, NULL, NULL, TRUE);
    ShellExecute(ImageHandle, u"map -r");
    return s;
}

/* ---- netul ---- */

static EFI_STATUS readPsi(const CHAR16 *Arg, PART_IMAGE_HEADER *H, PART_IMAGE_RANGE **Table)
{
    SHELL_FILE_ARG *list = NULL;
    UINTN count = 0;
    EFI_STATUS s = ShellFileArgs(Arg, &list, &count);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Unable to process file parameter %s\n", Arg);
        return s;
    }
    if (count == 0)
        s = EFI_NOT_FOUND;
    else if (count > 1)
        s = EFI_INVALID_PARAMETER;
    else if (EFI_ERROR(list[0].Status) || !list[0].Handle)
        s = EFI_ERROR(list[0].Status) ? list[0].Status : EFI_NOT_FOUND;
    EFI_FILE_PROTOCOL *f = EFI_ERROR(s) ? NULL : list[0].Handle;
    UINT8 raw[PART_IMAGE_HEADER_SIZE];
    UINTN n = sizeof raw;
    if (f)
        s = f->Read(f, &n, raw);
    if (f && !EFI_ERROR(s)) {
        /* the whole table must be there: checked against a size of header plus table */
        memcpy(H, raw, sizeof *H);
        if (n != sizeof raw || H->Magic != PART_IMAGE_MAGIC || H->Version != PART_IMAGE_VERSION ||
            H->HeaderSize != PART_IMAGE_HEADER_SIZE || H->RangeCount > 0x100000u)
            s = EFI_UNSUPPORTED;
    }
    if (f && !EFI_ERROR(s))
        s = f->SetPosition(f, H->HeaderSize);
    if (f && !EFI_ERROR(s)) {
        UINTN bytes = (UINTN)H->RangeCount * sizeof(PART_IMAGE_RANGE);
        *Table = PbAlloc(bytes ? bytes : 1);
        n = bytes;
        s = !*Table ? EFI_OUT_OF_RESOURCES : f->Read(f, &n, *Table);
        if (!EFI_ERROR(s) && n != bytes)
            s = EFI_UNSUPPORTED;
    }
    ShellFreeFileArgs(list, count);
    return s;
}

static NX_BUF *freeBuffer(NET_XFER *X)
{
    for (;;) {
        EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
        NX_BUF *b = NULL;
        for (UINTN i = 0; i < X->Count && !b; ++i)
            if (X->Buf[i].State != NxBusy)
                b = &X->Buf[i];
        if (b)
            b->State = NxFree;
        gBS->RestoreTPL(old);
        if (b || !X->Running)
            return b;
        X->Tcp->Poll(X->Conn);
    }
}

static EFI_STATUS transmit(NET_XFER *X, NX_BUF *B, UINT32 Length)
{
    B->Token.Length = Length;
    B->Token.Data = B->Data;
    B->Token.Status = EFI_NOT_READY;
    B->State = NxBusy;
    EFI_STATUS s = X->Tcp->Transmit(X->Conn, &B->Token);
    if (EFI_ERROR(s)) {
        B->State = NxFree;
        X->Running = FALSE;
    }
    return s;
}

SHELL_CMD(CmdNetul)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if (argc < 3) {
        ShellPrint(u"%s <blkdev> <psi file>\n", argv[0]);
        ShellPrint(u"    blkdev - block device to write disk image to (e.g. blk0)\n");
        ShellPrint(u"  psi file - path to .psi file to specify partition usage\n");
        return EFI_SUCCESS;
    }
    EFI_HANDLE h = NULL;
    DISK d;
    EFI_STATUS s = openBlock(argv[1], &h, &d.Bio, &d.Dio);
    if (EFI_ERROR(s))
        return s;
    UINT32 bs = d.Bio->Media->BlockSize;
    d.DeviceSize = (d.Bio->Media->LastBlock + 1) * (UINT64)bs;
    PART_IMAGE_HEADER hdr;
    PART_IMAGE_RANGE *table = NULL;
    s = readPsi(argv[2], &hdr, &table);
    if (!EFI_ERROR(s) && EFI_ERROR(PartImageCheckRanges(table, hdr.RangeCount, d.DeviceSize, bs))) {
        ShellPrint(u"Error: a range lies outside %s\n", argv[1]);
        s = EFI_INVALID_PARAMETER;
    }
    NET_XFER x;
    memset(&x, 0, sizeof x);
    if (!EFI_ERROR(s))
        s = xferListen(&x, NET_MAX_BUFFERS, NETUL_BUFFER, NETUL_PORT, FALSE);
    UINT64 total = 0;
    if (!EFI_ERROR(s)) {
        UINT32 head = PART_IMAGE_HEADER_SIZE + hdr.RangeCount * (UINT32)sizeof(PART_IMAGE_RANGE);
        NX_BUF *b = freeBuffer(&x);
        ShellPrint(u"Writing partition header and sparse table (%d bytes)\n", head);
        if (head > x.Size) {
            s = EFI_BAD_BUFFER_SIZE;
        } else {
            memcpy(b->Data, &hdr, PART_IMAGE_HEADER_SIZE);
            memcpy(b->Data + PART_IMAGE_HEADER_SIZE, table, head - PART_IMAGE_HEADER_SIZE);
            s = transmit(&x, b, head);
            total += head;
        }
        for (UINT32 r = 0; r < hdr.RangeCount && !EFI_ERROR(s) && x.Running; ++r) {
            EFI_LBA lba = table[r].Offset / bs;
            UINT64 left = table[r].Length;
            ShellPrint(u"Sending block 0x%lx for 0x%lx bytes\n", lba, left);
            while (left && !EFI_ERROR(s) && x.Running) {
                b = freeBuffer(&x);
                if (!b)
                    break;
                UINT32 n = (UINT32)(left < x.Size ? left : x.Size);
                UINT32 whole = (n + bs - 1) / bs * bs; /* Block I/O reads whole blocks */
                s = d.Bio->ReadBlocks(d.Bio, d.Bio->Media->MediaId, lba, whole, b->Data);
                if (EFI_ERROR(s))
                    break;
                s = transmit(&x, b, n);
                total += n;
                lba += whole / bs;
                left -= n;
            }
        }
        /* every buffer back, or the transfer stopped */
        for (BOOLEAN busy = TRUE; busy && x.Running;) {
            busy = FALSE;
            for (UINTN i = 0; i < x.Count; ++i)
                busy = busy || x.Buf[i].State == NxBusy;
            if (busy)
                x.Tcp->Poll(x.Conn);
        }
        ShellPrint(u"Transmit complete, %ld bytes sent\n", total);
        if (!EFI_ERROR(s) && EFI_ERROR(x.End))
            s = x.End;
    }
    xferFree(&x);
    PbFree(table);
    return s;
}
