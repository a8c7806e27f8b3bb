/* ftp: the interactive and script FTP client (active mode) over TCP4. */
#include <string.h>

#include "FtpConn.h"
#include "FtpReply.h"
#include "PbLib.h"
#include "ShellCmdExt.h"

static EFI_GUID gFileInfoGuid = EFI_FILE_INFO_ID;

#define FTP_MSG_CHARS 64000u
#define FTP_MAX_WORDS 21u
#define FTP_MAX_LINES 1025u
#define FTP_LINE_CHARS 80u
#define FTP_GET_BUFFER 1048576u
#define FTP_YELLOW 0x0Eu
#define FTP_LIGHT_GREY 0x07u

typedef struct {
    const CHAR16 *Name;
    UINT32 Value;
    UINT32 Low, High, Else; /* values outside Low..High become Else; Low > High: any value */
    BOOLEAN ZeroToo; /* 0 is accepted as well */
} FTP_SETTING;

enum {
    SetRecv,
    SetSend,
    SetBacklog,
    SetConnTimeout,
    SetRetries,
    SetFin,
    SetProbes,
    SetKaTime,
    SetKaInterval,
    SetNagle,
    SetTimestamp,
    SetWindow,
    SetSack,
    SetPmtu,
    SetTos,
    SetTtl,
    SetBlock,
    SetFileSize,
    SetPattern,
    SetTestValue,
    SetCheck,
    SetReadTimeout,
    SetAcceptTimeout,
    SetCount
};

static const FTP_SETTING gDefaults[SetCount] = {
    {u"RECEIVEBUFFERSIZE", 2097152, 8192, 2097152, 2097152, FALSE},
    {u"SENDBUFFERSIZE", 2097152, 8192, 2097152, 2097152, FALSE},
    {u"MAXSYNBACKLOG", 8, 5, 10, 10, FALSE},
    {u"CONNECTIONTIMEOUT", 75, 60, 75, 75, FALSE},
    {u"DATARETRIES", 10, 6, 12, 12, FALSE},
    {u"FINTIMEOUT", 2, 2, 60, 2, FALSE},
    {u"KEEPALIVEPROBES", 6, 4, 8, 8, TRUE},
    {u"KEEPALIVETIME", 7200, 7200, 14400, 7200, FALSE},
    {u"KEEPALIVEINTERVAL", 30, 30, 60, 30, FALSE},
    {u"ENABLENAGLE", 0, 1, 0, 0, FALSE},
    {u"ENABLETIMESTAMP", 0, 1, 0, 0, FALSE},
    {u"ENABLEWINDOWSCALING", 1, 1, 0, 0, FALSE},
    {u"ENABLESELECTIVEACK", 0, 1, 0, 0, FALSE},
    {u"ENABLEPATHMTUDISCOVERY", 0, 1, 0, 0, FALSE},
    {u"TYPEOFSERVICE", 0, 1, 0, 0, FALSE},
    {u"TIMETOLIVE", 16, 1, 0, 0, FALSE},
    {u"BLOCKSIZE", 6400, 1, 0, 0, FALSE},
    {u"FILESIZE", 1000000, 1, 0, 0, FALSE},
    {u"TESTPATTERN", 0, 1, 0, 0, FALSE},
    {u"TESTVALUE", 85, 1, 0, 0, FALSE},
    {u"CHECKDATA", 1, 1, 0, 0, FALSE},
    {u"READTIMEOUT", 120, 1, 0, 0, FALSE},
    {u"ACCEPTTIMEOUT", 120, 1, 0, 0, FALSE},
};

typedef struct {
    EFI_HANDLE Image;
    FTP_CONN Control, Listener;
    BOOLEAN Connected, HaveListener, Quit;
    FTP_REPLY_READER Reply;
    UINT8 Server[4];
    UINT32 Set[SetCount];
    BOOLEAN Log;
    EFI_FILE_PROTOCOL *LogFile;
    CHAR16 *Msg;
} FTP_CLIENT;

/* ---- Output ---- */

static VOID logAppend(FTP_CLIENT *F, const CHAR16 *Text)
{
    if (!F->LogFile)
        return;
    UINTN n = PbStrLen(Text) * sizeof(CHAR16);
    F->LogFile->SetPosition(F->LogFile, 0xFFFFFFFFFFFFFFFFull);
    F->LogFile->Write(F->LogFile, &n, (VOID *)Text);
}

static VOID fprint(FTP_CLIENT *F, const CHAR16 *Format, ...)
{
    CHAR16 local[512];
    CHAR16 *buf = F->Msg ? F->Msg : local;
    UINTN chars = F->Msg ? FTP_MSG_CHARS : sizeof local / sizeof local[0];
    va_list ap;
    va_start(ap, Format);
    ShellVSPrint(buf, chars, Format, ap);
    va_end(ap);
    ShellPrint(u"%s", buf);
    logAppend(F, buf);
}

/* The time of day as "hh:mm:ss". */
static VOID timeText(CHAR8 Out[9])
{
    EFI_TIME t;
    memset(&t, 0, sizeof t);
    gRT->GetTime(&t, NULL);
    PbFormat(Out, 9, "%02u:%02u:%02u", t.Hour, t.Minute, t.Second);
}

static UINT32 seconds(const EFI_TIME *T) { return (((UINT32)T->Day * 24 + T->Hour) * 60 + T->Minute) * 60 + T->Second; }

static VOID printRate(FTP_CLIENT *F, const CHAR16 *Label, UINT64 Bytes, const EFI_TIME *A, const EFI_TIME *B)
{
    UINT32 secs = seconds(B) - seconds(A);
    UINT64 rate = secs ? (Bytes * 100 / 1048576) / secs : 99999999;
    fprint(F, u"%s File size %ld bytes in %d seconds. Rate: %ld.%ldMBPS\n", Label, Bytes, secs, rate / 100, rate % 100);
}

/* ---- Control connection ---- */

static FTP_TCP_SETTINGS tcpSettings(const FTP_CLIENT *F)
{
    FTP_TCP_SETTINGS s;
    s.ReceiveBufferSize = F->Set[SetRecv];
    s.SendBufferSize = F->Set[SetSend];
    s.MaxSynBackLog = F->Set[SetBacklog];
    s.ConnectionTimeout = F->Set[SetConnTimeout];
    s.DataRetries = F->Set[SetRetries];
    s.FinTimeout = F->Set[SetFin];
    s.KeepAliveProbes = F->Set[SetProbes];
    s.KeepAliveTime = F->Set[SetKaTime];
    s.KeepAliveInterval = F->Set[SetKaInterval];
    s.EnableNagle = F->Set[SetNagle];
    s.EnableTimeStamp = F->Set[SetTimestamp];
    s.EnableWindowScaling = F->Set[SetWindow];
    s.EnableSelectiveAck = F->Set[SetSack];
    s.EnablePathMtuDiscovery = F->Set[SetPmtu];
    s.TypeOfService = F->Set[SetTos];
    s.TimeToLive = F->Set[SetTtl];
    return s;
}

static VOID dropControl(FTP_CLIENT *F)
{
    FtpConnClose(&F->Control, TRUE);
    F->Connected = FALSE;
    FtpReplyInit(&F->Reply);
}

/* Sends one request line; the password of PASS is not shown. */
static EFI_STATUS request(FTP_CLIENT *F, const CHAR8 *Line)
{
    CHAR8 buf[FTP_IO_SIZE];
    UINTN n = PbFormat(buf, sizeof buf - 2, "%s", Line);
    buf[n++] = '\r';
    buf[n++] = '\n';
    EFI_STATUS s = FtpConnSend(&F->Control, buf, n);
    CHAR8 now[9];
    timeText(now);
    const CHAR8 *shown = strncmp(Line, "PASS", 4) == 0 ? "PASS" : Line;
    if (EFI_ERROR(s))
        fprint(F, u"ERROR: %r. %a Fail to send request %a\n", s, now, shown);
    else
        fprint(F, u"Send Request:    %a. %a\n", now, shown);
    return s;
}

/* Reads one reply (every line of a multi-line one); its code, 0 when the connection failed. */
static UINT32 reply(FTP_CLIENT *F)
{
    CHAR8 line[FTP_LINE_MAX];
    UINT32 code = 0;
    BOOLEAN atEnd = FALSE;
    for (;;) {
        EFI_STATUS s = FtpReplyLine(&F->Reply, atEnd, line);
        if (s == EFI_NOT_READY) {
            UINT8 buf[FTP_IO_SIZE];
            UINTN got = 0;
            UINTN room = FtpReplyRoom(&F->Reply);
            s = FtpConnReceive(&F->Control, buf, room < sizeof buf ? room : sizeof buf, F->Set[SetReadTimeout], &got);
            if (s == EFI_CONNECTION_FIN) {
                atEnd = TRUE;
                continue;
            }
            if (EFI_ERROR(s)) {
                CHAR8 now[9];
                timeText(now);
                fprint(F, u"ERROR: %r %a. Fail to receive response.\n", s, now);
                fprint(F, u"Disconnected from server.\n");
                dropControl(F);
                return 0;
            }
            FtpReplyFeed(&F->Reply, buf, got);
            continue;
        }
        if (EFI_ERROR(s)) {
            /* the server closed: what was read stands; the connection is gone */
            fprint(F, u"Disconnected from server.\n");
            dropControl(F);
            return code;
        }
        CHAR8 now[9];
        timeText(now);
        fprint(F, u"Receive Response:%a. %a\n", now, line);
        if (!code)
            code = FtpReplyCode(line);
        if (FtpReplyEnds(&F->Reply, line)) {
            if (atEnd)
                dropControl(F);
            return code;
        }
    }
}

/* A request and its reply's code (0 when either failed). */
static UINT32 exchange(FTP_CLIENT *F, const CHAR8 *Line) { return EFI_ERROR(request(F, Line)) ? 0 : reply(F); }

/* ---- Words ---- */

static VOID narrow(const CHAR16 *In, CHAR8 *Out, UINTN OutSize)
{
    UINTN i = 0;
    for (; In[i] && i + 1 < OutSize; ++i)
        Out[i] = (CHAR8)(In[i] < 0x80 ? In[i] : '?');
    Out[i] = 0;
}

/* The first four characters of S, upper-cased, are Word. */
static BOOLEAN sameNoCase4(const CHAR16 *S, const CHAR16 *Word)
{
    for (UINTN i = 0; i < 4; ++i) {
        CHAR16 c = S[i] >= u'a' && S[i] <= u'z' ? (CHAR16)(S[i] - 32) : S[i];
        if (c != Word[i])
            return FALSE;
    }
    return TRUE;
}

static VOID upper(CHAR16 *S)
{
    for (; *S; ++S)
        if (*S >= u'a' && *S <= u'z')
            *S = (CHAR16)(*S - 32);
}

static BOOLEAN sameNoCase(const CHAR16 *A, const CHAR16 *B)
{
    for (; *A && *B; ++A, ++B) {
        CHAR16 a = *A >= u'a' && *A <= u'z' ? (CHAR16)(*A - 32) : *A;
        CHAR16 b = *B >= u'a' && *B <= u'z' ? (CHAR16)(*B - 32) : *B;
        if (a != b)
            return FALSE;
    }
    return *A == *B;
}

/* A request "VERB argument" from a UTF-16 argument. */
static UINT32 simple(FTP_CLIENT *F, const CHAR8 *Verb, const CHAR16 *Arg)
{
    CHAR8 line[FTP_IO_SIZE], arg[FTP_IO_SIZE - 16];
    if (Arg)
        narrow(Arg, arg, sizeof arg);
    PbFormat(line, sizeof line, Arg ? "%s %s" : "%s", Verb, Arg ? arg : "");
    return exchange(F, line);
}

/* ---- Data transfers ---- */

typedef enum { XferList, XferGet, XferPut, XferPutTest, XferGetTest } XFER_KIND;

static VOID fillPattern(const FTP_CLIENT *F, UINT8 *Block, UINT32 Size)
{
    UINT8 v = (UINT8)F->Set[SetTestValue];
    for (UINT32 i = 0; i < Size; ++i)
        Block[i] = F->Set[SetPattern] == 1 ? (UINT8)(v + i) : F->Set[SetPattern] == 2 ? (UINT8)(v - i) : v;
}

/* The listener, PORT, TYPE and the transfer command; then the server's data connection. */
static EFI_STATUS openData(FTP_CLIENT *F, XFER_KIND Kind, const CHAR8 *Command, FTP_CONN *Data)
{
    UINT8 local[4];
    if (EFI_ERROR(FtpConnLocal(&F->Control, local))) {
        fprint(F, u"ERROR: Fail to get mode date.\n");
        return EFI_DEVICE_ERROR;
    }
    UINT16 port = 0;
    FTP_TCP_SETTINGS ts = tcpSettings(F);
    EFI_STATUS s = FtpConnListen(&ts, &F->Listener, &port);
    if (EFI_ERROR(s)) {
        fprint(F, u"Error in SyncTcp4Listen %r \n", s);
        return EFI_DEVICE_ERROR;
    }
    F->HaveListener = TRUE;
    CHAR8 line[64];
    PbFormat(line, sizeof line, "PORT %u,%u,%u,%u,%u,%u", local[0], local[1], local[2], local[3], port >> 8,
             port & 0xFF);
    s = EFI_DEVICE_ERROR;
    if (exchange(F, line) == 200 && F->Connected && exchange(F, Kind == XferList ? "TYPE A" : "TYPE I") &&
        F->Connected) {
        UINT32 code = exchange(F, Command);
        /* 150, or 125 when the server made the data connection at PORT already */
        if (F->Connected && code >= 100 && code < 200) {
            s = FtpConnAccept(&F->Listener, F->Server, F->Set[SetAcceptTimeout], Data);
            if (EFI_ERROR(s))
                fprint(F, u"Error in Accept - %r\n", s);
        }
    }
    FtpConnClose(&F->Listener, TRUE);
    F->HaveListener = FALSE;
    return s;
}

static EFI_STATUS openLocal(FTP_CLIENT *F, const CHAR16 *Name, BOOLEAN Create, EFI_FILE_PROTOCOL **File,
                            SHELL_FILE_ARG **List, UINTN *Count)
{
    *File = NULL;
    EFI_STATUS s = ShellFileArgs(Name, List, Count);
    if (EFI_ERROR(s) || *Count != 1) {
        fprint(F, u"ERROR: File %s does not exist.\n", Name);
        return EFI_NOT_FOUND;
    }
    SHELL_FILE_ARG *a = &(*List)[0];
    if (a->Handle) {
        *File = a->Handle;
        if (a->Info && (a->Info->Attribute & EFI_FILE_DIRECTORY)) {
            fprint(F, u"ERROR: File %s does not exist.\n", Name);
            return EFI_NOT_FOUND;
        }
        if (Create) {
            /* replace the contents */
            UINTN size = 0;
            s = a->Handle->GetInfo(a->Handle, &gFileInfoGuid, &size, NULL);
            EFI_FILE_INFO *info = s == EFI_BUFFER_TOO_SMALL ? PbAllocZero(size) : NULL;
            s = info ? a->Handle->GetInfo(a->Handle, &gFileInfoGuid, &size, info) : EFI_OUT_OF_RESOURCES;
            if (!EFI_ERROR(s)) {
                info->FileSize = 0;
                s = a->Handle->SetInfo(a->Handle, &gFileInfoGuid, size, info);
            }
            PbFree(info);
            if (!EFI_ERROR(s))
                s = a->Handle->SetPosition(a->Handle, 0);
            if (EFI_ERROR(s)) {
                fprint(F, u"ERROR: Fail to create file %s.\n", Name);
                return s;
            }
        }
        return EFI_SUCCESS;
    }
    if (!Create || !a->Parent || !a->FileName) {
        fprint(F, u"ERROR: File %s does not exist.\n", Name);
        return EFI_NOT_FOUND;
    }
    s = a->Parent->Open(a->Parent, File, a->FileName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                        0);
    if (EFI_ERROR(s)) {
        *File = NULL;
        fprint(F, u"ERROR: Fail to create file %s.\n", Name);
        return s;
    }
    a->Handle = *File; /* closed with the list */
    return EFI_SUCCESS;
}

static EFI_STATUS writeAll(EFI_FILE_PROTOCOL *File, const UINT8 *Data, UINTN Size)
{
    UINTN n = Size;
    EFI_STATUS s = File->Write(File, &n, (VOID *)Data);
    return EFI_ERROR(s) ? s : n != Size ? EFI_VOLUME_FULL : EFI_SUCCESS;
}

/* Receives until the server closes; each chunk goes to Sink. */
typedef EFI_STATUS (*FTP_SINK)(FTP_CLIENT *F, VOID *Ctx, const UINT8 *Data, UINTN Size, UINT64 At);

static EFI_STATUS receiveAll(FTP_CLIENT *F, FTP_CONN *Data, FTP_SINK Sink, VOID *Ctx, UINT64 *Total)
{
    UINT32 block = F->Set[SetBlock] ? F->Set[SetBlock] : 6400;
    UINT8 *buf = PbAlloc(block);
    if (!buf)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s;
    *Total = 0;
    for (;;) {
        UINTN got = 0;
        s = FtpConnReceive(Data, buf, block, F->Set[SetReadTimeout], &got);
        if (s == EFI_CONNECTION_FIN) {
            s = EFI_SUCCESS;
            break;
        }
        if (EFI_ERROR(s))
            break;
        EFI_STATUS w = Sink(F, Ctx, buf, got, *Total);
        *Total += got;
        if (EFI_ERROR(w)) {
            s = w;
            break;
        }
    }
    PbFree(buf);
    return s;
}

static EFI_STATUS sinkText(FTP_CLIENT *F, VOID *Ctx, const UINT8 *Data, UINTN Size, UINT64 At)
{
    (void)Ctx;
    (void)At;
    CHAR8 text[257];
    for (UINTN off = 0; off < Size; off += 256) {
        UINTN n = Size - off < 256 ? Size - off : 256;
        for (UINTN i = 0; i < n; ++i)
            text[i] = Data[off + i] ? (CHAR8)Data[off + i] : '.';
        text[n] = 0;
        fprint(F, u"%a", text);
    }
    return EFI_SUCCESS;
}

typedef struct {
    EFI_FILE_PROTOCOL *File;
    UINT8 *Buf;
    UINTN Used;
} GET_SINK;

static EFI_STATUS sinkFile(FTP_CLIENT *F, VOID *Ctx, const UINT8 *Data, UINTN Size, UINT64 At)
{
    (void)F;
    (void)At;
    GET_SINK *g = Ctx;
    if (g->Used + Size > FTP_GET_BUFFER) {
        EFI_STATUS s = writeAll(g->File, g->Buf, g->Used);
        g->Used = 0;
        if (EFI_ERROR(s))
            return s;
    }
    memcpy(g->Buf + g->Used, Data, Size);
    g->Used += Size;
    return EFI_SUCCESS;
}

typedef struct {
    const UINT8 *Block;
    UINT32 Size;
    BOOLEAN Wrong;
} TEST_SINK;

static EFI_STATUS sinkCheck(FTP_CLIENT *F, VOID *Ctx, const UINT8 *Data, UINTN Size, UINT64 At)
{
    TEST_SINK *t = Ctx;
    if (!F->Set[SetCheck])
        return EFI_SUCCESS;
    for (UINTN i = 0; i < Size; ++i)
        if (Data[i] != t->Block[(At + i) % t->Size]) {
            fprint(F, u"Error: The test data is wrong.\n");
            t->Wrong = TRUE;
            break;
        }
    return EFI_SUCCESS;
}

static EFI_STATUS sendFile(FTP_CLIENT *F, FTP_CONN *Data, EFI_FILE_PROTOCOL *File)
{
    UINT32 block = F->Set[SetBlock] ? F->Set[SetBlock] : 6400;
    UINT8 *buf = PbAlloc(block);
    if (!buf)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = File->SetPosition(File, 0);
    for (;;) {
        UINTN n = block;
        s = File->Read(File, &n, buf);
        if (EFI_ERROR(s)) {
            fprint(F, u"ERROR: Fail to read file\n");
            break;
        }
        if (n == 0)
            break;
        s = FtpConnSend(Data, buf, n);
        if (EFI_ERROR(s)) {
            fprint(F, u"ERROR: Fail to send packet\n");
            break;
        }
    }
    PbFree(buf);
    return s;
}

static EFI_STATUS transfer(FTP_CLIENT *F, XFER_KIND Kind, const CHAR16 *Name)
{
    CHAR8 command[FTP_IO_SIZE], name[FTP_IO_SIZE - 16];
    if (Name)
        narrow(Name, name, sizeof name);
    const CHAR8 *verb = Kind == XferList ? "LIST" : Kind == XferGet || Kind == XferGetTest ? "RETR" : "STOR";
    PbFormat(command, sizeof command, Name ? "%s %s" : "%s", verb, Name ? name : "");
    SHELL_FILE_ARG *list = NULL;
    UINTN count = 0;
    EFI_FILE_PROTOCOL *file = NULL;
    EFI_STATUS s = EFI_SUCCESS;
    if (Kind == XferGet || Kind == XferPut) {
        s = openLocal(F, Name, Kind == XferGet, &file, &list, &count);
        if (EFI_ERROR(s)) {
            if (list)
                ShellFreeFileArgs(list, count);
            return EFI_SUCCESS;
        }
    }
    UINT32 block = F->Set[SetBlock] ? F->Set[SetBlock] : 6400;
    UINT8 *pattern = NULL;
    if (Kind == XferPutTest || Kind == XferGetTest) {
        pattern = PbAlloc(block);
        if (!pattern) {
            fprint(F, u"ERROR: Fail to allocate test data.\n");
            return EFI_SUCCESS;
        }
        fillPattern(F, pattern, block);
    }
    FTP_CONN data;
    s = openData(F, Kind, command, &data);
    if (!EFI_ERROR(s)) {
        EFI_TIME t0, t1;
        memset(&t0, 0, sizeof t0);
        memset(&t1, 0, sizeof t1);
        gRT->GetTime(&t0, NULL);
        UINT64 total = 0;
        if (Kind == XferList) {
            s = receiveAll(F, &data, sinkText, NULL, &total);
            fprint(F, u"\n");
        } else if (Kind == XferGet) {
            GET_SINK g = {file, PbAlloc(FTP_GET_BUFFER), 0};
            s = g.Buf ? receiveAll(F, &data, sinkFile, &g, &total) : EFI_OUT_OF_RESOURCES;
            if (g.Buf && g.Used) {
                EFI_STATUS w = writeAll(file, g.Buf, g.Used);
                if (!EFI_ERROR(s))
                    s = w;
            }
            if (!EFI_ERROR(s))
                s = file->Flush(file);
            if (EFI_ERROR(s))
                fprint(F, u"ERROR: Fail to write file %s: %r\n", Name, s);
            PbFree(g.Buf);
        } else if (Kind == XferPut) {
            s = sendFile(F, &data, file);
        } else if (Kind == XferPutTest) {
            UINT64 size = F->Set[SetFileSize];
            for (UINT64 sent = 0; sent < size && !EFI_ERROR(s); sent += block) {
                UINTN n = size - sent < block ? (UINTN)(size - sent) : block;
                s = FtpConnSend(&data, pattern, n);
            }
            if (EFI_ERROR(s))
                fprint(F, u"ERROR: Fail to send packet\n");
            total = size;
        } else {
            TEST_SINK t = {pattern, block, FALSE};
            s = receiveAll(F, &data, sinkCheck, &t, &total);
            if (total != F->Set[SetFileSize])
                fprint(F, u"Error: The file size %ld is wrong. It should be %d. \n", total, F->Set[SetFileSize]);
        }
        gRT->GetTime(&t1, NULL);
        /* a sender closes gracefully so the server sees every byte; a receiver has the whole file */
        FtpConnClose(&data, Kind != XferPut && Kind != XferPutTest);
        if (Kind == XferPutTest)
            printRate(F, u"Upload:  ", total, &t0, &t1);
        if (Kind == XferGetTest)
            printRate(F, u"Download:", total, &t0, &t1);
        UINT32 code = F->Connected ? reply(F) : 0;
        if (Kind == XferPutTest && code != 226)
            fprint(F, u"ERROR: Upload file error. Code: %d\n", code);
    }
    PbFree(pattern);
    if (list)
        ShellFreeFileArgs(list, count);
    return EFI_SUCCESS;
}

/* ---- Commands ---- */

typedef EFI_STATUS (*FTP_HANDLER)(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv);

static UINT32 parseNumber(const CHAR16 *T)
{
    if (T[0] == u'0' && (T[1] == u'x' || T[1] == u'X'))
        return ShellCmdHex(T + 2);
    return ShellCmdDecimal(T);
}

static EFI_STATUS cmdSet(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    if (Argc == 1) {
        fprint(F, u"DoraDez Configurations\n");
        for (UINTN i = 0; i < SetCount; ++i)
            fprint(F, u"%s:  %d\n", gDefaults[i].Name, F->Set[i]);
        return EFI_SUCCESS;
    }
    if (Argc > 3)
        return EFI_INVALID_PARAMETER;
    upper(Argv[1]);
    for (UINTN i = 0; i < SetCount; ++i) {
        if (!ShellCmdSame(Argv[1], gDefaults[i].Name))
            continue;
        if (Argc == 2) {
            fprint(F, u"%s:  %d\n", gDefaults[i].Name, F->Set[i]);
            return EFI_SUCCESS;
        }
        UINT32 v = parseNumber(Argv[2]);
        const FTP_SETTING *d = &gDefaults[i];
        if (d->Low <= d->High && (v < d->Low || v > d->High) && !(d->ZeroToo && v == 0))
            v = d->Else;
        F->Set[i] = v;
        return EFI_SUCCESS;
    }
    if (Argc == 2)
        fprint(F, u"No configuration \"%s\".\n", Argv[1]);
    return EFI_INVALID_PARAMETER;
}

static EFI_STATUS cmdOpen(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    if (Argc < 2 || Argc > 3)
        return EFI_INVALID_PARAMETER;
    UINT8 address[4];
    if (EFI_ERROR(ShellCmdIpv4(Argv[1], address)))
        return EFI_INVALID_PARAMETER;
    UINT32 port = Argc == 3 ? ShellCmdDecimal(Argv[2]) : 21;
    if (port == 0 || port > 0xFFFF)
        return EFI_INVALID_PARAMETER;
    if (F->Connected) {
        fprint(F, u"WARNING: Already connected to server\n");
        return EFI_SUCCESS;
    }
    memcpy(F->Server, address, 4);
    FTP_TCP_SETTINGS ts = tcpSettings(F);
    EFI_STATUS s = FtpConnOpen(&ts, address, (UINT16)port, &F->Control);
    if (EFI_ERROR(s)) {
        fprint(F, u"Error in SyncTcp4Connect 2 %r \n", s);
        fprint(F, u"ERROR: Fail to connect server. %r\n", s);
        return EFI_SUCCESS;
    }
    F->Connected = TRUE;
    FtpReplyInit(&F->Reply);
    reply(F);
    return EFI_SUCCESS;
}

static EFI_STATUS needConnection(FTP_CLIENT *F, const CHAR16 *Warning)
{
    if (F->Connected)
        return EFI_SUCCESS;
    fprint(F, u"%s\n", Warning);
    return EFI_NOT_READY;
}

static EFI_STATUS oneArg(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv, const CHAR8 *Verb, const CHAR16 *Warning)
{
    if (Argc != 2)
        return EFI_INVALID_PARAMETER;
    if (!EFI_ERROR(needConnection(F, Warning)))
        simple(F, Verb, Argv[1]);
    return EFI_SUCCESS;
}

static EFI_STATUS cmdUser(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    return oneArg(F, Argc, Argv, "USER", u"WARNING: Not connected.");
}
static EFI_STATUS cmdCd(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    return oneArg(F, Argc, Argv, "CWD", u"WARNING: Not connected.");
}
static EFI_STATUS cmdMd(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    return oneArg(F, Argc, Argv, "MKD", u"WARNING: Not connected.");
}
static EFI_STATUS cmdRd(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    return oneArg(F, Argc, Argv, "RMD", u"WARNING:Not connected.");
}
static EFI_STATUS cmdDel(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    return oneArg(F, Argc, Argv, "DELE", u"WARNING: Not connected.");
}

static EFI_STATUS cmdPass(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    if (Argc > 2)
        return EFI_INVALID_PARAMETER;
    if (!EFI_ERROR(needConnection(F, u"WARNING: Not connected.")))
        simple(F, "PASS", Argc == 2 ? Argv[1] : NULL);
    return EFI_SUCCESS;
}

static EFI_STATUS cmdPwd(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    (void)Argv;
    if (Argc != 1)
        return EFI_INVALID_PARAMETER;
    if (!EFI_ERROR(needConnection(F, u"WARNING: Not connected.")))
        exchange(F, "PWD ");
    return EFI_SUCCESS;
}

static EFI_STATUS cmdClose(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    (void)Argc;
    (void)Argv;
    if (F->Connected) {
        EFI_STATUS s = FtpConnClose(&F->Control, FALSE);
        if (EFI_ERROR(s))
            fprint(F, u"ERROR: Fail to close. %r\n", s);
        F->Connected = FALSE;
        FtpReplyInit(&F->Reply);
    }
    return EFI_SUCCESS;
}

static EFI_STATUS cmdLogout(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    (void)Argc;
    (void)Argv;
    if (!EFI_ERROR(needConnection(F, u"Not connected.")))
        exchange(F, "QUIT ");
    return EFI_SUCCESS;
}

static EFI_STATUS cmdQuit(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    cmdClose(F, Argc, Argv);
    F->Quit = TRUE;
    return EFI_SUCCESS;
}

/* A data command: its argument count, the connection, then the transfer. */
static EFI_STATUS dataCmd(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv, XFER_KIND Kind, const CHAR16 *Warning)
{
    if (Argc != (Kind == XferList ? 1u : 2u))
        return EFI_INVALID_PARAMETER;
    if (!EFI_ERROR(needConnection(F, Warning)))
        transfer(F, Kind, Kind == XferList ? NULL : Argv[1]);
    return EFI_SUCCESS;
}

static EFI_STATUS cmdDir(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    return dataCmd(F, Argc, Argv, XferList, u"WARNING: Not connected.");
}
static EFI_STATUS cmdGet(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    return dataCmd(F, Argc, Argv, XferGet, u"WARNING: Not connected.");
}
static EFI_STATUS cmdPut(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    return dataCmd(F, Argc, Argv, XferPut, u"Not connected.");
}
static EFI_STATUS cmdPutTest(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    return dataCmd(F, Argc, Argv, XferPutTest, u"Not connected.");
}
static EFI_STATUS cmdGetTest(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    return dataCmd(F, Argc, Argv, XferGetTest, u"WARNING: Not connected.");
}

static EFI_STATUS cmdHelp(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv);

static const struct {
    const CHAR16 *Name;
    const CHAR16 *Help;
    FTP_HANDLER Handler;
} gCommands[] = {
    {u"SET", u"Set DoraDez Configuration", cmdSet},
    {u"OPEN", u"Open <ServerIP> [Port]", cmdOpen},
    {u"CLOSE", u"Close connection", cmdClose},
    {u"USER", u"Send out command USER", cmdUser},
    {u"PASS", u"Send out command PASS", cmdPass},
    {u"PWD", u"Show current directory", cmdPwd},
    {u"DIR", u"List files", cmdDir},
    {u"GET", u"Download file", cmdGet},
    {u"PUT", u"Upload file", cmdPut},
    {u"CD", u"Change work directory", cmdCd},
    {u"MD", u"Make new directory", cmdMd},
    {u"MKDIR", u"Make new directory", cmdMd},
    {u"RD", u"Remove directory", cmdRd},
    {u"RMDIR", u"Remove directory", cmdRd},
    {u"DEL", u"Remove file", cmdDel},
    {u"RM", u"Remove file", cmdDel},
    {u"LOGOUT", u"Log out", cmdLogout},
    {u"QUIT", u"Quit", cmdQuit},
    {u"HELP", u"Help information", cmdHelp},
    {u"?", u"Help information", cmdHelp},
    {u"PUTTEST", u"Upload test data as file", cmdPutTest},
    {u"GETTEST", u"Download test data as file and validate", cmdGetTest},
};

static EFI_STATUS cmdHelp(FTP_CLIENT *F, UINTN Argc, CHAR16 **Argv)
{
    (void)Argc;
    (void)Argv;
    for (UINTN i = 0; i < sizeof gCommands / sizeof gCommands[0]; ++i)
        fprint(F, u"%12s    %s\n", gCommands[i].Name, gCommands[i].Help);
    return EFI_SUCCESS;
}

/* The line as it is echoed: a password given to PASS is not shown. */
static VOID echoLine(FTP_CLIENT *F, const CHAR16 *Prefix, const CHAR16 *Line)
{
    const CHAR16 *p = Line;
    while (*p == u' ')
        ++p;
    if (sameNoCase4(p, u"PASS") && (p[4] == u' ' || p[4] == 0))
        fprint(F, u"%sPASS\n", Prefix);
    else
        fprint(F, u"%s%s\n", Prefix, Line);
}

static VOID execute(FTP_CLIENT *F, CHAR16 *Line)
{
    while (*Line == u' ')
        ++Line;
    if (*Line == u'#' || *Line == 0)
        return;
    if (*Line == u'!') {
        ShellExecute(F->Image, Line + 1);
        return;
    }
    CHAR16 *argv[FTP_MAX_WORDS];
    UINTN argc = 0;
    for (CHAR16 *p = Line; *p && argc < FTP_MAX_WORDS;) {
        while (*p == u' ')
            *p++ = 0;
        if (!*p)
            break;
        argv[argc++] = p;
        while (*p && *p != u' ')
            ++p;
    }
    if (!argc)
        return;
    upper(argv[0]);
    for (UINTN i = 0; i < sizeof gCommands / sizeof gCommands[0]; ++i) {
        if (!ShellCmdSame(argv[0], gCommands[i].Name))
            continue;
        if (gCommands[i].Handler(F, argc, argv) == EFI_INVALID_PARAMETER)
            fprint(F, u"Invalid parameter.\n");
        return;
    }
    fprint(F, u"Invalid command.\n");
}

/* ---- Start ---- */

static EFI_STATUS openLog(FTP_CLIENT *F, const CHAR16 *Name, BOOLEAN Append)
{
    SHELL_FILE_ARG *list = NULL;
    UINTN count = 0;
    EFI_STATUS s = ShellFileArgs(Name, &list, &count);
    if (EFI_ERROR(s) || count != 1) {
        if (!EFI_ERROR(s))
            ShellFreeFileArgs(list, count);
        return EFI_NOT_FOUND;
    }
    SHELL_FILE_ARG *a = &list[0];
    EFI_FILE_PROTOCOL *file = NULL;
    if (a->Info && (a->Info->Attribute & EFI_FILE_DIRECTORY)) {
        ShellPrint(u"%s is a directory.\n", Name);
        s = EFI_INVALID_PARAMETER;
    } else if (a->Handle && Append) {
        if (!(a->OpenMode & EFI_FILE_MODE_WRITE)) {
            ShellPrint(u"%s is a read only file.\n", Name);
            s = EFI_WRITE_PROTECTED;
        } else {
            UINT8 bom[2] = {0, 0};
            UINTN n = 2;
            a->Handle->SetPosition(a->Handle, 0);
            s = a->Handle->Read(a->Handle, &n, bom);
            if (!EFI_ERROR(s) && n == 0) {
                UINT8 mark[2] = {0xFF, 0xFE};
                n = 2;
                s = a->Handle->Write(a->Handle, &n, mark);
            } else if (EFI_ERROR(s) || n != 2 || bom[0] != 0xFF || bom[1] != 0xFE) {
                ShellPrint(u"%s is a ASCII file\n", Name);
                s = EFI_UNSUPPORTED;
            }
            file = a->Handle;
        }
    } else {
        s = a->Parent ? a->Parent->Open(a->Parent, &file, a->FileName,
                                        EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0)
                      : EFI_NOT_FOUND;
        if (EFI_ERROR(s)) {
            ShellPrint(u"Create File Failed.\n");
        } else {
            UINTN size = 0;
            EFI_STATUS g = file->GetInfo(file, &gFileInfoGuid, &size, NULL);
            EFI_FILE_INFO *info = g == EFI_BUFFER_TOO_SMALL ? PbAllocZero(size) : NULL;
            if (info && !EFI_ERROR(file->GetInfo(file, &gFileInfoGuid, &size, info))) {
                info->FileSize = 0;
                file->SetInfo(file, &gFileInfoGuid, size, info);
            }
            PbFree(info);
            UINT8 mark[2] = {0xFF, 0xFE};
            UINTN n = 2;
            file->SetPosition(file, 0);
            s = file->Write(file, &n, mark);
        }
    }
    if (!EFI_ERROR(s) && file == a->Handle)
        a->Handle = NULL; /* kept open past the list */
    ShellFreeFileArgs(list, count);
    if (EFI_ERROR(s)) {
        if (file && file != a->Handle)
            file->Close(file);
        return s;
    }
    F->LogFile = file;
    return EFI_SUCCESS;
}

static EFI_STATUS runScript(FTP_CLIENT *F, const CHAR16 *Name)
{
    UINT8 *data = NULL;
    UINTN size = 0;
    EFI_STATUS s = ShellCmdReadFile(Name, &data, &size);
    if (EFI_ERROR(s))
        return s;
    if (size < 2 || data[0] != 0xFF || data[1] != 0xFE || (size & 1)) {
        PbFree(data);
        return EFI_UNSUPPORTED;
    }
    CHAR16 *text = (CHAR16 *)(data + 2);
    UINTN chars = (size - 2) / 2, lines = 0;
    CHAR16 *line = PbAlloc((chars + 1) * sizeof(CHAR16));
    if (!line) {
        PbFree(data);
        return EFI_OUT_OF_RESOURCES;
    }
    for (UINTN i = 0; i < chars && lines < FTP_MAX_LINES && !F->Quit;) {
        UINTN n = 0;
        while (i < chars && text[i] != u'\r' && text[i] != u'\n')
            line[n++] = text[i++];
        while (i < chars && (text[i] == u'\r' || text[i] == u'\n'))
            ++i;
        line[n] = 0;
        if (!n)
            continue;
        ++lines;
        echoLine(F, u"Execute command>", line);
        execute(F, line);
    }
    PbFree(line);
    PbFree(data);
    return EFI_SUCCESS;
}

static VOID console(FTP_CLIENT *F)
{
    CHAR16 line[FTP_LINE_CHARS + 1];
    while (!F->Quit) {
        gST->ConOut->SetAttribute(gST->ConOut, FTP_YELLOW);
        fprint(F, u"DoraDez> ");
        gST->ConOut->SetAttribute(gST->ConOut, FTP_LIGHT_GREY);
        ShellCmdReadLine(u"", line, FTP_LINE_CHARS + 1);
        fprint(F, u"\n");
        echoLine(F, u"Execute command> ", line);
        execute(F, line);
    }
    gST->ConOut->EnableCursor(gST->ConOut, TRUE);
}

SHELL_CMD(CmdFtp)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    FTP_CLIENT *f = PbAllocZero(sizeof *f);
    if (!f)
        return EFI_OUT_OF_RESOURCES;
    f->Image = ImageHandle;
    for (UINTN i = 0; i < SetCount; ++i)
        f->Set[i] = gDefaults[i].Value;
    FtpReplyInit(&f->Reply);
    const CHAR16 *log = NULL, *script = NULL;
    BOOLEAN append = FALSE;
    EFI_STATUS s = EFI_SUCCESS;
    for (UINTN i = 1; i < argc && !EFI_ERROR(s); ++i) {
        if (argv[i][0] != u'-')
            continue;
        if (sameNoCase(argv[i], u"-a")) {
            append = log != NULL;
        } else if (sameNoCase(argv[i], u"-l") || sameNoCase(argv[i], u"-f") || sameNoCase(argv[i], u"-s")) {
            if (i + 1 >= argc) {
                s = EFI_INVALID_PARAMETER;
                break;
            }
            CHAR16 opt = argv[i][1] | 0x20;
            const CHAR16 *v = argv[++i];
            if (opt == u'l')
                log = v;
            else if (opt == u'f')
                script = v;
            else if (v[0] == u'-' || EFI_ERROR(ShellCmdIpv4(v, f->Server)))
                s = EFI_INVALID_PARAMETER;
        } else {
            s = EFI_INVALID_PARAMETER;
        }
    }
    if (!EFI_ERROR(s) && log) {
        f->Msg = PbAlloc(FTP_MSG_CHARS * sizeof(CHAR16));
        s = f->Msg ? openLog(f, log, append) : EFI_OUT_OF_RESOURCES;
        if (EFI_ERROR(s))
            ShellPrint(u"Failed to initialize log file.\n");
    }
    if (!EFI_ERROR(s)) {
        if (script)
            s = runScript(f, script);
        else
            console(f);
    }
    if (f->Connected)
        FtpConnClose(&f->Control, TRUE);
    if (f->LogFile) {
        f->LogFile->Flush(f->LogFile);
        f->LogFile->Close(f->LogFile);
    }
    PbFree(f->Msg);
    PbFree(f);
    return s;
}
